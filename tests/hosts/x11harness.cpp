// vokrin-x11harness: plays the host of an editor window under X11.
//
//   vokrin-x11harness [-t MS] [--idle-cpu SECONDS]
//       Creates and maps a 640 x 480 top-level window named "x11parent" at (0, 0), prints
//       "parent 0x<XID>", opens the editor window in it at (0, 0) and prints "child 0x<XID>", then
//       runs for MS milliseconds (default 3000). The editor is the window listener of the tests:
//       a gradient (red across, green down) with a white 12 x 12 square at each left click; every
//       listener call but the timer's is printed as it comes ("onMouseClick 150 100 0 0 ...").
//       With --idle-cpu, the process's CPU time over the last SECONDS of the run is printed, per
//       thread, from /proc's task statistics. At the end it lists the parent's children
//       ("child 0x... 400x300+0+0 viewable"), closes the editor and exits 0 when a child was
//       viewable, 2 when none was, 1 on errors.
//
// Run it on a display of its own (tests/hosts/x11.sh starts an Xvfb for it).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "support/logginglistener.h"
#include "support/x11.h"
#include "zorbel/core/alloc.h"
#include "zorbel/window/x11window.h"

namespace {

// CPU ticks (user + system) of each thread of this process, by thread id, with its name.
std::map<std::string, std::pair<std::string, long>> threadTicks() {
  std::map<std::string, std::pair<std::string, long>> result;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return result;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    char name[64] = "?";
    if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
      if (std::fgets(name, sizeof name, f) != nullptr) name[std::strcspn(name, "\n")] = 0;
      std::fclose(f);
    }
    long utime = 0, stime = 0;
    if (FILE* f = std::fopen((base + "/stat").c_str(), "r")) {
      char line[1024];
      if (std::fgets(line, sizeof line, f) != nullptr) {
        // Fields after the name in parentheses, which may hold spaces: state is field 3,
        // utime 14 and stime 15.
        const char* rest = std::strrchr(line, ')');
        if (rest != nullptr) {
          char state;
          std::sscanf(rest + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &state, &utime, &stime);
        }
      }
      std::fclose(f);
    }
    result[entry->d_name] = {name, utime + stime};
  }
  closedir(tasks);
  return result;
}

void printIdleCpu(const std::map<std::string, std::pair<std::string, long>>& before,
                  const std::map<std::string, std::pair<std::string, long>>& after, double seconds) {
  const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
  long total = 0;
  std::string perThread;
  for (const auto& [id, thread] : after) {
    auto start = before.find(id);
    const long ticks = thread.second - (start != before.end() ? start->second.second : 0);
    total += ticks;
    perThread += " " + thread.first + "=" + std::to_string(ticks);
  }
  std::printf("idle cpu over %.1f s: %.2f%% of one core (%ld ticks of 1/%.0f s;%s)\n", seconds,
              100.0 * double(total) / ticksPerSecond / seconds, total, ticksPerSecond, perThread.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int runMs = 3000;
  double idleSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-t") && i + 1 < argc) {
      runMs = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--idle-cpu") && i + 1 < argc) {
      idleSeconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [-t MS] [--idle-cpu SECONDS]\n", argv[0]);
      return 1;
    }
  }
  zbtest::TestDisplay host;
  if (host.display == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const Window parent = host.createParent();
  std::printf("parent 0x%lx\n", parent);
  std::fflush(stdout);

  zbtest::LoggingListener listener;
  listener.echo = true;
  zorbel::IWindow* window =
      zorbel::createPlatformWindow(zorbel::WindowUsage::Embedded, reinterpret_cast<void*>(parent), &listener, 400, 300);
  if (window == nullptr) {
    std::fprintf(stderr, "the editor window did not open\n");
    return 1;
  }
  std::printf("child %p\n", window->systemHandle());
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(runMs);
  const auto idleFrom = end - std::chrono::milliseconds(long(idleSeconds * 1000));
  std::this_thread::sleep_until(idleFrom);
  const auto ticksBefore = threadTicks();
  const auto measuredFrom = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(end);
  if (idleSeconds > 0) {
    printIdleCpu(ticksBefore, threadTicks(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - measuredFrom).count());
  }

  int viewable = 0;
  for (const auto& [child, isViewable] : host.children(parent)) {
    XWindowAttributes a;
    XGetWindowAttributes(host.display, child, &a);
    std::printf("child 0x%lx %dx%d+%d+%d %s\n", child, a.width, a.height, a.x, a.y,
                isViewable ? "viewable" : "unmapped");
    viewable += isViewable;
  }
  std::printf("%d frames drawn, %d animation ticks in %.1f s\n", listener.count("onDraw"), listener.animateCount(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  zorbel::destroyObject(window);
  std::fflush(stdout);
  return viewable > 0 ? 0 : 2;
}
