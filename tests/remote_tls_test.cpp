// TLS on the remote port, in this process's server thread: TLS and plain clients on one port, Python's ssl module and openssl s_client as independent peers, the versions offered, broken and stalled handshakes, the certificate kept across a restart, a user's own one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/board_clock.h"
#include "platform/tls_identity.h"
#include "record/works.h"
#include "remote/http_static.h"
#include "remote/ws_server.h"
#include "remote_client.h"
#include "std_regex.h"
#include "test_support.h"

namespace {

constexpr const char* kPassphrase = "Atest12";
constexpr const char* kRfcKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string Peer(const std::string& arguments) {
  int status = -1;
  std::string out = RunCommand("timeout 60 /usr/bin/python3 " + std::string(VEXMOR_SOURCE_DIR) +
                                   "/tests/remote/tls_peer.py " + arguments + " 2>&1",
                               &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// The value of a JSON field as text (a string without its quotes, or a number, true, false).
std::string Field(const std::string& json, const std::string& name) {
  std::smatch m;
  if (std::regex_search(json, m, std::regex("\"" + name + "\": (\"([^\"]*)\"|[^,}]+)")))
    return m[2].matched ? m[2].str() : m[1].str();
  return "";
}

std::string Fingerprint() {
  char text[100];
  TlsFingerprint(text, sizeof text);
  return text;
}

class RemoteTls : public ::testing::Test {
 protected:
  void Start(double clockScale = 0.05) {
    SetBoardClockScale(clockScale);
    port_ = StartServerThread(w.get(), kPassphrase, &mutex_, &server_);
    ASSERT_NE(port_, 0);
  }
  void Stop() {
    w->running = 0;
    if (server_.joinable()) server_.join();
  }
  void TearDown() override {
    Stop();
    SetBoardClockScale(1.0);
  }
  // Through the handshake (plain or TLS) and the passphrase, until the session is on.
  bool Authorise(RawClient* c, bool tls, const std::string& request = "", const char* from = nullptr) {
    return WaitUntil([&] {
      if (!(tls ? c->ConnectTls(port_, from) : c->Connect(port_, from))) return false;
      if (c->Handshake(request.empty() ? LegacyRequest(kRfcKey, port_) : request).empty()) return false;
      if (!c->SendText(kPassphrase)) return false;
      for (;;) {
        if (w->wsockOnline.load() == 1) return true;
        ServerFrame f;
        if (c->ReadFrame(&f, 10) && f.b0 == 0x88) return false;
        if (c->ended()) return false;
      }
    });
  }
  static bool HeartbeatAnswered(RawClient* c) {
    ServerFrame f;
    return c->SendBinary("HB12345678") && c->ReadFrameOfType("HB", &f, 5000) && f.payload.substr(10) == "12345678";
  }

  TempBoardRoot root_;
  TestWorks w;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  std::thread server_;
  int port_ = 0;
};

TEST_F(RemoteTls, TlsAndPlainClientsShareThePort) {
  Start();
  struct Case {
    const char* name;
    bool tls;
    std::string request;
  };
  const Case cases[] = {
      {"existing client, plain", false, LegacyRequest(kRfcKey, 0)},
      {"existing client's request over TLS", true, LegacyRequest(kRfcKey, 0)},
      {"browser over TLS", true, BrowserRequest(kRfcKey, 0, false)},
      {"browser, plain", false, BrowserRequest(kRfcKey, 0, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client;
    ASSERT_TRUE(Authorise(&client, c.tls, c.request));
    EXPECT_TRUE(HeartbeatAnswered(&client));
    if (c.tls) {
      EXPECT_EQ(client.fingerprint(), Fingerprint());
    }
    client.Close();
    ASSERT_TRUE(WaitUntil([this] { return w->wsockSession.load() == 0; }));
  }
}

TEST_F(RemoteTls, PythonsSslClientLogsInOverWssAndFetchesThePage) {
  Start();
  std::string wss = Peer("wss " + std::to_string(port_) + " " + kPassphrase);
  EXPECT_EQ(Field(wss, "heartbeats"), "3") << wss;
  EXPECT_EQ(Field(wss, "version"), "TLSv1.3") << wss;
  EXPECT_EQ(Field(wss, "fingerprint"), Fingerprint()) << wss;
  ASSERT_TRUE(WaitUntil([this] { return w->wsockSession.load() == 0; }));

  ASSERT_EQ(system(("mkdir -p " + root_.Real(kClientDirectory)).c_str()), 0);
  root_.WriteFile("/opt/Vexmor/www/index.html", "<!doctype html><title>x</title>");
  std::string page = Peer("https " + std::to_string(port_) + " /index.html");
  EXPECT_EQ(Field(page, "status"), "200") << page;
  EXPECT_EQ(Field(page, "length"), "31") << page;
  // The same policy as over plain http.
  RawClient plain;
  ASSERT_TRUE(plain.Connect(port_));
  std::string head = plain.Handshake("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(head, m, std::regex("Content-Security-Policy: ([^\r]*)"))) << head;
  EXPECT_EQ(Field(page, "csp"), m[1].str());
  EXPECT_EQ(Field(Peer("https " + std::to_string(port_) + " /../setup.txt"), "status"), "404");
}

// openssl s_client offers one version at a time (the old ones at the lowest security level, so
// that it offers them at all): only TLS 1.2 and 1.3 are taken.
TEST_F(RemoteTls, OnlyTls12And13AreTaken) {
  Start();
  struct Case {
    const char* option;
    bool taken;
  };
  const Case cases[] = {{"-tls1", false}, {"-tls1_1", false}, {"-tls1_2", true}, {"-tls1_3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    int status = -1;
    std::string out = RunCommand("timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) + " " +
                                     c.option + " -cipher DEFAULT@SECLEVEL=0 </dev/null 2>&1",
                                 &status);
    std::smatch m;
    bool taken = std::regex_search(out, m, std::regex("New, (TLSv1\\.[23]), Cipher is"));
    EXPECT_EQ(taken, c.taken) << out;
    if (!c.taken) {
      EXPECT_NE(out.find("alert protocol version"), std::string::npos) << out;
    }
  }
}

// A TLS record followed by bytes that are no handshake ends that connection at once; a session
// on the port goes on.
TEST_F(RemoteTls, GarbageAfterATlsRecordEndsThatConnectionOnly) {
  Start();
  RawClient owner;
  ASSERT_TRUE(Authorise(&owner, true));
  for (int i = 0; i < 3; ++i) {
    std::string out = Peer("garbage " + std::to_string(port_));
    EXPECT_EQ(Field(out, "ended"), "true") << out;
  }
  EXPECT_TRUE(HeartbeatAnswered(&owner));
  EXPECT_EQ(w->wsockOnline.load(), 1u);
}

// A TLS client that stops in the middle of its ClientHello is dropped at the deadline of a
// connection that has not logged in, while the owner's session goes on.
TEST_F(RemoteTls, AStalledHandshakeIsDroppedAtTheLoginDeadline) {
  Start(0.2);
  RawClient owner;
  ASSERT_TRUE(Authorise(&owner, true));
  std::string out;
  std::atomic<bool> done{false};
  std::thread stalled([&] {
    out = Peer("stall " + std::to_string(port_) + " 100");
    done = true;
  });
  int answered = 0;
  while (!done.load()) answered += HeartbeatAnswered(&owner) ? 1 : 0;
  stalled.join();
  EXPECT_EQ(Field(out, "ended"), "true") << out;
  // The deadline is 5 board seconds: 1 s of real time at this scale, never much less.
  EXPECT_GE(std::stod(Field(out, "seconds")), 0.9) << out;
  EXPECT_GT(answered, 0);
  EXPECT_TRUE(HeartbeatAnswered(&owner));
}

// Connections stalled before or in their TLS handshake count against the connections one
// address may hold: one more from that address is closed at once, another address is served.
TEST_F(RemoteTls, StalledHandshakesCountAgainstTheAddressLimit) {
  Start(2.0);
  RawClient stalled[kMaxConnectionsPerAddress];
  for (RawClient& c : stalled) {
    ASSERT_TRUE(c.Connect(port_, "127.0.0.2"));
    ASSERT_TRUE(c.SendRaw("\x16\x03\x01"));
  }
  ASSERT_TRUE(WaitUntil([&] {
    RawClient extra;
    return extra.Connect(port_, "127.0.0.2") && extra.WaitEnd(2000);
  }, 20000));
  RawClient other;
  EXPECT_TRUE(Authorise(&other, true, "", "127.0.0.3"));
  EXPECT_TRUE(HeartbeatAnswered(&other));
  for (RawClient& c : stalled) EXPECT_FALSE(c.ended());
}

TEST_F(RemoteTls, TheCertificateIsKeptAcrossARestartWithItsKeyTheOwnersOnly) {
  Start();
  const std::string first = Fingerprint();
  ASSERT_EQ(first.size(), 95u);
  RawClient c;
  ASSERT_TRUE(c.ConnectTls(port_));
  EXPECT_EQ(c.fingerprint(), first);
  c.Close();
  struct stat key{}, certificate{};
  ASSERT_EQ(stat(root_.Real(kTlsKeyPath).c_str(), &key), 0);
  ASSERT_EQ(stat(root_.Real(kTlsCertificatePath).c_str(), &certificate), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(certificate.st_mode & 0777, 0644u);
  int status = -1;
  std::string text = RunCommand("openssl x509 -noout -text -fingerprint -sha256 -in " + root_.Real(kTlsCertificatePath), &status);
  EXPECT_NE(text.find("sha256 Fingerprint=" + first), std::string::npos) << text;
  EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:localhost"), std::string::npos) << text;
  EXPECT_NE(text.find("IP Address:127.0.0.1"), std::string::npos) << text;
  const std::string keyText = root_.ReadFile(kTlsKeyPath);

  Stop();
  EXPECT_EQ(Fingerprint(), "");
  w->running = 1;
  Start();
  EXPECT_EQ(Fingerprint(), first);
  ASSERT_TRUE(c.ConnectTls(port_));
  EXPECT_EQ(c.fingerprint(), first);
  EXPECT_EQ(root_.ReadFile(kTlsKeyPath), keyText);
}

// A certificate and key of the user's own are served as they are; a key that is not the
// certificate's leaves the port plain and both files as they were.
TEST_F(RemoteTls, AUsersOwnCertificateIsServedAndNeverReplaced) {
  int status = -1;
  RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=own -keyout " + root_.Real(kTlsKeyPath) +
                 " -out " + root_.Real(kTlsCertificatePath) + " 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  std::string own = RunCommand("openssl x509 -noout -fingerprint -sha256 -in " + root_.Real(kTlsCertificatePath), &status);
  Start();
  RawClient c;
  ASSERT_TRUE(c.ConnectTls(port_));
  EXPECT_NE(own.find(c.fingerprint()), std::string::npos) << own;
  EXPECT_EQ(Fingerprint(), c.fingerprint());
  c.Close();
  Stop();

  RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + root_.Real(kTlsKeyPath), &status);
  ASSERT_EQ(status, 0);
  const std::string certificate = root_.ReadFile(kTlsCertificatePath), key = root_.ReadFile(kTlsKeyPath);
  w->running = 1;
  Start();
  EXPECT_EQ(Fingerprint(), "");
  EXPECT_FALSE(c.ConnectTls(port_));
  c.Close();
  RawClient plain;
  EXPECT_TRUE(Authorise(&plain, false));
  EXPECT_EQ(root_.ReadFile(kTlsCertificatePath), certificate);
  EXPECT_EQ(root_.ReadFile(kTlsKeyPath), key);
}

}  // namespace
