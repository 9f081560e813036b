/*
 * Implements the five stream callbacks over a MemoryFile: reads copy from `bytes` at the cursor,
 * writes grow the block and take ownership by copying when the bytes were borrowed, and seeks stay
 * within [0, size]. memoryStream hands out the callbacks as one static table in the field order of
 * IOStream.
 */
#include "imbra/io.h"

#include <cstdlib>
#include <cstring>

namespace imbra {

extern "C" {

int64_t mread(void* buffer, int64_t size, int64_t count, void* handle) {
  auto* f = static_cast<MemoryFile*>(handle);
  // A zero item size reads nothing (and must not divide below).
  if (size <= 0 || count <= 0 || f->cursor >= f->size) return 0;
  const uint64_t available = f->size - f->cursor;
  const uint64_t usize = uint64_t(size);
  uint64_t ucount = uint64_t(count);
  // size x count may overflow: compare through a division instead.
  if (ucount > available / usize) ucount = available / usize;
  const uint64_t bytes = ucount * usize;
  if (bytes) std::memcpy(buffer, f->bytes + f->cursor, size_t(bytes));
  f->cursor += bytes;
  return int64_t(ucount);
}

int64_t mwrite(const void* buffer, int64_t size, int64_t count, void* handle) {
  auto* f = static_cast<MemoryFile*>(handle);
  if (f->readOnly || size <= 0 || count <= 0) return 0;
  const uint64_t usize = uint64_t(size);
  const uint64_t ucount = uint64_t(count);
  // Rejects a write whose end position cursor + size x count would not fit in 64 bits.
  if (ucount > (UINT64_MAX - f->cursor) / usize) return 0;
  const uint64_t bytes = usize * ucount;
  const uint64_t needed = f->cursor + bytes;
  if (needed > f->capacity) {
    // Doubling plus one also grows an empty stream; when a single write needs more, the needed
    // size wins.
    uint64_t grown = f->capacity > (UINT64_MAX - 1) / 2 ? UINT64_MAX : 2 * f->capacity + 1;
    uint64_t capacity = needed > grown ? needed : grown;
    if (capacity > SIZE_MAX) return 0;
    // Bytes the stream does not own are copied, never reallocated.
    void* p = f->ownsBytes ? std::realloc(f->bytes, size_t(capacity)) : std::malloc(size_t(capacity));
    if (!p) return 0;
    if (!f->ownsBytes && f->bytes && f->size) std::memcpy(p, f->bytes, size_t(f->size));
    f->bytes = static_cast<uint8_t*>(p);
    f->capacity = capacity;
    f->ownsBytes = true;
  }
  std::memcpy(f->bytes + f->cursor, buffer, size_t(bytes));
  f->cursor = needed;
  // Written bytes become readable.
  if (f->cursor > f->size) f->size = f->cursor;
  return count;
}

int mseek(void* handle, int64_t offset, int origin) {
  auto* f = static_cast<MemoryFile*>(handle);
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = int64_t(f->cursor);
      break;
    case 2:
      base = int64_t(f->size);
      break;
    default:
      return -1;
  }
  // Only a positive offset can overflow, because the base is never negative; a negative target is
  // refused just below.
  if ((offset > 0 && base > INT64_MAX - offset)) return -1;
  const int64_t target = base + offset;
  if (target < 0 || uint64_t(target) > f->size) return -1;
  f->cursor = uint64_t(target);
  return 0;
}

int64_t mtell(void* handle) {
  auto* f = static_cast<MemoryFile*>(handle);
  // Positions above this limit are reported as -1, the value for a position that cannot be told.
  return f->cursor <= 0x7FFFFFFE ? int64_t(f->cursor) : -1;
}

int meof(void* handle) {
  auto* f = static_cast<MemoryFile*>(handle);
  return f->cursor >= f->size ? 1 : 0;
}

}  // extern "C"

const IOStream& memoryStream() {
  static const IOStream stream = {mread, mwrite, mseek, mtell, meof};
  return stream;
}

}  // namespace imbra
