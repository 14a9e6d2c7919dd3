// scripts/run-sim.sh's start path: the banner's addresses answer, a normal run logs no error line,
// the temporary board root goes at the end, and --remote leaves the settings' TcpPort alone.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include "std_regex.h"
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "test_support.h"

namespace {

// The answer to a plain GET of / on a loopback port, up to the server's close.
std::string HttpGet(int port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return "";
  }
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer;
}

int BannerPort(const std::string& log, const char* caption) {
  std::smatch m;
  std::regex line(std::string("\n  ") + caption + " +http://127\\.0\\.0\\.1:(\\d+)/\n");
  return std::regex_search(log, m, line) ? std::stoi(m[1]) : -1;
}

bool HasTemporaryRoot(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) found = found || std::string(e->d_name).rfind("vexmor-sim-", 0) == 0;
  closedir(d);
  return found;
}

TEST(SimStart, BannerAddressesAnswerAndANormalRunLogsNoError) {
  TempBoardRoot tmp;  // TMPDIR of the run: the temporary board root is made there
  const std::string err = tmp.path() + "/run.err";
  int input = -1;
  pid_t pid = Spawn({"/usr/bin/env", "VEXMOR_SIM_NO_BUILD=1", std::string("VEXMOR_SIM_BIN=") + VEXMOR_SIM_BIN,
                     "TMPDIR=" + tmp.path(), "bash", std::string(VEXMOR_SOURCE_DIR) + "/scripts/run-sim.sh",
                     "--clock-scale", "0.2", "--remote", "0"},
                    err, &input);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(err, "type help and Enter", 60)) << Slurp(err);
  std::string log = Slurp(err);
  int panel = BannerPort(log, "virtual front panel");
  int remote = BannerPort(log, "remote client");
  ASSERT_GT(panel, 0) << log;
  ASSERT_GT(remote, 0) << log;
  EXPECT_NE(log.find("passphrase            Avexsim\n"), std::string::npos) << log;
  // The banner comes before the controller's log.
  EXPECT_LT(log.find("remote client"), log.find("START Main")) << log;
  EXPECT_TRUE(HasTemporaryRoot(tmp.path()));

  std::string page = HttpGet(panel);
  EXPECT_NE(page.find("200 OK"), std::string::npos) << page;
  EXPECT_NE(page.find("<html"), std::string::npos) << page.substr(0, 300);
  // The remote server opens its port a little after the controller starts.
  const std::string listening = "Listening on port " + std::to_string(remote);
  ASSERT_TRUE(WaitForText(err, listening.c_str(), 60)) << Slurp(err);
  std::string client = HttpGet(remote);
  EXPECT_NE(client.find("200 OK"), std::string::npos) << client.substr(0, 300);
  EXPECT_NE(client.find("<html"), std::string::npos) << client.substr(0, 300);
  // The same port over https, with the board root's own certificate.
  const std::string secure = "\n                        https://127.0.0.1:" + std::to_string(remote) + "/ ";
  EXPECT_NE(log.find(secure), std::string::npos) << log;
  EXPECT_NE(Slurp(err).find("TLS certificate SHA-256 "), std::string::npos);
  int peerStatus = -1;
  std::string https = RunCommand("timeout 60 /usr/bin/python3 " + std::string(VEXMOR_SOURCE_DIR) +
                                     "/tests/remote/tls_peer.py https " + std::to_string(remote) + " /index.html",
                                 &peerStatus);
  EXPECT_NE(https.find("\"status\": 200"), std::string::npos) << https;

  // Well into the run (the start-up phase over, the status line going), no error line.
  ASSERT_TRUE(WaitForText(err, "[sim] ", 60)) << Slurp(err);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  log = Slurp(err);
  for (const std::string& line : SplitLines(log)) EXPECT_EQ(line.find("[error]"), std::string::npos) << line;

  close(input);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(HasTemporaryRoot(tmp.path())) << Slurp(err);
}

// The port that --remote gives is for the run: the settings file keeps its TcpPort.
TEST(SimStart, RemoteOptionLeavesTheSettingsPort) {
  SimProgram sim({"--remote", "0"});
  ASSERT_TRUE(sim.Shows("Listening on port ", 60)) << sim.Log();
  std::string setup = Slurp(sim.root().path() + "/opt/set/setup.txt");
  EXPECT_NE(setup.find("TcpPort: 6666\n"), std::string::npos) << setup;
}

