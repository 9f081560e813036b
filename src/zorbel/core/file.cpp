#include "zorbel/core/file.h"

#include <cstdio>
#include <cstdlib>

namespace zorbel {

OwnedBytes readFile(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return {};

  OwnedBytes result;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long position = std::ftell(file);
    // A stream that cannot tell its size (a pipe, an error) answers -1.
    if (position >= 0 && static_cast<unsigned long>(position) <= kMaxReadFileBytes &&
        std::fseek(file, 0, SEEK_SET) == 0) {
      size_t size = static_cast<size_t>(position);
      // Not fatal like other allocations: a file we cannot hold is just a failed read.
      auto* buffer = static_cast<unsigned char*>(std::malloc(size + 1));
      if (buffer != nullptr) {
        detail::countAllocation();
        size_t done = 0;
        while (done < size) {
          size_t got = std::fread(buffer + done, 1, size - done, file);
          if (got == 0) break;
          done += got;
        }
        if (done == size) {
          buffer[size] = 0;
          result = OwnedBytes(buffer, size);
        } else {
          std::free(buffer);
        }
      }
    }
  }
  std::fclose(file);
  return result;
}

}  // namespace zorbel
