#pragma once
// A deliberately odd floating-point state for the caller of a host entry, to prove that the entry
// restores MXCSR and the x87 control word bit for bit:
//
//     zbtest::OddCallerFPState caller;
//     entryPoint(...);                  // guarded by zorbel::FloatingPointGuard
//     caller.expectRestored();
//
// The odd state rounds toward zero (SSE) and down (x87), has denormals and flush-to-zero off,
// two SSE exception flags already set, 53-bit x87 precision and the x87 denormal exception
// unmasked (so a guard that reloads the caller's word without clearing pending x87 exceptions
// traps on the next x87 instruction). The destructor puts back the test's own state.
#include <gtest/gtest.h>

#include <cstdint>

#include "zorbel/core/fpcontrol.h"

namespace zbtest {

class OddCallerFPState {
 public:
  // MXCSR: round toward zero (bits 13-14), all six masks (0x1F80), precision and invalid flags.
  static constexpr uint32_t kMXCSR = 0x6000 | 0x1F80 | 0x0020 | 0x0001;
  // x87: round down (bits 10-11 = 01), 53-bit precision (bits 8-9 = 10), masks except denormal.
  static constexpr uint16_t kX87ControlWord = 0x0400 | 0x0200 | 0x0040 | 0x003D;

  OddCallerFPState() : savedMXCSR(zorbel::getMXCSR()), savedControlWord(zorbel::getFPUControlState()) {
    zorbel::setMXCSR(kMXCSR);
    zorbel::setFPUControlState(kX87ControlWord);
  }
  ~OddCallerFPState() {
    zorbel::setMXCSR(savedMXCSR);
    zorbel::setFPUControlState(savedControlWord);
  }
  OddCallerFPState(const OddCallerFPState&) = delete;
  OddCallerFPState& operator=(const OddCallerFPState&) = delete;

  // Reads the state before gtest's own code can change it, then checks it.
  void expectRestored() const {
    uint32_t mxcsr = zorbel::getMXCSR();
    uint16_t controlWord = zorbel::getFPUControlState();
    // A waiting x87 instruction: traps here if an unmasked exception was left pending.
    __asm__ __volatile__("fwait");
    EXPECT_EQ(mxcsr, kMXCSR);
    EXPECT_EQ(controlWord, kX87ControlWord);
  }

 private:
  uint32_t savedMXCSR;
  uint16_t savedControlWord;
};

}  // namespace zbtest
