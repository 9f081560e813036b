// DejaVu Sans, read from where Debian's fonts-dejavu-core installs it (tools/packages-build.txt):
// the font of the text tests and benchmarks. Nothing of it is copied into the tree.
#pragma once

#include <span>

#include "zorbel/core/file.h"

namespace zbtest {

inline constexpr const char* kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The font file's bytes, read once; empty when the package is missing.
inline std::span<const uint8_t> dejaVuSansBytes() {
  static zorbel::OwnedBytes bytes = zorbel::readFile(kDejaVuSansPath);
  return {bytes.data, bytes.length};
}

}  // namespace zbtest
