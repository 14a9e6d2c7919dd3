// The WebSocket opening handshake: each request line counted for the legacy client and read as a standard header, the accept value (OpenSSL SHA-1, GLib Base64) and the 101 answer.
#include "remote/ws_handshake.h"

#include <cstdio>
#include <cstring>
#include <glib.h>
#include <openssl/evp.h>
#include <strings.h>

#include "platform/log.h"

namespace {

// The request-line prefixes the legacy client sends, counted in this order.
constexpr const char* kRequestHeader[] = {
    "GET ", "Host: ", "Sec-WebSocket-Version: ", "Sec-WebSocket-Protocol: ", "Sec-WebSocket-Key: ",
    "Connection: keep-alive, Upgrade", "Upgrade: websocket",
};
constexpr int kRequestHeaderCount = sizeof kRequestHeader / sizeof kRequestHeader[0];

// A piece of text inside a line, not zero-terminated.
struct Text {
  const char* p;
  size_t n;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Text Trim(Text t) {
  while (t.n > 0 && IsBlank(t.p[0])) ++t.p, --t.n;
  while (t.n > 0 && IsBlank(t.p[t.n - 1])) --t.n;
  return t;
}

bool EqualsNoCase(Text t, const char* word) {
  size_t n = strlen(word);
  return t.n == n && strncasecmp(t.p, word, n) == 0;
}

bool StartsWith(Text t, const char* prefix) {
  size_t n = strlen(prefix);
  return t.n >= n && memcmp(t.p, prefix, n) == 0;
}

bool EqualsExactly(Text t, const char* word) {
  size_t n = strlen(word);
  return t.n == n && memcmp(t.p, word, n) == 0;
}

// True when the comma-separated list holds the token, blanks around it ignored; header values
// such as "Upgrade" compare in any case, protocol names exactly.
bool ListHasToken(Text list, const char* token, bool exactCase = false) {
  while (list.n > 0) {
    const void* comma = memchr(list.p, ',', list.n);
    size_t part = comma != nullptr ? static_cast<size_t>(static_cast<const char*>(comma) - list.p) : list.n;
    Text item = Trim({list.p, part});
    if (exactCase ? EqualsExactly(item, token) : EqualsNoCase(item, token)) return true;
    if (comma == nullptr) break;
    list.p += part + 1;
    list.n -= part + 1;
  }
  return false;
}

// "GET <target> HTTP/1.1": a single space on each side of a target without blanks.
bool IsGetRequestLine(Text line) {
  if (!StartsWith(line, "GET ")) return false;
  Text rest{line.p + 4, line.n - 4};
  const void* space = memchr(rest.p, ' ', rest.n);
  if (space == nullptr || space == rest.p) return false;
  size_t target = static_cast<size_t>(static_cast<const char*>(space) - rest.p);
  for (size_t i = 0; i < target; ++i) {
    if (IsBlank(rest.p[i])) return false;
  }
  Text version{rest.p + target + 1, rest.n - target - 1};
  return version.n == 8 && memcmp(version.p, "HTTP/1.1", 8) == 0;
}

// "GET <target> HTTP/1.0" or "HTTP/1.1", the first line of a plain request: the target is kept.
void TakePlainGet(HandshakeState* state, Text line) {
  if (state->lines != 1 || !StartsWith(line, "GET ")) return;
  Text rest{line.p + 4, line.n - 4};
  const void* space = memchr(rest.p, ' ', rest.n);
  if (space == nullptr || space == rest.p) return;
  size_t target = static_cast<size_t>(static_cast<const char*>(space) - rest.p);
  Text version{rest.p + target + 1, rest.n - target - 1};
  if (version.n != 8 || (memcmp(version.p, "HTTP/1.1", 8) != 0 && memcmp(version.p, "HTTP/1.0", 8) != 0)) return;
  if (target >= sizeof state->target || memchr(rest.p, '\0', target) != nullptr) return;
  memcpy(state->target, rest.p, target);
  state->target[target] = '\0';
  state->httpGet = true;
}

bool IsPrintable(char c) { return c >= ' ' && c <= '~'; }

// A client key is logged only when it is short and printable: it comes from anyone who connects.
void LogKey(const char* key, size_t length) {
  bool printable = length <= kClientKeyLogMax;
  for (size_t i = 0; printable && i < length; ++i) printable = IsPrintable(key[i]);
  if (printable) {
    LogInfo("Caught key %s", key);
  } else {
    LogInfo("Caught key of %zu bytes, not shown", length);
  }
}

void TakeKey(HandshakeState* state, Text value) {
  if (value.n >= kClientKeyMax) {
    LogError("client key of %zu bytes ignored", value.n);
    return;
  }
  memcpy(state->key, value.p, value.n);
  state->key[value.n] = '\0';
  LogKey(state->key, value.n);
}

// One header line "name: value" of a standard request (name in any case).
void ReadHeader(HandshakeState* state, Text line) {
  const void* colon = memchr(line.p, ':', line.n);
  if (colon == nullptr) return;
  size_t nameLength = static_cast<size_t>(static_cast<const char*>(colon) - line.p);
  Text name{line.p, nameLength};
  Text value = Trim({line.p + nameLength + 1, line.n - nameLength - 1});
  if (EqualsNoCase(name, "Upgrade")) state->upgradeHeader = true;
  if (name.n >= 14 && strncasecmp(name.p, "Sec-WebSocket-", 14) == 0) state->websocketHeader = true;
  if (EqualsNoCase(name, "Host")) {
    state->host = state->host || value.n > 0;
  } else if (EqualsNoCase(name, "Upgrade")) {
    state->upgradeWebsocket = state->upgradeWebsocket || ListHasToken(value, "websocket");
  } else if (EqualsNoCase(name, "Connection")) {
    state->connectionUpgrade = state->connectionUpgrade || ListHasToken(value, "Upgrade");
  } else if (EqualsNoCase(name, "Sec-WebSocket-Version")) {
    state->version13 = state->version13 || EqualsNoCase(value, "13");
  } else if (EqualsNoCase(name, "Sec-WebSocket-Protocol")) {
    state->chatAsked = state->chatAsked || ListHasToken(value, "chat", true);
  } else if (EqualsNoCase(name, "Sec-WebSocket-Key")) {
    TakeKey(state, value);
  }
}

// "Received %d bytes %s" with the line as read, its line ending left out of the text, cut to
// kHandshakeLogText characters and with '?' for every byte that is not printable ASCII; only for
// the first kHandshakeLogLines lines, then once a line that says the rest is not logged. What
// one connection puts in the log is bounded whatever it sends.
void LogReceived(HandshakeState* state, Text line) {
  if (state->logged > kHandshakeLogLines) return;
  if (state->logged++ == kHandshakeLogLines) {
    LogInfo("Rest of the request not logged");
    return;
  }
  size_t n = line.n;
  while (n > 0 && (line.p[n - 1] == '\r' || line.p[n - 1] == '\n')) --n;
  char shown[kHandshakeLogText + 1];
  if (n > kHandshakeLogText) n = kHandshakeLogText;
  for (size_t i = 0; i < n; ++i) shown[i] = IsPrintable(line.p[i]) ? line.p[i] : '?';
  shown[n] = '\0';
  LogInfo("Received %d bytes %s", static_cast<int>(line.n), shown);
}

bool StandardRequestComplete(const HandshakeState& state) {
  return state.get && state.host && state.upgradeWebsocket && state.connectionUpgrade && state.version13 &&
         state.key[0] != '\0';
}

}  // namespace

HandshakeStep HandshakeFeedLine(HandshakeState* state, const char* line, size_t length, bool complete) {
  // Every piece counts, so that an endless line ends the request as surely as endless lines do.
  if (++state->lines > kHandshakeMaxLines) return HandshakeStep::Drop;
  if (!complete || state->skipping) {
    // A piece without its line feed, or the rest of a line whose start was such a piece: its
    // text is never read as a header of its own.
    state->skipping = !complete;
    return HandshakeStep::More;
  }
  Text text{line, length};
  LogReceived(state, text);
  for (int i = 0; i < kRequestHeaderCount; ++i) {
    if (StartsWith(text, kRequestHeader[i])) {
      ++state->count;
      LogInfo("Caught %s go to status %d/%d\n", kRequestHeader[i], state->count, kRequestHeaderCount);
    }
  }
  // The legacy client's end of request: any line of at most two bytes.
  if (length <= 2) {
    ++state->count;
    LogInfo("status advanced %d", state->count);
  }
  Text content = Trim(text);
  bool empty = content.n == 0;
  if (empty) {
    state->ended = true;
  } else if (IsGetRequestLine(content)) {
    state->get = true;
    TakePlainGet(state, content);
  } else if (StartsWith(content, "GET ")) {
    TakePlainGet(state, content);
  } else {
    ReadHeader(state, content);
  }
  if (state->count > kRequestHeaderCount) {
    state->legacy = true;
    return HandshakeStep::Complete;
  }
  if (empty && StandardRequestComplete(*state)) return HandshakeStep::Complete;
  if (empty && !state->upgradeHeader && !state->websocketHeader) return HandshakeStep::Plain;
  return HandshakeStep::More;
}

bool WebSocketAcceptValue(const char* key, char out[29]) {
  out[0] = '\0';
  const size_t keyLength = strlen(key);
  const size_t guidLength = strlen(kWebSocketGuid);
  if (keyLength >= kClientKeyMax) return false;
  char joined[kClientKeyMax + 40];
  memcpy(joined, key, keyLength);
  memcpy(joined + keyLength, kWebSocketGuid, guidLength);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(joined, keyLength + guidLength, digest, &digestLength, EVP_sha1(), nullptr) != 1 ||
      digestLength != 20) {
    return false;
  }
  gchar* encoded = g_base64_encode(digest, digestLength);
  bool ok = encoded != nullptr && strlen(encoded) == 28;
  if (ok) memcpy(out, encoded, 29);
  g_free(encoded);
  return ok;
}

size_t BuildHandshakeAnswer(const HandshakeState& state, char* out, size_t size) {
  char accept[29];
  if (size == 0 || !WebSocketAcceptValue(state.key, accept)) return 0;
  int n = snprintf(out, size,
                   "HTTP/1.1 101 Switching Protocols\r\n"
                   "Upgrade: websocket\r\n"
                   "Connection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: %s\r\n"
                   "%s"
                   "\r\n",
                   accept, state.chatAsked ? "Sec-WebSocket-Protocol: chat\r\n" : "");
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}
