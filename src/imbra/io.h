#pragma once
// imbra.io: the stream every decoder reads through, and the in-memory stream.
#include <cstdint>

namespace imbra {

// A table of five callbacks over an opaque handle. Sizes and offsets are 64-bit.
struct IOStream {
  // Returns the number of whole items read.
  int64_t (*read)(void* buffer, int64_t size, int64_t count, void* handle);
  // Returns the number of whole items written.
  int64_t (*write)(const void* buffer, int64_t size, int64_t count, void* handle);
  // origin 0 start, 1 current, 2 end; returns 0 on success, non-zero on failure.
  int (*seek)(void* handle, int64_t offset, int origin);
  // The position, or -1 when it cannot be told.
  int64_t (*tell)(void* handle);
  // Non-zero at the end of the stream.
  int (*eof)(void* handle);
};

// Handle of the memory stream.
struct MemoryFile {
  bool ownsBytes = false;  // free `bytes` with the C allocator when done
  bool readOnly = true;    // writes are refused
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  uint64_t cursor = 0;
  uint64_t capacity = 0;
};

extern "C" {
// Memory-stream callbacks; `handle` is a MemoryFile. [any thread] (one stream per thread)
int64_t mread(void* buffer, int64_t size, int64_t count, void* handle);
// Grows the block (may allocate); refused (0) on a read-only stream.
int64_t mwrite(const void* buffer, int64_t size, int64_t count, void* handle);
int mseek(void* handle, int64_t offset, int origin);
int64_t mtell(void* handle);
int meof(void* handle);
}

// The five memory callbacks in their order.
const IOStream& memoryStream();

}  // namespace imbra
