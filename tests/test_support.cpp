// Shared fixtures of the tests: a temporary board root and a works record with its settings record.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "amplifier/command_queue.h"
#include "core/setup.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"

TempBoardRoot::TempBoardRoot(bool withSettingsDir) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/vexmor-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
  if (withSettingsDir) {
    mkdir((path_ + "/opt").c_str(), 0755);
    mkdir((path_ + "/opt/set").c_str(), 0755);
  }
  SetBoardRoot(path_.c_str());
  UseBoardCommands();
}

TempBoardRoot::~TempBoardRoot() {
  SetBoardRoot("/nonexistent-board-root");
  UseBoardCommands();
  int status = 0;
  RunCommand("rm -rf '" + path_ + "'", &status);
}

void TempBoardRoot::WriteFile(const char* absolute, const std::string& text) const {
  std::ofstream out(Real(absolute), std::ios::binary);
  out << text;
}

std::string TempBoardRoot::ReadFile(const char* absolute) const {
  std::ifstream in(Real(absolute), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempBoardRoot::Exists(const char* absolute) const { return access(Real(absolute).c_str(), F_OK) == 0; }

TestWorks::TestWorks() : works(std::make_unique<Works>()), setup(std::make_unique<SetupText>()) {
  works->setup = setup.get();
  initSetup(works.get());
}

std::string RunCommand(const std::string& command, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int ws = pclose(pipe);
  *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

std::vector<int> DrainQueue(Works* works) {
  std::vector<int> codes;
  for (int code; (code = TakeQueuedCmd(works)) >= 0;) codes.push_back(code);
  return codes;
}
