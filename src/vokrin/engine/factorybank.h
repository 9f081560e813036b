// The factory preset bank embedded in every library: an FXB bank of 32 programs, generated at
// build time by tools/factorybank from the table in factorypresets.cpp.
#pragma once

#include <cstddef>

namespace vokrin {

extern const unsigned char kFactoryBank[];
extern const size_t kFactoryBankSize;

}  // namespace vokrin
