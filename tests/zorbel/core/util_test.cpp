/*
 * Tests several core utilities: reading a whole file into a zero-terminated buffer, phase
 * wrapping, the C-style number literal parser (also under a fuzz run), the floating-point guard,
 * truncating debug logging and the check macros. Tests that inspect log text first install
 * zbtest::DebugLogCapture and read its text back with finish. The guard tests rely on
 * FloatingPointGuard being a scope object: it sets its own control state on construction, and the
 * caller's state is checked once the guard's scope has ended.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "support/debuglog.h"
#include "support/fpstate.h"
#include "support/fuzz.h"
#include "zorbel/core/check.h"
#include "zorbel/core/file.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/core/log.h"
#include "zorbel/core/math.h"
#include "zorbel/core/string.h"

namespace zorbel {
namespace {

// Creates a uniquely named file under /tmp holding the given bytes and unlinks it on destruction.
// mkstemp rewrites the trailing XXXXXX in place, so the name must be a writable array, and it
// holds the final path afterwards.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    char name[] = "/tmp/zorbel_core_test_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path = name;
    if (!contents.empty()) {
      EXPECT_EQ(write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
    }
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
  std::string path;
};

// The embedded zero byte checks that readFile reports the full file length rather than stopping at
// the first zero. data[length] being 0 checks that one terminating byte is stored past the
// contents.
TEST(ReadFile, WholeFileWithATerminatingZero) {
  std::string contents = "line one\n";
  contents.push_back('\0');
  contents += "after a zero byte";
  TempFile file(contents);
  OwnedBytes bytes = readFile(file.path.c_str());
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.length, contents.size());
  EXPECT_EQ(std::memcmp(bytes.data, contents.data(), contents.size()), 0);
  EXPECT_EQ(bytes.data[bytes.length], 0);
}

// An empty file must still give a non-null buffer holding only the terminator, which keeps it
// apart from a failure, where data is null.
TEST(ReadFile, EmptyFileIsNotAFailure) {
  TempFile file("");
  OwnedBytes bytes = readFile(file.path.c_str());
  ASSERT_NE(bytes.data, nullptr);
  EXPECT_EQ(bytes.length, 0u);
  EXPECT_EQ(bytes.data[0], 0);
}

TEST(ReadFile, FailuresGiveAnEmptyResult) {
  // missing; a directory (its stream gives no usable size); a stream whose size cannot be told
  for (const char* path : {"/nonexistent/zorbel/file", "/tmp", "/dev/null/x"}) {
    SCOPED_TRACE(path);
    OwnedBytes bytes = readFile(path);
    EXPECT_EQ(bytes.data, nullptr);
    EXPECT_EQ(bytes.length, 0u);
  }
}

// normalizePhase is expected to subtract the nearest multiple of 2π. For 100, 100 / 2π is about
// 15.9, so 16 turns are removed, while π and -π are kept as they are.
TEST(NormalizePhase, WrapsIntoMinusPiToPi) {
  const double pi = 3.14159265358979323846;
  struct Case {
    double x, expected;
    bool checkFloat;  // odd multiples of π in float are no longer exact ties
  };
  const Case cases[] = {
      {3 * pi / 2, -pi / 2, true}, {-3 * pi / 2, pi / 2, true}, {pi, pi, true}, {-pi, -pi, true},
      {0, 0, true}, {2 * pi, 0, true}, {100.0, 100.0 - 16 * 2 * pi, true}, {-0.25, -0.25, true},
      {5 * pi, pi, false},  // 2.5 turns: ties go to the even multiple, 2
      {7 * pi, -pi, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(normalizePhase(c.x), c.expected, 1e-9);
    if (c.checkFloat) {
      EXPECT_NEAR(normalizePhase(float(c.x)), float(c.expected), 1e-5f);
    }
  }
  // With the constants themselves the ties are exact.
  EXPECT_EQ(normalizePhase(3.14159274f), 3.14159274f);
  // In double, π and 3π are exact ties. π stays because 0.5 turns rounds to the even multiple 0,
  // and 3π maps to -π because 1.5 turns rounds to 2.
  EXPECT_EQ(normalizePhase(3.141592653589793), 3.141592653589793);
  EXPECT_EQ(normalizePhase(3 * 3.141592653589793), -3.141592653589793);
}

TEST(NumberParser, Literals) {
  struct Case {
    const char* text;
    bool allowFloat;
    double value;
    size_t consumed;
  };
  // With allowFloat false, parsing stops before '.' or 'e'. Values beyond the int range are
  // clamped to its limits while all their digits are still consumed, as the two 99999999999 cases
  // show.
  const Case cases[] = {
      {"1e3", true, 1000, 3},
      {"0x1p4", true, 16, 5},
      {"-2.5e-1", true, -0.25, 7},
      {"12abc", true, 12, 2},
      {"3.7", false, 3, 1},
      {"99999999999", false, 2147483647, 11},
      {"-99999999999", false, -2147483648.0, 12},
      {" \t\r\n\f+42", true, 42, 8},
      {"\v5", true, 0, 0},  // vertical tab is not a blank
      {"0x1F", false, 31, 4},
      {"0XaB.8", true, 171.5, 6},
      {"0x1.8P1", true, 3, 7},
      {"0x", true, 0, 2},
      {"abc", true, 0, 0},
      {"", true, 0, 0},
      {"-", true, 0, 1},
      {".5", true, 0.5, 2},
      {"5.", true, 5, 2},
      {"2e", true, 2, 2},    // an exponent without digits is consumed and changes nothing
      {"2e+x", true, 2, 3},
      {"1e-3", true, 0.001, 4},
      {"1.5e400", true, INFINITY, 7},
      {"7e3", false, 7, 1},
      {"1,5", true, 1, 1},  // never a locale's decimal comma
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" allowFloat " << c.allowFloat);
    const char* end = nullptr;
    // Starting at true checks that the parser writes false on success rather than leaving the flag
    // as it was.
    bool error = true;
    double value = stb__clex_parse_number_literal(c.text, &end, &error, c.allowFloat);
    EXPECT_DOUBLE_EQ(value, c.value);
    EXPECT_EQ(size_t(end - c.text), c.consumed);
    EXPECT_FALSE(error);
  }
  // Null end and error pointers are accepted when only the value is wanted.
  EXPECT_EQ(stb__clex_parse_number_literal("8", nullptr, nullptr, true), 8.0);
}

// Fuzz target: it parses the input with and without floats and aborts if the end pointer leaves
// the text or an integer-only result falls outside the int range. That range test also catches
// NaN, since every comparison with NaN is false.
int parseAnyText(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // stops at the zero byte
  for (bool allowFloat : {false, true}) {
    const char* end = nullptr;
    double value = stb__clex_parse_number_literal(text.c_str(), &end, nullptr, allowFloat);
    // strlen rather than size is the bound, because the parser sees only the text before any
    // embedded zero byte.
    if (end < text.c_str() || end > text.c_str() + std::strlen(text.c_str())) std::abort();
    if (!allowFloat && !(value >= -2147483648.0 && value <= 2147483647.0)) std::abort();
  }
  return 0;
}

TEST(NumberParser, AnyTextStaysInsideItsString) {
  // runFuzz gets the target, three starting byte strings in exponent, hexadecimal-fraction and
  // sign-with-fraction forms, and a cap of 20000 inputs of up to 64 bytes.
  zbtest::FuzzOptions options;
  options.iterations = 20000;
  options.maxSize = 64;
  zbtest::runFuzz(parseAnyText, {{'1', 'e', '3'}, {'0', 'x', '1', '.', '8', 'p', '-', '2'}, {' ', '-', '.', '5'}},
                  options);
}

// Checks that the guard installed the expected MXCSR and x87 control word, then leaves exception
// flags raised. This lets the caller's check afterwards see whether those flags leak out of the
// guard.
void guardedWork() {
  FloatingPointGuard guard;
  EXPECT_EQ(getMXCSR(), kGuardMXCSR);
  EXPECT_EQ(getFPUControlState(), kGuardX87ControlWord);
  // Leave x87 exception flags pending (denormal operand, inexact) and SSE ones set.
  volatile long double tiny = 1e-4940L;
  // volatile keeps these operations from being folded at compile time, so they really execute and
  // set the flags.
  volatile long double product = tiny * 3.0L;
  volatile float overflow = 3e38f;
  // 3e38f times 10 exceeds the float maximum of about 3.4e38, so the result overflows to infinity
  // and raises the overflow flag.
  overflow = overflow * 10.0f;
  (void)product;
}

TEST(FloatingPointGuard, RestoresAnOddCallerStateBitForBit) {
  // caller installs an unusual floating-point state first, and expectRestored later compares the
  // current state against it.
  zbtest::OddCallerFPState caller;
  guardedWork();
  caller.expectRestored();
}

TEST(FloatingPointGuard, FlushesDenormalsInside) {
  volatile float tiny = 1e-40f;  // a denormal
  float inside;
  {
    FloatingPointGuard guard;
    inside = tiny * 2.0f;  // denormals-are-zero: the operand counts as 0
  }
  EXPECT_EQ(inside, 0.0f);
  // Outside the guard, the same product of a denormal stays nonzero, so the flushing applies only
  // within the guard's scope.
  EXPECT_NE(tiny * 2.0f, 0.0f);
}

// Each captured message ends with kLineEnd. A 400-character message is expected to keep only its
// first 255 characters.
TEST(DebugLog, CutsLongMessagesAt255Characters) {
  zbtest::DebugLogCapture log;
  debugLogf("value %d and %s", 42, "text");
  std::string longText(400, 'x');
  debugLogf("%s", longText.c_str());
  const std::string end = zbtest::DebugLogCapture::kLineEnd;
  EXPECT_EQ(log.finish(), "value 42 and text" + end + std::string(255, 'x') + end);
}

// On a false condition, ZB_HOST_CHECK_RETURN logs the condition text and returns the given value
// from the enclosing function, so -4 yields -1 instead of -8.
int hostEntry(int value) {
  ZB_HOST_CHECK_RETURN(value >= 0, -1);
  return value * 2;
}

bool voidEntryRan = false;
// The one-argument form returns from a void function, so voidEntryRan stays false when text is
// null.
void voidHostEntry(const char* text) {
  ZB_HOST_CHECK_RETURN(text != nullptr);
  voidEntryRan = true;
}

TEST(Checks, HostMisuseIsLoggedAndAnswered) {
  zbtest::DebugLogCapture log;
  EXPECT_EQ(hostEntry(4), 8);
  EXPECT_EQ(hostEntry(-4), -1);
  voidHostEntry(nullptr);
  EXPECT_FALSE(voidEntryRan);
  std::string out = log.finish();
  EXPECT_NE(out.find("value >= 0"), std::string::npos);
  EXPECT_NE(out.find("text != nullptr"), std::string::npos);
}

TEST(ChecksDeath, FailedSystemCallEndsTheProcess) {
  // EXPECT_DEATH matches the dying process's output against a regular expression, so the plus sign
  // is escaped. The message must contain the failed expression's text.
  EXPECT_DEATH(ZB_CHECK(1 + 1 == 3), "1 \\+ 1 == 3");
}

}  // namespace
}  // namespace zorbel
