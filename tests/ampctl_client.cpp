// Clients of the control port for the tests: a raw TCP connection that sends lines and reads answers, and Hamlib's own ampctl run as a subprocess.
#include "ampctl_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "test_support.h"

namespace {

// Every reader of a connection takes bytes from pending_ before it turns to the socket, so what
// one call received beyond its line is not lost to the next. Ask and AskUntilResult send first and
// then collect whole lines through ReadLine, while AmpctlValue opens a fresh connection for each
// query. Deadlines run on the steady clock, which a change of the system time does not move. The
// Hamlib helpers instead start real programs, and the daemon started here is stopped and reaped
// before the verdict is given.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A free TCP port on the loopback address (bound, read back, released).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one and getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

AmpctlConnection::AmpctlConnection(int port) : fd_(ConnectLoopback(port)) {}

AmpctlConnection::~AmpctlConnection() {
  if (fd_ >= 0) close(fd_);
}

bool AmpctlConnection::Send(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
    // closed into an error return instead of a SIGPIPE that would end the test program.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool AmpctlConnection::ReadLine(std::string* line, int timeoutMs) {
  // The deadline is fixed once, so a peer that trickles bytes without a line end cannot extend it.
  int64_t end = NowMs() + timeoutMs;
  for (;;) {
    size_t at = pending_.find('\n');
    if (at != std::string::npos) {
      *line = pending_.substr(0, at + 1);
      // One recv can bring several lines: of "4\nRPRT 0\n" the caller gets "4\n", and "RPRT 0\n"
      // waits here for the next call.
      pending_.erase(0, at + 1);
      return true;
    }
    int64_t left = end - NowMs();
    if (left <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string AmpctlConnection::Ask(const std::string& line, int lines) {
  if (!Send(line + "\n")) return "";
  std::string answer, one;
  // The 10 s apply to each line anew; on a time-out or close the lines read so far are returned.
  for (int i = 0; i < lines && ReadLine(&one, 10000); ++i) answer += one;
  return answer;
}

std::string AmpctlConnection::AskUntilResult(const std::string& line) {
  if (!Send(line + "\n")) return "";
  std::string answer, one;
  while (ReadLine(&one, 10000)) {
    answer += one;
    if (one.rfind("RPRT ", 0) == 0) break;
  }
  return answer;
}

std::string AmpctlConnection::ReadQuiet(int quietMs) {
  std::string out;
  out.swap(pending_);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // The wait starts again after each chunk, so quietMs bounds the silence and not the whole
    // call.
    if (fd_ < 0 || poll(&p, 1, quietMs) <= 0) return out;
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool AmpctlConnection::ClosedWithin(int timeoutMs, std::string* rest) {
  int64_t end = NowMs() + timeoutMs;
  std::string got;
  got.swap(pending_);
  bool closed = false;
  while (fd_ >= 0) {
    int64_t left = end - NowMs();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // A reset counts as closed just like an orderly end.
    if (n <= 0) {
      closed = true;
      break;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  // Filled on a time-out too, so a caller can tell a connection that was answered and kept open
  // from one that was closed.
  if (rest != nullptr) *rest = got;
  return closed;
}

std::string AmpctlValue(int port, const std::string& command) {
  AmpctlConnection c(port);
  std::string answer = c.AskUntilResult("+" + command);
  std::vector<std::string> lines = SplitLines(answer);
  // An extended answer has at least a header, a value and the result, so the value is the last
  // line but one.
  if (lines.size() < 3 || lines.back() != "RPRT 0") return "";
  std::string value = lines[lines.size() - 2];
  // A query without arguments labels its value ("Frequency(Hz): 14074000"): the value alone.
  size_t colon = value.find(": ");
  // A header that ends in a colon names a query without arguments. With arguments the value stays
  // whole, even if its text contains ": ".
  if (lines[0].back() == ':' && colon != std::string::npos) value = value.substr(colon + 2);
  return value;
}

std::string RunHamlibAmpctl(int port, const std::string& args, int* status) {
  return RunCommand("ampctl -m 2 -r 127.0.0.1:" + std::to_string(port) + " " + args + " 2>/dev/null", status);
}

bool HamlibClientOpensItsOwnDaemon(std::string* why) {
  int port = FreePort();
  pid_t daemon = fork();
  if (daemon == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("ampctld", "ampctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port).c_str(), nullptr);
    // Reached only when execlp fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // The daemon is up once it accepts a connection.
  bool up = false;
  // Up to 100 tries with 50 ms between them, about five seconds in all.
  for (int i = 0; i < 100 && !up; ++i) {
    AmpctlConnection probe(port);
    up = probe.ok();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int status = -1;
  std::string out = up ? RunHamlibAmpctl(port, "f", &status) : "";
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  if (!up) {
    *why = "Hamlib's ampctld did not start";
    return false;
  }
  if (status != 0) {
    *why = "Hamlib's own client (ampctl -m 2) cannot open Hamlib's own daemon (ampctld -m 1) on this machine: exit status " +
           std::to_string(status);
    return false;
  }
  return true;
}
