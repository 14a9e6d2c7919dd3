// A raw-socket remote client for the tests: the existing client's dialect (its seven request lines, unmasked binary frames, masked text frames) and what a browser sends.
#include "remote_client.h"

#include "record/works.h"
#include "remote/ws_server.h"
#include "std_regex.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Header names here are in one fixed case and the Connection value is a list with Upgrade in
// second place, so a server that compared the whole value with "Upgrade" would turn this client
// away. The last empty line ends the request; without it the server would go on waiting for
// headers.
std::string LegacyRequest(const std::string& key, int port) {
  return "GET / HTTP/1.1\r\n"
         "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: chat\r\n"
         "Sec-WebSocket-Key: " + key + "\r\n"
         "Connection: keep-alive, Upgrade\r\n"
         "Upgrade: websocket\r\n"
         "\r\n";
}

// Two header names are in lower case and the others are not, which exercises the rule that HTTP
// header names match in any case. The extension offer is only an offer: ReadFrameBytes has no
// decompression, so frames must come back uncompressed to be readable here.
std::string BrowserRequest(const std::string& key, int port, bool withProtocol) {
  std::string r = "GET / HTTP/1.1\r\n"
                  "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
                  "Connection: Upgrade\r\n"
                  "Pragma: no-cache\r\n"
                  "Cache-Control: no-cache\r\n"
                  "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n"
                  "upgrade: websocket\r\n"
                  "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n"
                  "sec-websocket-version: 13\r\n"
                  "Accept-Encoding: gzip, deflate, br\r\n"
                  "Accept-Language: en-US,en;q=0.9\r\n"
                  "Sec-WebSocket-Key: " + key + "\r\n"
                  "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n";
  // The protocol line is optional because a browser sends it only when the page's script asks for
  // a subprotocol.
  if (withProtocol) r += "Sec-WebSocket-Protocol: chat\r\n";
  return r + "\r\n";
}

