// zorbel.core.fpcontrol: the caller's floating-point state at every host entry.
//
// Hosts call us with whatever MXCSR and x87 control word they run with. Every entry by which a
// host or a window system calls into the plug-in puts a FloatingPointGuard around its work:
//   MXCSR 0x9FFF: flush-to-zero and denormals-are-zero on (denormals would cost a hundred cycles
//     per operation in feedback paths), all six exceptions masked, round to nearest, the six
//     exception flags set;
//   x87 control word 0x037F: all exceptions masked, 64-bit precision, round to nearest;
// and restores MXCSR, then the x87 control word, bit for bit on the way out. [any thread]
#pragma once

#include <cstdint>

namespace zorbel {

constexpr uint32_t kGuardMXCSR = 0x9FFF;
constexpr uint16_t kGuardX87ControlWord = 0x037F;

// The x87 control word.
inline uint16_t getFPUControlState() {
  uint16_t word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

// Clears pending x87 exceptions (so loading an unmasking word cannot trap), then loads the word.
inline void setFPUControlState(uint16_t word) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(word));
}

inline uint32_t getMXCSR() {
  uint32_t value;
  __asm__ __volatile__("stmxcsr %0" : "=m"(value));
  return value;
}

inline void setMXCSR(uint32_t value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }

class FloatingPointGuard {
 public:
  FloatingPointGuard() : savedMXCSR(getMXCSR()), savedControlWord(getFPUControlState()) {
    setMXCSR(kGuardMXCSR);
    setFPUControlState(kGuardX87ControlWord);
  }
  ~FloatingPointGuard() {
    setMXCSR(savedMXCSR);
    setFPUControlState(savedControlWord);
  }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

 private:
  uint32_t savedMXCSR;
  uint16_t savedControlWord;
};

}  // namespace zorbel
