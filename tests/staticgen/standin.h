// A stand-in for a site generator's tool: a small script that records each run (working
// directory and arguments, one line per run) and, when it is given a destination, writes an
// index.html there. What it prints and its exit status come from the environment of the test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace vantry::staticgen::testing {

class StandIn {
 public:
  // Makes a temporary directory with bin/<tool> and site/.
  explicit StandIn(const std::string& tool) {
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::create_directories(dir_ + "/site");
    // Preview directories are never removed by the generators: make them here.
    std::filesystem::create_directories(dir_ + "/tmp");
    old_tmpdir_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    exe_ = dir_ + "/bin/" + tool;
    std::ofstream(exe_) << "#!/bin/sh\n"
                           "{ printf '%s' \"$(pwd)\"; for a in \"$@\"; do printf '|%s' \"$a\"; done;"
                           " echo; } >> \"" << dir_ << "/record\"\n"
                           "dest=''; prev=''\n"
                           "for a in \"$@\"; do [ \"$prev\" = --destination ] && dest=\"$a\"; prev=\"$a\"; done\n"
                           "if [ -n \"$dest\" ] && [ -z \"$STANDIN_EXIT\" ]; then\n"
                           "  mkdir -p \"$dest/posts\"; echo '<h1>site</h1>' > \"$dest/index.html\"\n"
                           "  echo 'draft' > \"$dest/posts/draft.txt\"\n"
                           "fi\n"
                           "[ -n \"$STANDIN_OUTPUT\" ] && printf '%s' \"$STANDIN_OUTPUT\"\n"
                           "exit ${STANDIN_EXIT:-0}\n";
    ::chmod(exe_.c_str(), 0755);
    ::unsetenv("STANDIN_EXIT");
    ::unsetenv("STANDIN_OUTPUT");
  }
  ~StandIn() {
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
    ::unsetenv("STANDIN_EXIT");
    ::unsetenv("STANDIN_OUTPUT");
  }

  // The next runs print output and end with status code.
  void Answer(const std::string& output, int code) {
    ::setenv("STANDIN_OUTPUT", output.c_str(), 1);
    if (code == 0) {
      ::unsetenv("STANDIN_EXIT");
    } else {
      ::setenv("STANDIN_EXIT", std::to_string(code).c_str(), 1);
    }
  }

  // Every run so far: "<cwd>|arg|arg...".
  std::vector<std::string> Runs() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ + "/record");
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }

  const std::string& dir() const { return dir_; }
  const std::string& exe() const { return exe_; }
  std::string site() const { return std::filesystem::canonical(dir_ + "/site").string(); }

 private:
  vantry::testing::TempDir tmp_{"standin"};
  const std::string dir_ = tmp_.path();
  std::string exe_;
  std::string old_tmpdir_;
};

}  // namespace vantry::staticgen::testing
