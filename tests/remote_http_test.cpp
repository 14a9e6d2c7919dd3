// The remote port's plain HTTP answers: request targets normalised to names inside the client directory, content types, and the server thread answering raw-socket page requests with the files, 404 or a closed connection, never with a file outside the directory.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "record/works.h"
#include "platform/board_clock.h"
#include "remote/http_static.h"
#include "remote/ws_server.h"
#include "remote_client.h"
#include "test_support.h"

namespace {

TEST(StaticFileName, TargetsAndTheNamesTheyAskFor) {
  struct Case {
    const char* target;
    const char* name;  // nullptr: refused
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/?passphrase=x", "index.html"},
      {"/#top", "index.html"},
      {"/index.html", "index.html"},
      {"/js/link.js", "js/link.js"},
      {"/style.css?v=3", "style.css"},
      {"/a%2Db.js", "a-b.js"},
      {"/..", nullptr},
      {"/../opt/set/setup.txt", nullptr},
      {"/js/../../secret", nullptr},
      {"/%2e%2e/secret", nullptr},
      {"/%2E%2E%2Fsecret", nullptr},
      {"/js/%2e%2e/%2e%2e/secret", nullptr},
      {"/%252e%252e/secret", nullptr},  // decoded once: "%2e%2e" is no name
      {"/.hidden", nullptr},
      {"/./index.html", nullptr},
      {"//etc/passwd", nullptr},
      {"/js//link.js", nullptr},
      {"/js/", nullptr},
      {"etc/passwd", nullptr},
      {"", nullptr},
      {"http://host/index.html", nullptr},
      {"/..\\secret", nullptr},
      {"/js\\link.js", nullptr},
      {"/index.html%00.png", nullptr},
      {"/a%0a", nullptr},
      {"/a b", nullptr},
      {"/%", nullptr},
      {"/%4", nullptr},
      {"/%zz", nullptr},
      {"/~root", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string name = "unchanged";
    bool ok = StaticFileName(c.target, &name);
    EXPECT_EQ(ok, c.name != nullptr);
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name);
    }
  }
  std::string name;
  EXPECT_FALSE(StaticFileName(("/" + std::string(250, 'a')).c_str(), &name)) << "over-long name";
}

TEST(StaticContentType, ByExtension) {
  EXPECT_STREQ(StaticContentType("index.html"), "text/html; charset=utf-8");
  EXPECT_STREQ(StaticContentType("style.css"), "text/css; charset=utf-8");
  EXPECT_STREQ(StaticContentType("js/link.js"), "text/javascript; charset=utf-8");
  EXPECT_STREQ(StaticContentType("docs/shot.png"), "image/png");
  EXPECT_STREQ(StaticContentType("icon.svg"), "image/svg+xml");
  EXPECT_STREQ(StaticContentType("html"), "application/octet-stream");
  EXPECT_STREQ(StaticContentType("run.sh"), "application/octet-stream");
}

// The secret text of a file outside the client directory; no answer may carry it.
constexpr const char* kSecret = "secret-of-the-board-7d1f";

