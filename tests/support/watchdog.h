// Ends the test process when a call that must return promptly hangs: a deadlock would otherwise
// stall the whole suite until CTest's own timeout, with no word of where.
//
//     { zbtest::Watchdog watchdog(std::chrono::seconds(20), "removed() while the window resizes");
//       view->removed(); }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zbtest {

class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what)
      : thread([this, limit, what] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!done.wait_for(lock, limit, [this] { return disarmed; })) {
            std::fprintf(stderr, "hang: %s did not return within %lld s\n", what, (long long)limit.count());
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      disarmed = true;
    }
    done.notify_one();
    thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex;
  std::condition_variable done;
  bool disarmed = false;
  std::thread thread;  // last: starts once the rest exists
};

}  // namespace zbtest
