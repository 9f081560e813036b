// The number of threads of this process now, from /proc (Linux): the host tools check that a
// plug-in's threads end with the windows and the instances that made them.
#pragma once

#include <dirent.h>

namespace zbtest {

inline int threadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

}  // namespace zbtest
