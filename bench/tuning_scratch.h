// The tuning benchmarks' scratch board root and their silenced standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/board_commands.h"
#include "platform/board_root.h"

// A board root of its own under TMPDIR (or /tmp), named after the benchmark, so that the tune
// memory files land in a scratch directory; removed with the object.
class ScratchRoot {
 public:
  explicit ScratchRoot(const char* name) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vexmor-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    std::string cmd = "mkdir -p '" + path_ + "/opt/set'";
    if (path_.empty() || system(cmd.c_str()) != 0) path_.clear();
    SetBoardRoot(path_.c_str());
    UseBoardCommands();
  }
  ~ScratchRoot() {
    if (path_.empty()) return;
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// Standard error carries the searches' progress lines; they are left out of the reports.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }

 private:
  int saved_;
};
