// zorbel.window.win32windowlogic: what the Win32 editor window computes without calling Windows.
//
// The window procedure (win32window_win32.cpp) reads messages and calls the system; the
// arithmetic between the two lives here, in plain functions built on every platform, so that the
// Linux suites (with the sanitizers) test it too: the mouse state of a message's key flags, wheel
// steps, signed coordinates, the window class name, milliseconds from the performance counter,
// the plug-in bridge test on the host's executable path, and the arguments of each blit.
// Message parameters come as 64-bit integers (WPARAM and LPARAM on 64-bit Windows). [any thread]
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorbel/window/box.h"
#include "zorbel/window/window.h"

namespace zorbel {

// The MK_* key flags in the low 16 bits of a mouse message's first parameter.
namespace win32keyflags {
constexpr uint32_t kLeftButton = 0x0001;
constexpr uint32_t kRightButton = 0x0002;
constexpr uint32_t kShift = 0x0004;
constexpr uint32_t kControl = 0x0008;
constexpr uint32_t kMiddleButton = 0x0010;
constexpr uint32_t kX1Button = 0x0020;
constexpr uint32_t kX2Button = 0x0040;
}  // namespace win32keyflags

// Buttons, control and shift from the key flags of a mouse message's first parameter (its low
// 16 bits); the flags carry no alt, which the window reads from the key state.
MouseState mouseStateFromWin32(uint64_t wParam, bool altHeld);

// The signed low and high 16 bits of a message parameter (positions of client-area messages, in
// which a captured mouse left of or above the window is negative).
int32_t signedLow16(uint64_t parameter);
int32_t signedHigh16(uint64_t parameter);

// Wheel steps of a wheel message: the signed high 16 bits of its first parameter divided by 120,
// truncated toward zero (240 -> 2, -120 -> -1, 60 -> 0).
int32_t wheelStepsFromWin32(uint64_t wParam);

// The extra button of an extra-button message: 1 in the high 16 bits of the first parameter is
// the first extra button, anything else the second.
MouseButton extraButtonFromWin32(uint64_t wParam);

// "zorbel_" and a version-4 UUID in its lowercase text form: 43 characters.
constexpr size_t kWindowClassNameLength = 43;

// The 36-character lowercase text of the UUID whose 16 bytes are high (big-endian) then low,
// with the version nibble set to 4 and the variant bits to 10; out receives a terminating zero.
void formatUUIDv4(uint64_t high, uint64_t low, char out[37]);

// A new window class name from the process-wide generator, which is seeded once, from the
// processor's time-stamp counter, at its first use; every window gets its own class, also across
// several copies of the library in one process. out receives a terminating zero. [any thread]
void makeWindowClassName(char out[kWindowClassNameLength + 1]);

// Milliseconds of a performance-counter reading: (counter x 1000 + frequency / 2) / frequency in
// double precision, truncated, and reduced to its low 32 bits (the clock wraps after about 49.7
// days of counter; unsigned differences of two readings stay right across the wrap). 0 for a
// frequency that is not positive or a reading that is negative.
uint32_t millisecondsFromCounter(int64_t counter, int64_t frequency);

// True when the host process's executable path, given whole, is the FL Studio plug-in bridge:
// longer than 11 characters and ending in exactly "ilbridge.exe" (case matters). Char is the
// path's character type (wchar_t on Windows).
template <class Char>
bool isBridgeHostPath(const Char* path, size_t length) {
  static constexpr char kSuffix[] = "ilbridge.exe";
  constexpr size_t kSuffixLength = sizeof(kSuffix) - 1;
  if (path == nullptr || length < kSuffixLength) return false;
  const Char* tail = path + (length - kSuffixLength);
  for (size_t i = 0; i < kSuffixLength; ++i) {
    if (tail[i] != Char(kSuffix[i])) return false;
  }
  return true;
}

// The fields of the device-independent bitmap header (the system's 40-byte info header) that
// describes the listener's buffer: 32-bit pixels, rows top-down (a negative height).
struct BlitBitmapHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t colorsUsed;
  uint32_t colorsImportant;
};
static_assert(sizeof(BlitBitmapHeader) == 40);

BlitBitmapHeader blitBitmapHeader(const ImageRef<RGBA>& image);

// The arguments of one blit of the buffer into the window: destination = the rectangle's
// top-left corner, size = the rectangle's, source x = its left, source y = image height - its
// bottom (the system counts source rows of a top-down bitmap from the bottom), scan lines 0 to
// image height.
struct BlitArguments {
  int32_t destinationX;
  int32_t destinationY;
  int32_t width;
  int32_t height;
  int32_t sourceX;
  int32_t sourceY;
  uint32_t startScan;
  uint32_t scanLines;
};

// False, with nothing to blit, for a rectangle without positive width and height.
bool blitArgumentsFor(const Box& rectangle, int32_t imageHeight, BlitArguments* out);

}  // namespace zorbel