// The server thread on an ephemeral port of a board root whose client directory holds a page,
// a script, a link leading out, a directory and an over-sized file; beside it lies a secret.
class RemoteHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockScale(0.05);
    for (const char* dir : {"/opt/Vexmor", "/opt/Vexmor/www", "/opt/Vexmor/www/js", "/opt/Vexmor/www-other"})
      mkdir(root_.Real(dir).c_str(), 0755);
    root_.WriteFile("/opt/secret.txt", kSecret);
    root_.WriteFile("/opt/Vexmor/www-other/x.txt", kSecret);
    root_.WriteFile("/opt/Vexmor/www/index.html", "<!doctype html><title>client</title>");
    root_.WriteFile("/opt/Vexmor/www/js/link.js", "export const x = 1;\n");
    root_.WriteFile("/opt/Vexmor/www/big.js", std::string(kStaticFileMax + 1, 'b'));
    mkdir(root_.Real("/opt/Vexmor/www/empty").c_str(), 0755);
    symlink(root_.Real("/opt/secret.txt").c_str(), root_.Real("/opt/Vexmor/www/out.txt").c_str());
    symlink("../../secret.txt", root_.Real("/opt/Vexmor/www/js/up.txt").c_str());
    symlink(root_.Real("/opt").c_str(), root_.Real("/opt/Vexmor/www/opt").c_str());
    port_ = StartServerThread(w.get(), "Atest12", &mutex_, &server_);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    w->running = 0;
    if (server_.joinable()) server_.join();
    SetBoardClockScale(1.0);
  }
  // Sends the request and reads until the server closes the connection (or timeoutMs passes).
  std::string Exchange(const std::string& request, int timeoutMs = 10000, bool* closed = nullptr) {
    RawClient c;
    EXPECT_TRUE(c.Connect(port_));
    c.SendRaw(request);
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{c.fd(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[65536];
      ssize_t n = recv(c.fd(), buf, sizeof buf, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    if (closed != nullptr) *closed = ended;
    return got;
  }
  static std::string Get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n";
  }

  TempBoardRoot root_;
  TestWorks w;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  std::thread server_;
  int port_ = 0;
};

TEST_F(RemoteHttp, ServesTheClientFilesAndNothingElse) {
  struct Case {
    std::string target;
    int status;
    const char* type;  // for 200
    const char* body;  // for 200
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html><title>client</title>"},
      {"/index.html?x=1", 200, "text/html; charset=utf-8", "<!doctype html><title>client</title>"},
      {"/js/link.js", 200, "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"/missing.js", 404, nullptr, nullptr},
      {"/empty", 404, nullptr, nullptr},
      {"/js", 404, nullptr, nullptr},
      {"/big.js", 404, nullptr, nullptr},
      {"/out.txt", 404, nullptr, nullptr},
      {"/js/up.txt", 404, nullptr, nullptr},
      {"/opt/secret.txt", 404, nullptr, nullptr},
      {"/../secret.txt", 404, nullptr, nullptr},
      {"/../../secret.txt", 404, nullptr, nullptr},
      {"/%2e%2e/%2e%2e/secret.txt", 404, nullptr, nullptr},
      {"/js/%2E%2E/%2e%2e/%2e%2e/secret.txt", 404, nullptr, nullptr},
      {"/..%2f..%2fsecret.txt", 404, nullptr, nullptr},
      {"/..\\..\\secret.txt", 404, nullptr, nullptr},
      {"/" + root_.Real("/opt/secret.txt"), 404, nullptr, nullptr},
      {root_.Real("/opt/secret.txt"), 404, nullptr, nullptr},
      {"/%00", 404, nullptr, nullptr},
      {"../www-other/x.txt", 404, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string answer = Exchange(Get(c.target));
    EXPECT_EQ(answer.find(kSecret), std::string::npos) << answer;
    if (c.status == 200) {
      std::string body = c.body;
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
      EXPECT_NE(answer.find("\r\nContent-Type: " + std::string(c.type) + "\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
      EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
      EXPECT_NE(answer.find("\r\nContent-Security-Policy: default-src 'self'; "), std::string::npos) << answer;
      EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), body);
    } else {
      EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
      EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "Not found\n");
    }
  }
  // Other methods and broken request lines: 404 too, and the server still serves the page.
  for (const std::string& request :
       {std::string("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"), std::string("GET /\r\n\r\n"),
        std::string("GET  / HTTP/1.1\r\n\r\n"), std::string("\r\n")}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(Exchange(request).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  }
  EXPECT_EQ(Exchange(Get("/")).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(RemoteHttp, OverLongAndSlowRequestsGet404OrAClosedConnection) {
  // A request line longer than a line piece: its target is never read; the request ends as a
  // plain one and gets 404.
  std::string longLine = Get("/" + std::string(3000, 'a') + "/../../secret.txt");
  std::string answer = Exchange(longLine);
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
  // Endless header lines: the connection is dropped without an answer.
  bool closed = false;
  std::string flood = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 100; ++i) flood += "X-Filler: " + std::string(500, 'f') + "\r\n";
  EXPECT_EQ(Exchange(flood + "\r\n", 20000, &closed), "");
  EXPECT_TRUE(closed);
  // A sender that stops half-way through its request is cut by the read time-out (12 s of a
  // clock running 20 times faster), without an answer.
  EXPECT_EQ(Exchange("GET /index.html HTTP/1.1\r\nHost: a\r\n", 20000, &closed), "");
  EXPECT_TRUE(closed);
  // And the server serves the page afterwards.
  EXPECT_EQ(Exchange(Get("/")).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(RemoteHttp, WebSocketRequestsStillGetTheirHandshake) {
  RawClient c;
  ASSERT_TRUE(c.Connect(port_));
  std::string answer = c.Handshake(BrowserRequest("dGhlIHNhbXBsZSBub25jZQ==", port_, false), 10000);
  EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
  ASSERT_TRUE(c.SendText("Atest12"));
  EXPECT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }));
}

}  // namespace
