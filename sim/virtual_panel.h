// The simulated board's virtual front panel: a web page on 127.0.0.1 that shows the live LCD and works its six keys.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}
class PanelButtonsSim;
struct Works;

// Below this many real milliseconds a click of the page is a press, from it on a hold of the
// length the mouse was held.
constexpr int kPanelLongClickMs = 500;

// Serves, on 127.0.0.1 only:
//   GET  /                 the page: the LCD and the six keys under it
//   GET  /screen.png       what the panel shows now (the screen frame), as a PNG picture
//   POST /key/K/press      a short press of key K (1..6), as the console's "press K"
//   POST /key/K/hold?ms=M  key K held for the board time of M real milliseconds (at most 60 s)
// A key request must carry the header "X-Vexmor-Panel: 1", which a page of another site cannot
// send without asking first; nothing else is served (404). Only the key's digit and the number
// of milliseconds are taken from a request, each checked.
class VirtualPanel {
 public:
  VirtualPanel(Works* works, PanelButtonsSim* buttons);
  ~VirtualPanel();  // Stop()
  VirtualPanel(const VirtualPanel&) = delete;
  VirtualPanel& operator=(const VirtualPanel&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and starts serving; false, logged, when the port
  // cannot be had.
  bool Start(int port);
  // Stops serving and ends the server's threads.
  void Stop();
  // The port served on (0 before Start).
  int Port() const { return port_; }

  // The PNG of the screen frame now, encoded again only when the frame has changed since the
  // last call; false when the panel has no screen yet.
  bool ScreenPng(std::vector<uint8_t>* png);

 private:
  void Serve();

  Works* const works_;
  PanelButtonsSim* const buttons_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex doneMutex_;
  std::condition_variable doneCv_;
  bool serving_ = false;
  // The last frame copied and its picture, under frameMutex_.
  std::mutex frameMutex_;
  std::vector<uint8_t> lastFrame_;
  std::vector<uint8_t> lastPng_;
};

// The page, as it is compiled into the program.
const std::string& VirtualPanelPage();
