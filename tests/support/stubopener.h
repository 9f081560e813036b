// A stand-in for the system's web link opener: a directory holding an executable "xdg-open"
// script, put first on this process's PATH. Each run of the stub writes its arguments to
// "argv.<pid>" in the directory (one per line after the count), then waits until the test
// creates "release" (at most ten seconds) and writes "done.<pid>", so a test can tell whether
// its caller waited for the opener.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zbtest {

class StubOpener {
 public:
  StubOpener() {
    char pattern[] = "/tmp/zbopenerXXXXXX";
    const char* made = mkdtemp(pattern);
    directory = made != nullptr ? made : "";
    const std::string script = directory + "/xdg-open";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "d='" << directory << "'\n"
           "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$d/tmp.$$\"\n"
           "mv \"$d/tmp.$$\" \"$d/argv.$$\"\n"
           "i=0; while [ ! -e \"$d/release\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
           "touch \"$d/done.$$\"\n";
    out.close();
    chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    oldPath = path != nullptr ? path : "";
    setenv("PATH", (directory + ":" + oldPath).c_str(), 1);
  }
  ~StubOpener() {
    setenv("PATH", oldPath.c_str(), 1);
    release();
    // Lets the stubs that recorded a run end before their directory goes (at most 5 seconds).
    for (int i = 0; i < 500 && files("done.").size() < files("argv.").size(); ++i) usleep(10000);
    for (const std::string& name : files()) std::remove((directory + "/" + name).c_str());
    std::remove((directory + "/xdg-open").c_str());
    rmdir(directory.c_str());
  }

  // Lets every running stub end.
  void release() { std::ofstream(directory + "/release").close(); }

  // The names of the files in the directory that start with `prefix`.
  std::vector<std::string> files(const std::string& prefix = "") const {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name.rfind(prefix, 0) == 0) names.push_back(name);
      }
      closedir(d);
    }
    return names;
  }

  // The argument lists recorded so far, one per run of the stub.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result;
    for (const std::string& name : files("argv.")) {
      std::ifstream in(directory + "/" + name);
      int count = 0;
      in >> count;
      std::string line;
      std::getline(in, line);
      std::vector<std::string> arguments;
      for (int i = 0; i < count && std::getline(in, line); ++i) arguments.push_back(line);
      result.push_back(arguments);
    }
    return result;
  }

  std::string directory;
  std::string oldPath;
};

}  // namespace zbtest
