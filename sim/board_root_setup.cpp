// Prepares a board root for the simulated board: directories, fonts and settings that suit a PC.
#include "board_root_setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/setup.h"
#include "core/works.h"
#include "platform/board_root.h"

namespace {

bool MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Links a board path to a file of the host; an existing entry is left as it is.
void LinkHostFile(const char* boardPath, const char* hostPath) {
  std::string link = BoardPath(boardPath);
  struct stat st;
  if (lstat(link.c_str(), &st) == 0) return;
  if (access(hostPath, R_OK) == 0) symlink(hostPath, link.c_str());
}

}  // namespace

std::string MakeTemporaryBoardRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vexmor-sim-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

bool PrepareBoardRoot(std::string* message) {
  for (const char* dir : {"/opt/set", "/opt/fonts", "/opt/Vexmor", "/dev", "/tmp",
                          "/usr/share/fonts/truetype"}) {
    if (!MakeDirs(BoardPath(dir))) {
      *message = std::string("cannot create ") + BoardPath(dir) + ": " + strerror(errno);
      return false;
    }
  }
  LinkHostFile("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/dejavu");
  LinkHostFile("/opt/fonts/PTS55F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS55F.ttf");
  LinkHostFile("/opt/fonts/PTS75F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS75F.ttf");

  if (access(BoardPath(kSetupPath).c_str(), F_OK) == 0) return true;
  // A PC has no service keyboard device; everything else keeps its defaults.
  auto works = std::make_unique<Works>();
  SetupText setup{};
  works->setup = &setup;
  initSetup(works.get());
  setup.EnableKeyb = '0';
  strcpy(setup.AudioIn, "null");
  strcpy(setup.AudioOut, "null");
  writeSetup(works.get());
  if (access(BoardPath(kSetupPath).c_str(), F_OK) != 0) {
    *message = "cannot write " + BoardPath(kSetupPath);
    return false;
  }
  return true;
}
