// zorbel.core.file: reading a whole file into memory.
#pragma once

#include <cstddef>

#include "zorbel/core/alloc.h"

namespace zorbel {

// A byte buffer from the C allocator, followed by one zero byte that length does not count.
// Empty (null, 0) when reading failed.
struct OwnedBytes {
  unsigned char* data = nullptr;
  size_t length = 0;

  OwnedBytes() = default;
  OwnedBytes(unsigned char* bytes, size_t count) : data(bytes), length(count) {}
  OwnedBytes(OwnedBytes&& other) noexcept : data(other.data), length(other.length) {
    other.data = nullptr;
    other.length = 0;
  }
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    if (this != &other) {
      freeBytes(data);
      data = other.data;
      length = other.length;
      other.data = nullptr;
      other.length = 0;
    }
    return *this;
  }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  ~OwnedBytes() { freeBytes(data); }

  bool empty() const { return data == nullptr; }
};

// Largest file readFile accepts.
constexpr size_t kMaxReadFileBytes = size_t(1) << 30;

// Reads the whole file at path (zero-terminated, handed to the C library as is). A missing or
// unreadable file, a size the stream cannot tell, a file above 1 GiB, a short read or a buffer
// that cannot be allocated all give an empty result. An empty file gives a one-byte buffer
// holding the zero terminator, length 0. may allocate
OwnedBytes readFile(const char* path);

}  // namespace zorbel
