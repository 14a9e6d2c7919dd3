// The "EX" details of the amplifier for the remote client: rated power, local or remote operation, and the listed errors with their levels and texts.
#include "remote/status_details.h"

#include <cstdio>
#include <cstring>

#include "amplifier/error_list.h"
#include "record/works.h"
#include "frames/ws_send.h"

namespace {

// Appends one display line of an error: at most 29 characters, controls as blanks, no
// trailing blanks.
int PutLine(char* out, const char (&line)[30]) {
  int n = static_cast<int>(strnlen(line, sizeof line - 1));
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\0')) --n;
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    out[i] = c < 0x20 || c == 0x7F ? ' ' : line[i];
  }
  return n;
}

}  // namespace

int AmplifierDetailsText(Works* w, char* buffer) {
  int32_t codes[kErrorCodes];
  int count = CopyErrorList(w, codes);
  if (count < 0) count = 0;
  if (count > kErrorCodes) count = kErrorCodes;
  char head[kDetailsHead + 1];
  snprintf(head, sizeof head, "%03d%c%c%02d", w->ee2Byte1.load() == '1' ? 120 : 60,
           w->LocalRemote.load() == 1 ? '1' : '0', w->RemoteError.load() == 1 ? '1' : '0', count);
  memcpy(buffer, head, kDetailsHead);
  int at = kDetailsHead;
  for (int i = 0; i < count; ++i) {
    ErrorDescriptor d = CopyErrorDescriptor(w, codes[i]);
    const int code = codes[i] >= 0 && codes[i] < 100 ? codes[i] : 0;
    buffer[at++] = static_cast<char>('0' + code / 10);
    buffer[at++] = static_cast<char>('0' + code % 10);
    buffer[at++] = static_cast<char>('0' + d.level % 10);
    at += PutLine(buffer + at, d.line1);
    buffer[at++] = '\t';
    at += PutLine(buffer + at, d.line2);
    buffer[at++] = '\n';
  }
  return at;
}

void SendAmplifierDetails(Works* w) {
  char text[kDetailsTextMax];
  int n = AmplifierDetailsText(w, text);
  sendWebSockDetailsFrame(w, text, n);
}
