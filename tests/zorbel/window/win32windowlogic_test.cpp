/*
 * Checks the pure helpers of the Win32 window code, each called with packed inputs and compared
 * field by field: splitting message parameters into wheel steps, key and button flags, signed
 * coordinates and the extra button; formatting version 4 UUID text and window class names; turning
 * a performance counter reading into milliseconds that wrap at 2^32; recognising a bridge host
 * executable path; and building the bitmap header and the arguments for blitting one rectangle.
 */
#include "zorbel/window/win32windowlogic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

namespace zorbel {
namespace {

TEST(Win32WindowLogic, WheelSteps) {
  struct Case {
    int32_t delta;
    int32_t steps;
  };
  // Steps are the delta divided by 120, truncated toward zero: 240 gives 2, 119 gives 0, -239
  // gives -1 and 32767 gives 273 (from 273.06).
  const Case cases[] = {{240, 2}, {-120, -1}, {60, 0},      {-60, 0},      {120, 1},
                        {119, 0}, {-239, -1}, {32767, 273}, {-32768, -273}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delta " << c.delta);
    // The delta sits in the high 16 bits; key flags in the low ones and bits above 32 must not leak in.
    const uint64_t wParam = uint64_t(uint16_t(int16_t(c.delta))) << 16 | win32keyflags::kShift | 0xABCD00000000ull;
    EXPECT_EQ(wheelStepsFromWin32(wParam), c.steps);
  }
}

TEST(Win32WindowLogic, MouseStateFromKeyFlags) {
  using namespace win32keyflags;
  struct Case {
    uint64_t wParam;
    bool alt;
    MouseState expected;
  };
  // Fields: left, right, middle, x1, x2, ctrl, shift, alt.
  const Case cases[] = {
      {0, false, {false, false, false, false, false, false, false, false}},
      {kLeftButton, false, {true, false, false, false, false, false, false, false}},
      {kRightButton, false, {false, true, false, false, false, false, false, false}},
      {kMiddleButton, false, {false, false, true, false, false, false, false, false}},
      {kX1Button, false, {false, false, false, true, false, false, false, false}},
      {kX2Button, false, {false, false, false, false, true, false, false, false}},
      {kControl, false, {false, false, false, false, false, true, false, false}},
      {kShift, false, {false, false, false, false, false, false, true, false}},
      {0, true, {false, false, false, false, false, false, false, true}},
      {kLeftButton | kShift | kControl, true, {true, false, false, false, false, true, true, true}},
      {0x7F, false, {true, true, true, true, true, true, true, false}},
      // The high 16 bits (a wheel delta, an extra button number) are no key flags.
      {0xFFFF0000, false, {false, false, false, false, false, false, false, false}},
      {uint64_t(120) << 16 | kRightButton, false, {false, true, false, false, false, false, false, false}},
  };
  // 0x7F sets all seven flag bits the key flags carry, yet alt stays false: alt comes only from
  // the second argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wParam " << std::hex << c.wParam << (c.alt ? " with alt" : ""));
    const MouseState s = mouseStateFromWin32(c.wParam, c.alt);
    EXPECT_EQ(s.leftButtonIsDown, c.expected.leftButtonIsDown);
    EXPECT_EQ(s.rightButtonIsDown, c.expected.rightButtonIsDown);
    EXPECT_EQ(s.middleButtonIsDown, c.expected.middleButtonIsDown);
    EXPECT_EQ(s.x1ButtonIsDown, c.expected.x1ButtonIsDown);
    EXPECT_EQ(s.x2ButtonIsDown, c.expected.x2ButtonIsDown);
    EXPECT_EQ(s.ctrlPressed, c.expected.ctrlPressed);
    EXPECT_EQ(s.shiftPressed, c.expected.shiftPressed);
    EXPECT_EQ(s.altPressed, c.expected.altPressed);
  }
}

TEST(Win32WindowLogic, PositionsAndExtraButtons) {
  // A captured mouse left of or above the window reports negative client coordinates.
  const uint64_t lParam = uint64_t(uint16_t(-5)) | uint64_t(uint16_t(300)) << 16;
  EXPECT_EQ(signedLow16(lParam), -5);
  EXPECT_EQ(signedHigh16(lParam), 300);
  EXPECT_EQ(signedHigh16(uint64_t(uint16_t(-32768)) << 16), -32768);
  EXPECT_EQ(int(extraButtonFromWin32(uint64_t(1) << 16 | win32keyflags::kX1Button)), int(MouseButton::X1));
  EXPECT_EQ(int(extraButtonFromWin32(uint64_t(2) << 16 | win32keyflags::kX2Button)), int(MouseButton::X2));
}

TEST(Win32WindowLogic, UUIDText) {
  char text[37];
  // The 36 characters plus terminator fill text[37]; the thirteenth hex digit is forced to 4 and
  // the seventeenth into 8 to b, so all-zero input gives 8 there and all-one input gives b.
  formatUUIDv4(0, 0, text);
  EXPECT_STREQ(text, "00000000-0000-4000-8000-000000000000");
  formatUUIDv4(~0ull, ~0ull, text);
  EXPECT_STREQ(text, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // The nibble c of the first word is replaced by 4, and the leading f of the second word becomes
  // b (f keeps its low two bits, 3, plus 8).
  formatUUIDv4(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, text);
  EXPECT_STREQ(text, "01234567-89ab-4def-bedc-ba9876543210");
}

TEST(Win32WindowLogic, ClassNamesAreDistinctVersion4UUIDs) {
  const std::regex pattern("^zorbel_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  constexpr int kDraws = 10000;
  for (int i = 0; i < kDraws; ++i) {
    char name[kWindowClassNameLength + 1];
    // Filling with 'x' first shows that makeWindowClassName writes its own terminator at exactly
    // kWindowClassNameLength.
    std::memset(name, 'x', sizeof(name));
    makeWindowClassName(name);
    const std::string text(name);
    ASSERT_EQ(text.size(), kWindowClassNameLength);
    ASSERT_TRUE(std::regex_match(text, pattern)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), size_t(kDraws));
}

TEST(Win32WindowLogic, MillisecondsFromCounter) {
  constexpr int64_t kFrequency = 10'000'000;  // Wine's and most systems' 10 MHz
  struct Case {
    const char* what;
    int64_t counter;
    int64_t frequency;
    uint32_t expected;
  };
  // Milliseconds are counter x 1000 / frequency, rounded half up and kept to the low 32 bits: 5000
  // ticks at 10 MHz are 0.5 ms and give 1, while 4999 give 0.
  const Case cases[] = {
      {"zero", 0, kFrequency, 0},
      {"rounds half a millisecond up", 5'000, kFrequency, 1},
      {"just below half", 4'999, kFrequency, 0},
      {"one second", kFrequency, kFrequency, 1000},
      {"last millisecond before the wrap", int64_t(0xFFFFFFFFll) * 10'000, kFrequency, 0xFFFFFFFFu},
      {"2^32 ms wraps to 0", (int64_t(1) << 32) * 10'000, kFrequency, 0},
      {"2^32 + 5 ms", ((int64_t(1) << 32) + 5) * 10'000, kFrequency, 5},
      {"a year of a 3 GHz counter", int64_t(3'000'000'000) * 86400 * 365, 3'000'000'000, uint32_t(31'536'000'000ull)},
      // 2^63 x 1000 ms = 500 x 2^64 ms: far past what 64 bits hold, and its low 32 bits are 0.
      {"the largest reading of a 1 Hz counter", INT64_MAX, 1, 0},
      {"no frequency", 12345, 0, 0},
      {"negative reading", -1, kFrequency, 0},
  };
  // For the 3 GHz year, 9.46 x 10^16 ticks times 1000 would pass the signed 64-bit range, yet the
  // expected value is the exact 31,536,000,000 ms modulo 2^32, that is 1,471,228,928; a zero
  // frequency and a negative reading both give 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(millisecondsFromCounter(c.counter, c.frequency), c.expected);
  }
  // Differences across the wrap stay right in unsigned arithmetic.
  const uint32_t before = millisecondsFromCounter(int64_t(0xFFFFFFF0ll) * 10'000, kFrequency);
  // before holds 0xFFFFFFF0 and after holds 0x20 once the wrap drops 2^32, yet their unsigned
  // difference is still 0x30, the 48 ms elapsed.
  const uint32_t after = millisecondsFromCounter((int64_t(0x100000000ll) + 0x20) * 10'000, kFrequency);
  EXPECT_EQ(uint32_t(after - before), 0x30u);
}

TEST(Win32WindowLogic, BridgeHostPath) {
  struct Case {
    std::u16string path;
    bool bridge;
  };
  const std::u16string longFolder(300, u'd');
  const Case cases[] = {
      {u"C:\\Program Files\\Image-Line\\FL Studio\\System\\Tools\\ilbridge.exe", true},
      {u"ilbridge.exe", true},
      {u"lbridge.exe", false},
      {u"C:\\FL\\ILBRIDGE.EXE", false},
      {u"C:\\FL\\ilbridge.exe.bak", false},
      {u"C:\\FL\\FL64.exe", false},
      {u"", false},
      // A long path must still be tested on its real last characters.
      {u"C:\\" + longFolder + u"\\ilbridge.exe", true},
      {u"C:\\" + longFolder + u"\\ilbridge.ex", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path of " << c.path.size() << " characters");
    // Only the exact lowercase name at the end of the path matches: a shorter name, upper case, an
    // added suffix or another file all fail.
    EXPECT_EQ(isBridgeHostPath(c.path.data(), c.path.size()), c.bridge);
  }
  // A null pointer fails even with a nonzero length, and a narrow char string is accepted as well.
  EXPECT_FALSE(isBridgeHostPath(static_cast<const char16_t*>(nullptr), 20));
  const std::string narrow = "Z:\\bin\\ilbridge.exe";
  EXPECT_TRUE(isBridgeHostPath(narrow.data(), narrow.size()));
}

TEST(Win32WindowLogic, BlitHeaderAndArguments) {
  RGBA pixels[1];
  const ImageRef<RGBA> image{300, 200, 1200, pixels};
  const BlitBitmapHeader header = blitBitmapHeader(image);
  // The header describes 32-bit uncompressed pixels; the height of -200 is the usual mark of rows
  // stored top down, and sizeImage is rows x stride, 200 x 1200.
  EXPECT_EQ(header.size, 40u);
  EXPECT_EQ(header.width, 300);
  EXPECT_EQ(header.height, -200);
  EXPECT_EQ(header.planes, 1);
  EXPECT_EQ(header.bitCount, 32);
  EXPECT_EQ(header.compression, 0u);
  EXPECT_EQ(header.sizeImage, 200u * 1200u);
  EXPECT_EQ(header.xPelsPerMeter, 72);
  EXPECT_EQ(header.yPelsPerMeter, 72);
  EXPECT_EQ(header.colorsUsed, 0u);

  struct Case {
    Box rectangle;
    bool blits;
    int32_t sourceY;
  };
  // sourceY is the image height minus maxY: 200 - 60 = 140 for {10, 20, 50, 60} and 199 for the
  // top row; a rectangle with zero or negative width or height gives no blit.
  const Case cases[] = {
      {{0, 0, 300, 200}, true, 0},  {{10, 20, 50, 60}, true, 140}, {{0, 190, 300, 200}, true, 0},
      {{0, 0, 300, 1}, true, 199},  {{10, 20, 10, 60}, false, 0},  {{10, 20, 50, 20}, false, 0},
      {{50, 20, 10, 60}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rectangle " << c.rectangle.minX << "," << c.rectangle.minY << " to "
                                    << c.rectangle.maxX << "," << c.rectangle.maxY);
    BlitArguments blit{};
    ASSERT_EQ(blitArgumentsFor(c.rectangle, image.h, &blit), c.blits);
    if (!c.blits) continue;
    EXPECT_EQ(blit.destinationX, c.rectangle.minX);
    EXPECT_EQ(blit.destinationY, c.rectangle.minY);
    EXPECT_EQ(blit.width, c.rectangle.width());
    EXPECT_EQ(blit.height, c.rectangle.height());
    EXPECT_EQ(blit.sourceX, c.rectangle.minX);
    EXPECT_EQ(blit.sourceY, c.sourceY);
    EXPECT_EQ(blit.startScan, 0u);
    EXPECT_EQ(blit.scanLines, 200u);
  }
}

}  // namespace
}  // namespace zorbel
