// The board root: every absolute path of the system (settings, markers, devices, fonts) is built here.
#include "platform/board_root.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>

namespace {
char g_root[512] = "";
}

void SetBoardRoot(const char* dir) {
  if (dir == nullptr) dir = "";
  size_t n = strnlen(dir, sizeof g_root - 1);
  memcpy(g_root, dir, n);
  g_root[n] = '\0';
  while (n > 0 && g_root[n - 1] == '/') g_root[--n] = '\0';
}

const char* BoardRoot() { return g_root; }

bool BoardRootIsHost() { return g_root[0] == '\0'; }

std::string BoardPath(const char* absolute) {
  std::string path(g_root);
  if (absolute[0] != '/') path += '/';
  path += absolute;
  return path;
}

std::vector<std::string> BoardGlob(const char* absolutePattern) {
  std::vector<std::string> found;
  std::string pattern(absolutePattern);
  size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) return found;
  std::string dir = pattern.substr(0, slash);
  std::string base = pattern.substr(slash + 1);
  // Only the last part is matched: the board root itself may hold any character.
  DIR* d = opendir(BoardPath(dir.empty() ? "/" : dir.c_str()).c_str());
  if (d == nullptr) return found;
  while (dirent* entry = readdir(d)) {
    if (fnmatch(base.c_str(), entry->d_name, FNM_PERIOD) == 0) found.push_back(dir + "/" + entry->d_name);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}
