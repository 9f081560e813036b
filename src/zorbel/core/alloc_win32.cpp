#include <cstdlib>

#include "zorbel/core/alloc.h"

namespace zorbel {

// Large pages need a privilege that a plug-in's host does not hold: the blocks stay as they are.
void adviseHugePages(void*, size_t) {}

void* detail::mallocLarge(size_t bytes) { return std::malloc(bytes); }

}  // namespace zorbel
