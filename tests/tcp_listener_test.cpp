// The servers' listening socket: the port it gets and its flags, the step that failed with its
// error, and what the remote port and the control port log when they cannot listen.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/tcp_listener.h"
#include "remote/ampctl_server.h"
#include "remote/ws_server.h"
#include "test_support.h"

namespace {

TEST(TcpListener, ListensOnThePortItReportsWithTheAskedFlags) {
  for (bool nonBlocking : {false, true}) {
    TcpListener l = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 4, nonBlocking);
    ASSERT_GE(l.fd, 0) << l.error;
    EXPECT_EQ(l.failed, ListenFailure::None);
    EXPECT_GT(l.port, 0);
    EXPECT_EQ((fcntl(l.fd, F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
    EXPECT_NE(fcntl(l.fd, F_GETFD) & FD_CLOEXEC, 0);
    int client = ConnectLoopback(l.port);
    EXPECT_GE(client, 0) << "nothing listens on the port it reported";
    if (client >= 0) close(client);
    close(l.fd);
  }
}

TEST(TcpListener, AFailedStepIsNamedWithItsErrorAndLeavesNoSocket) {
  TcpListener taken = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 1, false);
  ASSERT_GE(taken.fd, 0);
  in_addr foreign{};
  inet_pton(AF_INET, "192.0.2.1", &foreign);  // a documentation address that no interface has
  const struct {
    uint32_t address;
    int port;
    int error;
  } cases[] = {
      {htonl(INADDR_LOOPBACK), taken.port, EADDRINUSE},
      {foreign.s_addr, 0, EADDRNOTAVAIL},
  };
  for (const auto& c : cases) {
    int before = dup(0);
    close(before);
    TcpListener l = OpenTcpListener(c.address, c.port, 1, false);
    EXPECT_EQ(l.fd, -1);
    EXPECT_EQ(l.failed, ListenFailure::Bind);
    EXPECT_EQ(l.error, c.error);
    // The failed socket was closed: the next descriptor is the one that was free before.
    int after = dup(0);
    EXPECT_EQ(after, before);
    close(after);
  }
  close(taken.fd);
}

// The remote port and the control port on a port that is taken: each logs its own words and
// goes on without listening.
TEST(TcpListener, ServersThatCannotListenSaySoAndStayClosed) {
  TcpListener taken = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, 1, false);
  ASSERT_GE(taken.fd, 0);
  TempBoardRoot root;
  TestWorks w;
  pthread_mutex_t sendLock = PTHREAD_MUTEX_INITIALIZER;
  SetBoardClockScale(0.02);
  LogOpen(true);
  testing::internal::CaptureStderr();
  w->TcpPort = taken.port;
  w->wsockMutex = &sendLock;
  w->running = 1;
  std::thread server([&] { Wsocket(w.get()); });
  server.join();  // ends by itself
  SetAmpctlListen(taken.port, "127.0.0.1");
  StartAmpctlServer(w.get());
  StopAmpctlServer();
  SetAmpctlListen(0, "not-an-address");
  StartAmpctlServer(w.get());
  StopAmpctlServer();
  SetAmpctlListen(-1, nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  SetBoardClockScale(1.0);
  close(taken.fd);
  EXPECT_EQ(w->wsockListenPort.load(), 0);
  EXPECT_EQ(AmpctlListenPort(), 0);
  EXPECT_NE(log.find("Binding error " + std::to_string(EADDRINUSE)), std::string::npos) << log;
  EXPECT_NE(log.find("Control port: cannot listen on 127.0.0.1:" + std::to_string(taken.port) + ", error " +
                     std::to_string(EADDRINUSE) + " (Address already in use); the port stays closed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Control port: not-an-address is not an IPv4 address; the port stays closed"), std::string::npos)
      << log;
}

}  // namespace