// Builds one whole frame in memory. Masked text "HB" with b0 0x81 becomes 81 82 37 FA 21 3D 7F B8:
// 0x82 is the mask bit plus length 2, then come the four key bytes, then 0x48^0x37 and 0x42^0xFA.
// The fixed key makes the same payload give the same bytes each time.
std::string ClientFrameBytes(uint8_t b0, const std::string& payload, bool masked) {
  std::string out(1, static_cast<char>(b0));
  uint8_t maskBit = masked ? 0x80 : 0;
  size_t n = payload.size();
  // The shortest length form that fits is used, high byte first: 125 stays in the header byte, 126
  // becomes 126, 00, 7E, and 65536 becomes 127 followed by 00 00 00 00 00 01 00 00.
  if (n <= 125) {
    out += static_cast<char>(maskBit | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(maskBit | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xFF);
  }
  if (!masked) return out + payload;
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  out.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(static_cast<uint8_t>(payload[i]) ^ key[i % 4]);
  return out;
}

RawClient::~RawClient() { Close(); }

// Can be called again on a used client: the old connection is closed first, and its end mark and
// unread bytes are dropped so that they can't be taken for the new server's data.
bool RawClient::Connect(int port, const char* from) {
  Close();
  ended_ = false;
  pending_.clear();
  fd_ = ConnectLoopback(port, from);
  if (fd_ < 0) return false;
  // Small frames leave at once instead of being held back until earlier data is acknowledged.
  int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

// On a failure after the TCP connect, the socket and TLS objects stay in the members and are
// released by the next Close, Connect or the destructor.
bool RawClient::ConnectTls(int port, const char* from, int timeoutMs) {
  if (!Connect(port, from)) return false;
  tlsContext_ = SSL_CTX_new(TLS_client_method());
  if (tlsContext_ == nullptr) return false;
  SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_NONE, nullptr);
  tls_ = SSL_new(tlsContext_);
  if (tls_ == nullptr || SSL_set_fd(tls_, fd_) != 1) return false;
  SSL_set_tlsext_host_name(tls_, "localhost");
  // The socket blocks, so a silent server would hang SSL_connect; this limit bounds each single
  // read of the handshake, not the handshake as a whole. 1500 ms becomes 1 s and 500000 us.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool ok = SSL_connect(tls_) == 1;
  // A zero time means no limit: from here on Receive does the waiting with poll.
  timeval none{};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  ERR_clear_error();
  if (!ok) return false;
  // This call hands over a reference of its own, which X509_free gives back; X509_free accepts
  // null too.
  X509* cert = SSL_get1_peer_certificate(tls_);
  unsigned char digest[32];
  unsigned int length = 0;
  fingerprint_.clear();
  if (cert != nullptr && X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
    // Four bytes hold a colon, two hex digits and the terminator; the 32 digest bytes give a text
    // of 95 characters.
    char part[4];
    for (unsigned int i = 0; i < length; ++i) {
      snprintf(part, sizeof part, i == 0 ? "%02X" : ":%02X", digest[i]);
      fingerprint_ += part;
    }
  }
  X509_free(cert);
  return true;
}

// Safe to repeat, since each handle is reset once released. SSL_free doesn't send a TLS close
// message and leaves the socket open, so the descriptor is closed separately and the server sees
// just the TCP connection end.
void RawClient::Close() {
  if (tls_ != nullptr) SSL_free(tls_);
  tls_ = nullptr;
  if (tlsContext_ != nullptr) SSL_CTX_free(tlsContext_);
  tlsContext_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

ssize_t RawClient::Transmit(const char* data, size_t n) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the whole test program.
  if (tls_ == nullptr) return send(fd_, data, n, MSG_NOSIGNAL);
  size_t put = 0;
  int r = SSL_write_ex(tls_, data, n, &put);
  ERR_clear_error();
  return r == 1 ? static_cast<ssize_t>(put) : -1;
}

ssize_t RawClient::Receive(char* dst, size_t n, int timeoutMs) {
  // TLS may already hold decrypted bytes from an earlier record while the socket itself has
  // nothing left, so polling then would wait for data that is already here. A failed poll is
  // reported as a time-out too, which leaves the decision to the caller's own deadline.
  if (tls_ == nullptr || SSL_pending(tls_) == 0) {
    pollfd p{fd_, POLLIN, 0};
    if (timeoutMs <= 0 || poll(&p, 1, timeoutMs) <= 0) {
      errno = EAGAIN;
      return -1;
    }
  }
  if (tls_ == nullptr) return recv(fd_, dst, n, 0);
  size_t got = 0;
  int r = SSL_read_ex(tls_, dst, n, &got);
  if (r == 1) return static_cast<ssize_t>(got);
  int e = SSL_get_error(tls_, r);
  ERR_clear_error();
  if (e == SSL_ERROR_WANT_READ) {
    errno = EAGAIN;
    return -1;
  }
  return 0;  // the close, a reset or a broken record: the end of the connection
}

// One write may take just part of the bytes, so it goes on from the first unsent one. An empty
// string succeeds without touching the socket.
bool RawClient::SendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = Transmit(bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RawClient::Handshake(const std::string& request, int timeoutMs) {
  if (!SendRaw(request)) return "";
  std::string answer;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The whole answer is searched after each read because the empty line can be split between two
  // reads.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return "";
    char buf[512];
    ssize_t n = Receive(buf, sizeof buf, left);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) {
      ended_ = true;
      return "";
    }
    answer.append(buf, static_cast<size_t>(n));
  }
  // A read may run past the headers into the server's first frames; those bytes go to pending_,
  // where ReadExact takes them before it reads the connection.
  size_t cut = answer.find("\r\n\r\n") + 4;
  pending_ = answer.substr(cut);
  return answer.substr(0, cut);
}

bool RawClient::SendText(const std::string& text) { return SendRaw(ClientFrameBytes(0x81, text, true)); }

bool RawClient::SendBinary(const std::string& typeAndBody, bool masked) {
  return SendRaw(ClientFrameBytes(0x82, typeAndBody, masked));
}

// Takes pending_ first, so a request it can fill succeeds even with no time left. It never asks
// the transport for more than the missing bytes, so nothing of the next frame is read early. All
// bytes taken are noted in consumed_ for ReadFrame to put back.
bool RawClient::ReadExact(void* dst, size_t n, int timeoutMs) {
  auto* out = static_cast<char*>(dst);
  size_t got = 0;
  size_t fromPending = std::min(n, pending_.size());
  memcpy(out, pending_.data(), fromPending);
  pending_.erase(0, fromPending);
  got = fromPending;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got < n) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    ssize_t r = -1;
    if (left > 0) {
      r = Receive(out + got, n - got, left);
    } else {
      errno = EAGAIN;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      if (left > 0 && std::chrono::steady_clock::now() < end) continue;
      consumed_.append(out, got);  // kept for the next read: a time-out loses no byte
      return false;
    }
    if (r <= 0) {
      ended_ = true;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  consumed_.append(out, n);
  return true;
}

