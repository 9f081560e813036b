/*
 * Reports a failed check through the debug log and on standard error, flushed before the abort
 * ends the process.
 */
#include "zorbel/core/check.h"

#include <cstdio>
#include <cstdlib>

namespace zorbel {

void fatalCheckFailed(const char* condition, const char* file, int line) {
  debugLogf("fatal: %s failed (%s:%d)", condition, file, line);
  std::fprintf(stderr, "zorbel: fatal: %s failed (%s:%d)\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zorbel