// A remote port that another program holds is said plainly, in the banner and in the log, and the
// rest of the board runs on.
TEST(SimStart, ARemotePortInUseIsSaidPlainly) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  // A free port below 32768, which the option takes.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int taken = 0;
  for (int p = 23000; p < 32000 && taken == 0; p += 7) {
    addr.sin_port = htons(static_cast<uint16_t>(p));
    if (bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) taken = p;
  }
  ASSERT_GT(taken, 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const std::string port = std::to_string(taken);
  {
    SimProgram sim({"--remote", port});
    const std::string plain = "remote port " + port + " is in use: the remote client is off";
    ASSERT_TRUE(sim.Shows(plain.c_str(), 60)) << sim.Log();
    ASSERT_TRUE(sim.Shows("Binding error 98", 60)) << sim.Log();
    EXPECT_LT(sim.Log().find(plain), sim.Log().find("START Main")) << "the banner says it before the log";
    ASSERT_TRUE(sim.Shows("[sim] ", 60)) << sim.Log();
  }
  close(holder);
}

// On a terminal the status line stays at the foot of the log, rewritten in place: each log line
// clears it first, and it is drawn again after. Off a terminal it comes every 5 s of board time
// unless --status-every says otherwise.
TEST(SimStart, TheStatusLineIsRewrittenInPlaceOnATerminalAndSparseElsewhere) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  TempBoardRoot root;
  int input = -1;
  pid_t pid = Spawn({VEXMOR_SIM_BIN, "--root", root.path(), "--clock-scale", "0.1"}, ptsname(master), &input);
  ASSERT_GT(pid, 0);
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Until a status line is drawn and something follows it.
  auto followed = [&seen] {
    size_t at = seen.find("\r\033[K[sim] ");
    return at != std::string::npos && seen.find_first_of("\r\n", at + 2) != std::string::npos;
  };
  while (std::chrono::steady_clock::now() < end && !followed()) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  // Past the start-up phase (a stop during it ends the program without its clean shutdown),
  // and the terminal read to the program's end, as a terminal would be.
  auto past = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < past) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<size_t>(n));
  }
  close(input);
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    if (read(master, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(master);
  const size_t draw = seen.find("\r\033[K[sim] ");
  ASSERT_NE(draw, std::string::npos) << seen.substr(seen.size() > 2000 ? seen.size() - 2000 : 0);
  // The status line has no line end of its own: what follows it begins by clearing it.
  const size_t next = seen.find_first_of("\r\n", draw + 2);
  ASSERT_NE(next, std::string::npos);
  EXPECT_EQ(seen.compare(next, 4, "\r\033[K"), 0) << seen.substr(draw, 400);

  // Off a terminal: 5 s of board time between two lines, or what --status-every gives.
  struct Case {
    std::vector<std::string> options;
    int lines;  // at least this many status lines in 20 board seconds
    int most;   // and at most this many
  };
  const Case cases[] = {{{}, 1, 8}, {{"--status-every", "1"}, 12, 40}};
  for (const Case& k : cases) {
    TempBoardRoot board;
    const std::string err = board.path() + "/run.err";
    std::vector<std::string> argv = {VEXMOR_SIM_BIN, "--root", board.path(), "--clock-scale", "0.1"};
    argv.insert(argv.end(), k.options.begin(), k.options.end());
    int in = -1;
    pid_t sim = Spawn(argv, err, &in);
    ASSERT_GT(sim, 0);
    ASSERT_TRUE(WaitForText(err, "[sim] ", 60)) << Slurp(err);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // 20 board seconds
    close(in);
    kill(sim, SIGTERM);
    waitpid(sim, &status, 0);
    int lines = 0;
    for (const std::string& line : SplitLines(Slurp(err))) lines += line.rfind("[sim] ", 0) == 0 ? 1 : 0;
    EXPECT_GE(lines, k.lines) << k.options.size();
    EXPECT_LE(lines, k.most) << k.options.size();
  }
}

}  // namespace