bool RawClient::ReadFrame(ServerFrame* frame, int timeoutMs) {
  consumed_.clear();
  if (ReadFrameBytes(frame, timeoutMs)) return true;
  // A frame not whole within the time: its bytes go back, so that the next read starts at it.
  pending_.insert(0, consumed_);
  return false;
}

bool RawClient::ReadFrameBytes(ServerFrame* frame, int timeoutMs) {
  uint8_t head[2];
  if (!ReadExact(head, 2, timeoutMs)) return false;
  // The top bit is the mask flag and is left out of the length; no key is read, as servers send
  // their frames unmasked.
  uint64_t length = head[1] & 0x7F;
  if (length == 126) {
    uint8_t ext[2];
    if (!ReadExact(ext, 2, timeoutMs)) return false;
    length = (uint64_t{ext[0]} << 8) | ext[1];
  } else if (length == 127) {
    uint8_t ext[8];
    if (!ReadExact(ext, 8, timeoutMs)) return false;
    length = 0;
    for (uint8_t b : ext) length = (length << 8) | b;
  }
  frame->b0 = head[0];
  // Kept beside the payload so that a test can check which length form the server chose, which the
  // payload size alone doesn't show.
  frame->lengthCode = head[1] & 0x7F;
  frame->payload.assign(static_cast<size_t>(length), '\0');
  return length == 0 || ReadExact(frame->payload.data(), static_cast<size_t>(length), timeoutMs);
}

// One deadline covers all the frames read. Frames of other types, text and control frames
// included, are dropped for good. 0x82 is an unfragmented binary frame.
bool RawClient::ReadFrameOfType(const std::string& type, ServerFrame* frame, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !ReadFrame(frame, left)) return false;
    if (frame->b0 == 0x82 && frame->payload.compare(0, type.size(), type) == 0) return true;
  }
}

// Data still queued has to be read and thrown away, because the end shows only after it. A reset
// counts as an end as well.
bool RawClient::WaitEnd(int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (!ended_) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    ssize_t n = Receive(buf, sizeof buf, left);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) ended_ = true;
  }
  return true;
}

// The record is filled in before the thread starts, since Wsocket works from it. Even when 0 is
// returned the thread has been started, so the caller must clear running and join it in either
// case.
int StartServerThread(Works* w, const char* passphrase, pthread_mutex_t* sendLock, std::thread* thread) {
  snprintf(w->Passphrase, sizeof w->Passphrase, "%s", passphrase);
  // Port 0 lets the system pick a free one, so the real number is known only from wsockListenPort.
  w->TcpPort = 0;
  w->wsockMutex = sendLock;
  w->running = 1;
  *thread = std::thread([w] { Wsocket(w); });
  if (!WaitUntil([w] { return w->wsockListenPort.load() != 0; }, 10000)) return 0;
  return w->wsockListenPort.load();
}

bool SimStatusTexts::Open(SimProgram* sim) {
  if (!sim->Shows("Listening on port ", 60)) return false;
  std::smatch m;
  std::string log = sim->Log();
  if (!std::regex_search(log, m, std::regex("passphrase +(\\S+)"))) return false;
  // Copied out before the next search overwrites m.
  std::string passphrase = m[1];
  if (!std::regex_search(log, m, std::regex("Listening on port (\\d+)"))) return false;
  int port = std::stoi(m[1]);
  // The passphrase goes out as the first text frame after the handshake.
  return client_.Connect(port) && !client_.Handshake(LegacyRequest("dGhlIHNhbXBsZSBub25jZQ==", port), 20000).empty() &&
         client_.SendText(passphrase);
}

// Gives up after 5 s without an "ST" frame. last keeps the latest text even when none was wanted,
// so a failing test can show it.
bool SimStatusTexts::WaitFor(const std::function<bool(const std::string&)>& wanted, std::string* last) {
  for (int frames = 0; frames < 2000; ++frames) {
    // The heartbeat is paced by frames received, not by time: one before the first read, then one
    // for every 20 status frames.
    if (frames % 20 == 0) client_.SendBinary("HB00000000");
    ServerFrame f;
    if (!client_.ReadFrameOfType("ST", &f, 5000)) return false;
    *last = f.payload.substr(2);
    if (wanted(*last)) return true;
  }
  return false;
}
