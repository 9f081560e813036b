#pragma once
// The deliberately odd floating-point state a test puts in place before it calls a host entry,
// to prove that the entry restores MXCSR and the x87 control word bit for bit. Shared by the
// GoogleTest suites (support/fpstate.h) and our own test hosts, which run without GoogleTest.
//
// The state rounds toward zero (SSE) and down (x87), has denormals and flush-to-zero off, two SSE
// exception flags already set, 53-bit x87 precision and the x87 denormal exception unmasked (so a
// guard that reloads the caller's word without clearing pending x87 exceptions traps on the next
// x87 instruction).
#include <cstdint>

namespace zbtest {

// MXCSR: round toward zero (bits 13-14), all six masks (0x1F80), precision and invalid flags.
constexpr uint32_t kOddCallerMXCSR = 0x6000 | 0x1F80 | 0x0020 | 0x0001;
// x87: round down (bits 10-11 = 01), 53-bit precision (bits 8-9 = 10), masks except denormal.
constexpr uint16_t kOddCallerX87ControlWord = 0x0400 | 0x0200 | 0x0040 | 0x003D;

}  // namespace zbtest
