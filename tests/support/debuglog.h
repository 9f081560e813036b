#pragma once
// Captures what zorbel::debugLogf writes from this process while the object lives:
//
//     zbtest::DebugLogCapture log;
//     zorbel::debugLogf("value %d", 42);
//     EXPECT_EQ(log.finish(), std::string("value 42") + zbtest::DebugLogCapture::kLineEnd);
//
// Linux: the log is standard output, captured by GoogleTest. Windows: the log is the system's
// debug-output channel. With no debugger attached, OutputDebugStringA hands each text to whoever
// owns the shared "DBWIN_BUFFER" (a 4-byte process id, then the zero-terminated text): a listener
// thread here plays that part, keeps the texts of this process only and lets every other process
// go on. The channel is one per session, so captures of concurrent test processes take turns
// through a named mutex.
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>
#endif

namespace zbtest {

#ifndef _WIN32

class DebugLogCapture {
 public:
  static constexpr const char* kLineEnd = "\n";  // Linux adds a line feed to every message
  DebugLogCapture() { testing::internal::CaptureStdout(); }
  ~DebugLogCapture() {
    if (!finished) testing::internal::GetCapturedStdout();
  }
  std::string finish() {
    finished = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool finished = false;
};

#else

class DebugLogCapture {
 public:
  static constexpr const char* kLineEnd = "";  // the debugger gets each message as it is
  static constexpr DWORD kBufferBytes = 4096;

  DebugLogCapture() {
    turn = CreateMutexA(nullptr, FALSE, "zbtest-debuglog-capture");
    WaitForSingleObject(turn, INFINITE);
    channelMutex = CreateMutexA(nullptr, FALSE, "DBWinMutex");
    buffer = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferBytes, "DBWIN_BUFFER");
    bufferReady = CreateEventA(nullptr, FALSE, TRUE, "DBWIN_BUFFER_READY");
    dataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    view = buffer ? static_cast<const char*>(MapViewOfFile(buffer, FILE_MAP_READ, 0, 0, kBufferBytes)) : nullptr;
    EXPECT_TRUE(view != nullptr && bufferReady != nullptr && dataReady != nullptr) << GetLastError();
    // The events may outlive an earlier listener (a writer still holds them), in any state: a
    // message nobody read may still signal DBWIN_DATA_READY. Setting DBWIN_BUFFER_READY on top of
    // it would let the next writer overwrite the message our listener is about to read, so the
    // state is reset to "buffer free, nothing to read" while no writer can be inside its hand-over
    // (writers hold DBWinMutex from their wait for the buffer to their signal of the data).
    if (channelMutex != nullptr) WaitForSingleObject(channelMutex, INFINITE);
    if (dataReady != nullptr) ResetEvent(dataReady);
    if (bufferReady != nullptr) SetEvent(bufferReady);
    if (channelMutex != nullptr) ReleaseMutex(channelMutex);
    if (view != nullptr) listener = std::thread([this] { listen(); });
  }
  ~DebugLogCapture() {
    stop();
    if (view != nullptr) UnmapViewOfFile(view);
    for (HANDLE h : {dataReady, bufferReady, buffer, channelMutex}) {
      if (h != nullptr) CloseHandle(h);
    }
    ReleaseMutex(turn);
    CloseHandle(turn);
  }
  std::string finish() {
    stop();
    return text;
  }

 private:
  void listen() {
    const DWORD self = GetCurrentProcessId();
    // OutputDebugStringA returns only once the text is in the buffer and DBWIN_DATA_READY is
    // set, so after the last message the loop sees it before `done` can end it.
    for (;;) {
      DWORD r = WaitForSingleObject(dataReady, 20);
      if (r == WAIT_OBJECT_0) {
        DWORD pid;
        std::memcpy(&pid, view, sizeof(pid));
        if (pid == self) text += std::string(view + sizeof(DWORD), strnlen(view + sizeof(DWORD), kBufferBytes - 4));
        SetEvent(bufferReady);
      } else if (done.load()) {
        return;
      }
    }
  }
  void stop() {
    done.store(true);
    if (listener.joinable()) listener.join();
  }

  HANDLE turn = nullptr;
  HANDLE channelMutex = nullptr;
  HANDLE buffer = nullptr;
  HANDLE bufferReady = nullptr;
  HANDLE dataReady = nullptr;
  const char* view = nullptr;
  std::thread listener;
  std::atomic<bool> done{false};
  std::string text;
};

#endif

}  // namespace zbtest
