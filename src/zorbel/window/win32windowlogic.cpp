#include "zorbel/window/win32windowlogic.h"

#include <x86intrin.h>

#include <atomic>
#include <cmath>
#include <cstring>

namespace zorbel {

MouseState mouseStateFromWin32(uint64_t wParam, bool altHeld) {
  const uint32_t flags = uint32_t(wParam & 0xFFFF);
  MouseState state;
  state.leftButtonIsDown = (flags & win32keyflags::kLeftButton) != 0;
  state.rightButtonIsDown = (flags & win32keyflags::kRightButton) != 0;
  state.middleButtonIsDown = (flags & win32keyflags::kMiddleButton) != 0;
  state.x1ButtonIsDown = (flags & win32keyflags::kX1Button) != 0;
  state.x2ButtonIsDown = (flags & win32keyflags::kX2Button) != 0;
  state.ctrlPressed = (flags & win32keyflags::kControl) != 0;
  state.shiftPressed = (flags & win32keyflags::kShift) != 0;
  state.altPressed = altHeld;
  return state;
}

int32_t signedLow16(uint64_t parameter) { return int16_t(uint16_t(parameter & 0xFFFF)); }

int32_t signedHigh16(uint64_t parameter) { return int16_t(uint16_t((parameter >> 16) & 0xFFFF)); }

int32_t wheelStepsFromWin32(uint64_t wParam) { return signedHigh16(wParam) / 120; }

MouseButton extraButtonFromWin32(uint64_t wParam) {
  return ((wParam >> 16) & 0xFFFF) == 1 ? MouseButton::X1 : MouseButton::X2;
}

void formatUUIDv4(uint64_t high, uint64_t low, char out[37]) {
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = uint8_t(high >> (56 - 8 * i));
    bytes[8 + i] = uint8_t(low >> (56 - 8 * i));
  }
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  char* p = out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[bytes[i] >> 4];
    *p++ = kHex[bytes[i] & 0x0F];
  }
  *p = 0;
}

namespace {

// SplitMix64 over an atomic counter: every draw takes its own counter value, and the mixing is a
// bijection, so no two draws of the process repeat and no lock is needed.
uint64_t nextRandom64() {
  constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;
  static std::atomic<uint64_t> state{__rdtsc()};
  uint64_t z = state.fetch_add(kGamma, std::memory_order_relaxed) + kGamma;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void makeWindowClassName(char out[kWindowClassNameLength + 1]) {
  static constexpr char kPrefix[] = "zorbel_";
  std::memcpy(out, kPrefix, sizeof(kPrefix) - 1);
  const uint64_t high = nextRandom64();
  const uint64_t low = nextRandom64();
  formatUUIDv4(high, low, out + sizeof(kPrefix) - 1);
}

uint32_t millisecondsFromCounter(int64_t counter, int64_t frequency) {
  if (frequency <= 0 || counter < 0) return 0;
  const double f = double(frequency);
  double ms = std::trunc((double(counter) * 1000.0 + f / 2.0) / f);
  // Through an unsigned 64-bit integer: a double at or past 2^32 does not fit 32 bits, and a
  // reading that large (a slow counter running for ages) does not fit 64 bits either until it is
  // brought below 2^64, which keeps its low 32 bits as they are.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (ms >= kTwoTo64) ms = std::fmod(ms, kTwoTo64);
  return uint32_t(uint64_t(ms));
}

BlitBitmapHeader blitBitmapHeader(const ImageRef<RGBA>& image) {
  BlitBitmapHeader header{};
  header.size = sizeof(BlitBitmapHeader);
  header.width = image.w;
  header.height = -image.h;  // top-down rows
  header.planes = 1;
  header.bitCount = 32;
  header.compression = 0;  // uncompressed RGB
  header.sizeImage = uint32_t(int64_t(image.h) * image.pitch);
  header.xPelsPerMeter = 72;
  header.yPelsPerMeter = 72;
  header.colorsUsed = 0;
  header.colorsImportant = 0;
  return header;
}

bool blitArgumentsFor(const Box& rectangle, int32_t imageHeight, BlitArguments* out) {
  if (rectangle.width() <= 0 || rectangle.height() <= 0) return false;
  out->destinationX = rectangle.minX;
  out->destinationY = rectangle.minY;
  out->width = rectangle.width();
  out->height = rectangle.height();
  out->sourceX = rectangle.minX;
  out->sourceY = imageHeight - rectangle.maxY;
  out->startScan = 0;
  out->scanLines = uint32_t(imageHeight);
  return true;
}

}  // namespace zorbel
