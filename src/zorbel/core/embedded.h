// zorbel.core.embedded: files compiled into the library as byte arrays (tools/embed writes one
// source per file; cmake/ZorbelEmbed.cmake's zb_embed_files lists them in a table).
//
// Every record is constant data: it can be read from any thread, at any time, also during the
// initialisation of other static objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorbel {

struct EmbeddedFile {
  const char* name;     // the name the file is looked up by, e.g. "diffuse.jpg"
  const uint8_t* data;  // `size` bytes, followed by one zero byte that size does not count
  size_t size;

  std::span<const uint8_t> bytes() const { return {data, size}; }
};

// The bytes of the file called `name` in `table`; an empty span when none is.
// [any thread]
inline std::span<const uint8_t> findEmbeddedFile(std::span<const EmbeddedFile* const> table, std::string_view name) {
  for (const EmbeddedFile* file : table)
    if (name == file->name) return file->bytes();
  return {};
}

}  // namespace zorbel
