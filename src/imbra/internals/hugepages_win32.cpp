#include <cstdlib>

#include "imbra/internals/types.h"

namespace imbra {

// Large pages need a privilege that a plug-in's host does not hold: the blocks stay as they are.
void adviseHugePages(void*, size_t) {}

void* allocateLarge(size_t bytes) { return std::malloc(bytes); }

void* allocateZeroedLarge(size_t bytes) { return std::calloc(bytes, 1); }

}  // namespace imbra
