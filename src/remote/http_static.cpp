// The remote port's plain HTTP answers: request targets normalised to a file name of the client directory, the file read (never run) only when its real path lies inside that directory, 404 otherwise.
#include "remote/http_static.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest request target and file name considered.
constexpr size_t kNameMax = 200;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// The real path of a path, "" when it does not resolve.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// The file's bytes when it is a regular file of at most kStaticFileMax bytes.
bool ReadRegularFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kStaticFileMax;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out->size()) {
      ssize_t n = read(fd, &(*out)[done], out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out->resize(done);
    ok = done == static_cast<size_t>(st.st_size);
  }
  close(fd);
  return ok;
}

std::string Answer(int status, const char* type, const std::string& body) {
  // The page needs nothing from elsewhere but the controller's WebSocket (at the address the
  // operator gives) and the audio it makes itself.
  char head[512];
  snprintf(head, sizeof head,
           "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-cache\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Content-Security-Policy: default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; "
           "media-src 'self' blob:; frame-ancestors 'none'\r\n"
           "Connection: close\r\n\r\n",
           status == 200 ? "200 OK" : "404 Not Found", type, body.size());
  return head + body;
}

}  // namespace

bool StaticFileName(const char* target, std::string* name) {
  name->clear();
  if (target == nullptr || target[0] != '/') return false;
  size_t end = strcspn(target, "?#");
  if (end > kNameMax) return false;
  std::string decoded;
  for (size_t i = 1; i < end; ++i) {
    char c = target[i];
    if (c == '%') {
      int hi = i + 2 < end ? HexValue(target[i + 1]) : -1;
      int lo = i + 2 < end ? HexValue(target[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    decoded += c;
  }
  if (decoded.empty()) {
    *name = "index.html";
    return true;
  }
  // Parts between slashes: non-empty, of name characters, not beginning with a dot.
  size_t partStart = 0;
  for (size_t i = 0; i <= decoded.size(); ++i) {
    if (i == decoded.size() || decoded[i] == '/') {
      if (i == partStart || decoded[partStart] == '.') return false;
      partStart = i + 1;
    } else if (!NameCharacter(decoded[i])) {
      return false;
    }
  }
  *name = decoded;
  return true;
}

const char* StaticContentType(const std::string& name) {
  struct Type {
    const char* extension;
    const char* type;
  };
  static const Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"}, {".webmanifest", "application/manifest+json"},
  };
  for (const Type& t : kTypes) {
    size_t n = strlen(t.extension);
    if (name.size() > n && name.compare(name.size() - n, n, t.extension) == 0) return t.type;
  }
  return "application/octet-stream";
}

std::string StaticAnswer(const std::string& dir, const char* target, int* status) {
  *status = 404;
  std::string name;
  std::string body;
  if (StaticFileName(target, &name)) {
    std::string root = RealPath(dir);
    std::string file = RealPath(dir + "/" + name);
    // The file's real path, links resolved, must lie below the directory's real path.
    bool inside = !root.empty() && file.size() > root.size() + 1 && file.compare(0, root.size(), root) == 0 &&
                  file[root.size()] == '/';
    if (inside && ReadRegularFile(file, &body)) *status = 200;
  }
  if (*status != 200) return Answer(404, "text/plain; charset=utf-8", "Not found\n");
  return Answer(200, StaticContentType(name), body);
}
