// What our own test hosts share (vst3host, vst2host and the hosts of the other Windows formats):
// loading a plug-in library the way a host does (LoadLibrary on Windows, dlopen on Linux),
// counting failures, calling into the plug-in with an odd caller floating-point state that must
// come back bit for bit, the stereo test signal, and reading, writing and comparing signal files.
// The hosts build for both systems, so a Windows library can be compared with the Linux build
// call for call; they run without GoogleTest (a host is a plain program).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/oddfpstate.h"
#include "zorbel/core/fpcontrol.h"

namespace zbhost {

constexpr double kSampleRate = 48000.0;
constexpr int kChannels = 2;

// Failures so far; a host's exit status is report()'s.
extern int failures;
void fail(const char* format, const char* detail = "");
// Prints the number of failures; 0 when there were none, else 1.
int report();

#define ZBHOST_STRINGIFY2(x) #x
#define ZBHOST_STRINGIFY(x) ZBHOST_STRINGIFY2(x)
#define CHECK(cond)                                                                    \
  do {                                                                                 \
    if (!(cond)) ::zbhost::fail("%s", #cond " (line " ZBHOST_STRINGIFY(__LINE__) ")"); \
  } while (0)

// A failure unless mxcsr and x87, read right after an entry returned, are the odd caller state.
void expectCallerStateRestored(const char* what, uint32_t mxcsr, uint16_t x87);

// Runs call() with the odd caller state in place and puts the host's own state back afterwards.
template <typename F>
auto guardedCall(const char* what, F&& call) {
  uint32_t hostMXCSR = zorbel::getMXCSR();
  uint16_t hostX87 = zorbel::getFPUControlState();
  zorbel::setMXCSR(zbtest::kOddCallerMXCSR);
  zorbel::setFPUControlState(zbtest::kOddCallerX87ControlWord);
  auto result = call();
  uint32_t mxcsr = zorbel::getMXCSR();
  uint16_t x87 = zorbel::getFPUControlState();
  // A waiting x87 instruction: traps here if the entry left an unmasked exception pending.
  __asm__ __volatile__("fwait");
  zorbel::setMXCSR(hostMXCSR);
  zorbel::setFPUControlState(hostX87);
  expectCallerStateRestored(what, mxcsr, x87);
  return result;
}

// Every call into the plug-in goes through CALL: the caller's state must survive each of them.
#define CALL(expr) ::zbhost::guardedCall(#expr, [&] { return expr; })

// A plug-in library loaded as a host loads it.
struct Module {
  void* handle = nullptr;
  bool load(const char* path);
  void* symbol(const char* name);
  void unload();
  // Loads the library at path and looks up its entry function by name, as a host does; null
  // (and a failure counted) when either is missing.
  void* loadEntry(const char* path, const char* entrySymbol);
};

// Two seconds of a voice-like stereo signal at kSampleRate: a sawtooth-rich tone gliding from
// 196 to 233 Hz with 5.5 Hz vibrato, a short pause, and a little deterministic noise; the right
// channel is quieter and delayed. Interleaved.
std::vector<float> testSignal();

// Signal files: interleaved 32-bit floats.
bool writeFloats(const char* path, const std::vector<float>& data);
bool readFloats(const char* path, std::vector<float>& data);
// 0 when both files hold the same number of samples and no two differ by more than tolerance;
// prints the largest and the RMS difference.
int compareFloatFiles(const char* a, const char* b, double tolerance);

// Fails unless the output is finite throughout and not silent; prints its RMS.
void checkOutput(const std::vector<float>& output);

// Prints the command line of hostMain for the host called name.
int printHostUsage(const char* name);

// The command line of a host whose plug-in library has one entry function:
//   NAME check [LIB]                              the scenario on the built-in test signal
//   NAME signal IN.f32                            writes the test signal
//   NAME process [LIB] IN.f32 OUT.f32 CALLS.txt   the scenario on IN.f32, writing its output
//                                                 and the calls the plug-in made into the host
//   NAME compare A.f32 B.f32 TOLERANCE            compareFloatFiles
// LIB is given on Windows, where the entry is looked up in it by entrySymbol as a host looks it
// up; the native build calls nativeEntry, linked in. run(entry, input, outPath, callsPath) runs
// the scenario (both paths null for `check`) and returns the exit status.
template <class Entry>
int hostMain(int argc, char** argv, const char* name, const char* entrySymbol, Entry nativeEntry,
             int (*run)(Entry, const std::vector<float>&, const char*, const char*)) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "signal" && argc == 3) return writeFloats(argv[2], testSignal()) ? 0 : 1;
  if (mode == "compare" && argc == 5) return compareFloatFiles(argv[2], argv[3], std::atof(argv[4]));
#ifdef _WIN32
  const int next = 3;  // after the library
#else
  const int next = 2;
#endif
  const bool process = mode == "process" && argc == next + 3;
  if (!process && !(mode == "check" && argc == next)) return printHostUsage(name);
  Module module;
  Entry entry = nativeEntry;
#ifdef _WIN32
  entry = reinterpret_cast<Entry>(module.loadEntry(argv[2], entrySymbol));
  if (entry == nullptr) return report();
#endif
  std::vector<float> input;
  if (!process) {
    input = testSignal();
  } else if (!readFloats(argv[next], input) || input.size() < 1024 || input.size() % kChannels != 0) {
    std::printf("cannot read a stereo signal from %s\n", argv[next]);
    return 1;
  }
  const int result = run(entry, input, process ? argv[next + 1] : nullptr, process ? argv[next + 2] : nullptr);
  module.unload();
  return result;
}

}  // namespace zbhost
