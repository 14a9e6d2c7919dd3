// Fuzz target: the request target of a remote client's page request, turned into a file name of the client directory and answered from a directory that holds files, a sub-folder, links leading in and out, a folder and a pipe with file names, and an over-long file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_board.h"
#include "platform/board_root.h"
#include "platform/settings_file.h"
#include "remote/http_static.h"
#include "remote/ws_handshake.h"

namespace {

// What lies beside the client directory: a file no answer may ever carry.
constexpr const char* kOutsideText = "outside the client directory\n";

// The files a request may get, by the name it asks for, with their bytes.
struct Served {
  const char* name;
  const char* text;
};
constexpr Served kServed[] = {
    {"index.html", "<!doctype html><title>client</title>\n"},
    {"js/link.js", "export const port = 80;\n"},
    {"style.css", "body { margin: 0 }\n"},
    {"in.txt", "<!doctype html><title>client</title>\n"},  // a link to index.html inside the directory
    {"empty.txt", ""},
};

std::string g_dir;

void WriteText(const std::string& path, const char* text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteFileBytes(fd, text, strlen(text))) FuzzFail("cannot write %s", path.c_str());
  close(fd);
}

// Once per process: the client directory under the board root, with what a request must get
// and what it must never get.
void MakeClientDirectory() {
  if (!g_dir.empty()) return;
  std::string opt = BoardPath("/opt/Vexmor");
  g_dir = BoardPath(kClientDirectory);
  mkdir(opt.c_str(), 0755);
  mkdir(g_dir.c_str(), 0755);
  mkdir((g_dir + "/js").c_str(), 0755);
  for (const Served& s : kServed) {
    if (strcmp(s.name, "in.txt") != 0) WriteText(g_dir + "/" + s.name, s.text);
  }
  if (symlink("index.html", (g_dir + "/in.txt").c_str()) != 0) FuzzFail("cannot make a link");
  WriteText(opt + "/secret.txt", kOutsideText);
  if (symlink("../secret.txt", (g_dir + "/out.txt").c_str()) != 0) FuzzFail("cannot make a link");
  if (symlink("/", (g_dir + "/root").c_str()) != 0) FuzzFail("cannot make a link");
  if (symlink("loop.html", (g_dir + "/loop.html").c_str()) != 0) FuzzFail("cannot make a link");
  mkdir((g_dir + "/folder.js").c_str(), 0755);
  if (mkfifo((g_dir + "/pipe.txt").c_str(), 0644) != 0) FuzzFail("cannot make a pipe");
  // Over the size served; sparse, so that it costs no disk.
  int fd = open((g_dir + "/big.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(kStaticFileMax) + 1) != 0) FuzzFail("cannot make the big file");
  close(fd);
}

const Served* ServedAs(const std::string& name) {
  for (const Served& s : kServed)
    if (name == s.name) return &s;
  return nullptr;
}

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// A name the directory may be asked for: parts between single slashes, of name characters,
// none beginning with a dot.
void CheckName(const std::string& name) {
  if (name.empty()) FuzzFail("empty name accepted");
  size_t part = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      if (i == part) FuzzFail("empty part in name \"%s\"", name.c_str());
      if (name[part] == '.') FuzzFail("part beginning with a dot in name \"%s\"", name.c_str());
      part = i + 1;
    } else if (!NameCharacter(name[i])) {
      FuzzFail("character %02x in name \"%s\"", static_cast<unsigned char>(name[i]), name.c_str());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  MakeClientDirectory();
  // The target as the request line gives it: a text of at most the handshake's room.
  if (size >= sizeof(HandshakeState::target)) return 0;
  std::string target(reinterpret_cast<const char*>(data), size);
  target.resize(strlen(target.c_str()));

  std::string name;
  bool named = StaticFileName(target.c_str(), &name);
  if (named) {
    CheckName(name);
  } else if (!name.empty()) {
    FuzzFail("refused target left the name \"%s\"", name.c_str());
  }

  int status = 0;
  std::string answer = StaticAnswer(g_dir, target.c_str(), &status);
  if (answer.find(kOutsideText) != std::string::npos) FuzzFail("a file outside the directory was served");
  size_t head = answer.find("\r\n\r\n");
  if (head == std::string::npos) FuzzFail("answer without the end of its head");
  std::string body = answer.substr(head + 4);
  std::string length = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (answer.find(length) > head) FuzzFail("Content-Length does not count the %zu bytes of the body", body.size());
  const Served* served = named ? ServedAs(name) : nullptr;
  if (status == 200) {
    if (answer.compare(0, 17, "HTTP/1.1 200 OK\r\n") != 0) FuzzFail("status 200 with another status line");
    if (served == nullptr) FuzzFail("\"%s\" served, which is not a file of the directory", name.c_str());
    if (body != served->text) FuzzFail("\"%s\" served with other bytes", name.c_str());
  } else if (status == 404) {
    if (answer.compare(0, 24, "HTTP/1.1 404 Not Found\r\n") != 0) FuzzFail("status 404 with another status line");
    if (served != nullptr) FuzzFail("\"%s\" not served", name.c_str());
  } else {
    FuzzFail("status %d", status);
  }
  return 0;
}
