/*
 * NullProfiler's bodies: each recording call ignores its name and returns *this so chains
 * continue, and toBytes returns an empty view.
 */
#include "zorbel/gui/profiler.h"

namespace zorbel {

IProfiler& NullProfiler::category(const char*) { return *this; }
IProfiler& NullProfiler::instant(const char*) { return *this; }
IProfiler& NullProfiler::begin(const char*) { return *this; }
IProfiler& NullProfiler::end() { return *this; }
ByteView NullProfiler::toBytes() { return {}; }

}  // namespace zorbel
