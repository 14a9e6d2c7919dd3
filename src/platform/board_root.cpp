// The board root: every absolute path of the system (settings, markers, devices, fonts) is built here.
#include "platform/board_root.h"

#include <cstring>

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
