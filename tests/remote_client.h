// A raw-socket remote client for the tests: the existing client's dialect (its seven request lines, unmasked binary frames, masked text frames) and what a browser sends.
#pragma once

#include <cstdint>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

struct Works;
class SimProgram;
struct ssl_st;
struct ssl_ctx_st;

// The request of the existing client, line by line, for key and port.
std::string LegacyRequest(const std::string& key, int port);
// A browser's request (Chromium's header set).
std::string BrowserRequest(const std::string& key, int port, bool withProtocol);

// One frame from the server.
struct ServerFrame {
  uint8_t b0 = 0;
  std::string payload;  // for binary frames: the type and the data after it
  int lengthCode = 0;   // the length code of the second header byte: 0..125, 126 or 127
};

class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to 127.0.0.1:port, from the loopback address from when given; false when it cannot.
  bool Connect(int port, const char* from = nullptr);
  // The same, then the TLS handshake (any certificate taken; its SHA-256 fingerprint, "AA:BB:...",
  // kept for fingerprint()); every byte after it goes through TLS.
  bool ConnectTls(int port, const char* from = nullptr, int timeoutMs = 5000);
  const std::string& fingerprint() const { return fingerprint_; }
  int fd() const { return fd_; }
  void Close();

  // Sends bytes as they are; false when the socket refuses them.
  bool SendRaw(const std::string& bytes);
  // Sends a request and reads the answer up to its empty line ("" when none within timeoutMs).
  std::string Handshake(const std::string& request, int timeoutMs = 5000);
  // A text frame (always masked, as the existing client sends it).
  bool SendText(const std::string& text);
  // A binary frame: unmasked (the existing client) or masked with the mask bit set (a browser).
  bool SendBinary(const std::string& typeAndBody, bool masked = false);
  // The next frame from the server; false when none comes within timeoutMs (real time) or the
  // connection ended (ended() tells which).
  bool ReadFrame(ServerFrame* frame, int timeoutMs = 5000);
  // The next binary frame of a type, skipping others; false as ReadFrame.
  bool ReadFrameOfType(const std::string& type, ServerFrame* frame, int timeoutMs = 5000);
  // True once the server has closed the connection (a read saw its end).
  bool ended() const { return ended_; }
  // Waits until the server closes the connection; false when it is still open after timeoutMs.
  bool WaitEnd(int timeoutMs);

 private:
  bool ReadExact(void* dst, size_t n, int timeoutMs);
  // The transport under the frames: the socket, or TLS over it. Receive waits up to timeoutMs
  // (real time) and returns what one read gives: > 0 bytes, 0 at the end, -1 on a time-out or
  // failure (errno EAGAIN for the time-out).
  ssize_t Transmit(const char* data, size_t n);
  ssize_t Receive(char* dst, size_t n, int timeoutMs);
  bool ReadFrameBytes(ServerFrame* frame, int timeoutMs);
  int fd_ = -1;
  ssl_ctx_st* tlsContext_ = nullptr;
  ssl_st* tls_ = nullptr;
  std::string fingerprint_;
  bool ended_ = false;
  std::string pending_;  // bytes read but not yet taken (past the handshake answer, or of a frame cut by a time-out)
  std::string consumed_;  // the bytes the frame being read has taken so far
};

// The frame bytes a client sends: b0, the length (7-bit, 16-bit or 64-bit form), a key when
// masked, the payload masked with it.
std::string ClientFrameBytes(uint8_t b0, const std::string& payload, bool masked);

// The WebSocket server thread of w on a loopback port of the system's choice, with the passphrase
// and the lock that orders what is sent; returns the port it listens on, 0 when it did not
// listen within 10 s. The thread runs while w->running stays 1.
int StartServerThread(Works* w, const char* passphrase, pthread_mutex_t* sendLock, std::thread* thread);

// The simulated board's remote server as a client sees it: the status texts of its "ST" frames,
// read while the heartbeat keeps the connection.
class SimStatusTexts {
 public:
  // Connects with the port and passphrase the board's log names.
  bool Open(SimProgram* sim);
  // Reads status texts until one is wanted; the last one read goes to last. False when none is
  // within 2000 frames or the connection fails.
  bool WaitFor(const std::function<bool(const std::string&)>& wanted, std::string* last);

 private:
  RawClient client_;
};
