#pragma once
// A deliberately odd floating-point state (support/oddfpstate.h) for the caller of a host entry,
// to prove that the entry restores MXCSR and the x87 control word bit for bit:
//
//     zbtest::OddCallerFPState caller;
//     entryPoint(...);                  // guarded by zorbel::FloatingPointGuard
//     caller.expectRestored();
//
// The destructor puts back the test's own state.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/oddfpstate.h"
#include "zorbel/core/fpcontrol.h"

namespace zbtest {

class OddCallerFPState {
 public:
  static constexpr uint32_t kMXCSR = kOddCallerMXCSR;
  static constexpr uint16_t kX87ControlWord = kOddCallerX87ControlWord;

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
