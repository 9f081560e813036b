// vokrin-assets: prints one line per embedded asset of the editor, "name size hash", the hash
// being the 64-bit FNV-1a of its bytes in hexadecimal; then the total size. Two builds embed the
// same bytes when their lists are equal.
#include <cinttypes>
#include <cstdio>

#include "vokrin/editor/assets.h"

int main() {
  size_t total = 0;
  for (const zorbel::EmbeddedFile* file : vokrin::embeddedAssets()) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < file->size; ++i) hash = (hash ^ file->data[i]) * 0x100000001B3ull;
    std::printf("%s %zu %016" PRIx64 "\n", file->name, file->size, hash);
    total += file->size;
  }
  std::printf("total %zu\n", total);
  return 0;
}
