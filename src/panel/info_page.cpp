// The info page: versions, identity, powers, frequency, temperatures, LAN, link state and the power micro's supplies.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/telemetry.h"
#include "record/setup_text.h"
#include "record/shared_text.h"
#include "threads/threads.h"
#include "record/works.h"
#include "display/ttf.h"
#include "panel/lan_octets.h"
#include "panel/pages.h"
#include "panel/screen_draw.h"
#include "platform/framebuffer_device.h"
#include "platform/tls_identity.h"
#include "record/transceiver_params.h"

namespace {

double D(float v) { return static_cast<double>(v); }

// The numbers just before and just after the first '.' among the first n characters of text;
// 0 for a side without digits.
void VersionPair(const char* text, size_t n, int* major, int* minor) {
  *major = 0;
  *minor = 0;
  size_t len = strnlen(text, n);
  const char* dot = static_cast<const char*>(memchr(text, '.', len));
  if (dot == nullptr) return;
  const char* p = dot;
  while (p > text && isdigit(static_cast<unsigned char>(p[-1])) != 0) --p;
  for (; p < dot; ++p) *major = *major * 10 + (*p - '0');
  for (p = dot + 1; p < text + len && isdigit(static_cast<unsigned char>(*p)) != 0; ++p) *minor = *minor * 10 + (*p - '0');
}

// Bytes of an identity page as text (they need not end in a NUL).
template <size_t N>
void IdentityText(const uint8_t (&bytes)[N], char (&out)[N + 1]) {
  memcpy(out, bytes, N);
  out[N] = '\0';
}

constexpr int kValueX = 180;

// The longest start of text, in whole UTF-8 characters, whose width in slot stays within room,
// into out: the text primitive does not clip, and the rest would land on the left side.
template <size_t N>
void FitToRoom(int slot, const char* text, int room, char (&out)[N]) {
  snprintf(out, N, "%s", text);
  size_t len = strlen(out);
  while (len > 0 && getStringSpace(slot, out) > room) {
    // A whole UTF-8 character goes: its continuation bytes and its lead byte.
    --len;
    while (len > 0 && (static_cast<unsigned char>(out[len]) & 0xC0) == 0x80) --len;
    out[len] = '\0';
  }
}

// One caption and value line. The menu opened over the info page takes the rows from 335 down:
// the lines there give way to it. A value wider than the room up to the right edge loses its
// last characters.
void Line(FrameBuffer* fb, bool menuOpen, int y, const char* caption, const char* value) {
  if (menuOpen && y + 6 > 335) return;
  if (caption != nullptr) PageText(fb, kSlotRegular20, 5, y, caption, kFullWhite);
  char fitted[160];
  FitToRoom(kSlotRegular20, value, static_cast<int>(fb->width) - kValueX, fitted);
  PageText(fb, kSlotRegular20, kValueX, y, fitted, kFullWhite);
}

// A line whose value may be too wide for its row (the identity line, with its two 32-byte
// texts): a value that fits is an ordinary line; one that does not goes on two rows of the
// smaller slot in the same space between the lines above and below, the first row up to its
// break (the end of the identity texts), the second row the rest, each cut at the edge if it must be.
void WideLine(FrameBuffer* fb, bool menuOpen, int y, const char* caption, const char* value, size_t rowBreak) {
  const int room = static_cast<int>(fb->width) - kValueX;
  if (getStringSpace(kSlotRegular20, value) <= room) {
    Line(fb, menuOpen, y, caption, value);
    return;
  }
  if (menuOpen && y + 6 > 335) return;
  if (caption != nullptr) PageText(fb, kSlotRegular20, 5, y, caption, kFullWhite);
  char row[160];
  snprintf(row, sizeof row, "%.*s", static_cast<int>(rowBreak), value);
  char fitted[160];
  FitToRoom(kSlotRegular14, row, room, fitted);
  PageText(fb, kSlotRegular14, kValueX, y - 7, fitted, kFullWhite);
  const char* rest = value + strnlen(value, rowBreak);
  while (*rest == ' ') ++rest;
  FitToRoom(kSlotRegular14, rest, room, fitted);
  PageText(fb, kSlotRegular14, kValueX, y + 5, fitted, kFullWhite);
}

}  // namespace

void ViewStatusInfo(Works* w, const TransceiverParams* params) {
  if ((w->ScreenFlags.load() & 0x01) == 0) return;
  SetupText* s = w->setup;
  if (s != nullptr && s->ExtIoEnable.load() == '0') {
    s->ExtIoEnable = '1';
    StartThreadNEB(w);
  }
  FrameBuffer* fb = w->fbScreen;
  const bool menu = MenuPageOpen(w->screen.load());
  char text[160];
  int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  char hw[7], serial[33], company[33];
  IdentityText(w->ee2Data, hw);
  IdentityText(w->ee0Data, serial);
  IdentityText(w->ee1Data, company);
  VersionPair(w->swVersion, sizeof w->swVersion, &a, &b);
  VersionPair(w->microVersion, 20 < sizeof w->microVersion ? 20 : sizeof w->microVersion, &c, &d);
  VersionPair(hw, 6, &e, &f);
  // The remote port's certificate, so that a user can compare it with what the browser shows:
  // its SHA-256 fingerprint in two rows of 16 bytes, in the free rows above the versions.
  if (w->wsockListenPort.load() > 0) {
    char fingerprint[100];
    TlsFingerprint(fingerprint, sizeof fingerprint);
    if (fingerprint[0] == '\0') {
      Line(fb, menu, 66, "TLS", "none: plain http and ws only");
    } else {
      snprintf(text, sizeof text, "%.47s", fingerprint);
      Line(fb, menu, 66, "TLS SHA-256", text);
      Line(fb, menu, 88, nullptr, strlen(fingerprint) > 48 ? fingerprint + 48 : "");
    }
  }

  snprintf(text, sizeof text, "SW ver. %i.%i, FW ver. %i.%i, HW ver. %i.%i", a, b, c, d, e, f);
  Line(fb, menu, 110, "VERSION", text);

  uint8_t region = w->ee2Byte0.load(), model = w->ee2Byte1.load();
  snprintf(text, sizeof text, "%s (%s),", serial, company);
  const size_t identityEnd = strlen(text);
  snprintf(text + identityEnd, sizeof text - identityEnd, " TYPE: %s, MAXPOWER: %s",
           region == '0' ? "EU" : region == '1' ? "USA" : "", model == '0' ? "60W" : model == '1' ? "120W" : "");
  WideLine(fb, menu, 132, "SN", text, identityEnd);

  snprintf(text, sizeof text, "FWD:%02.01f, RFL:%02.01f , PW:%02.01f, SWR:%02.01f", D(w->pwrFwd), D(w->pwrRefl),
           D(w->pwrInput), D(w->swr));
  Line(fb, menu, 154, "POWER", text);

  bool extIo = s != nullptr && s->ExtIoEnable.load() == '1';
  snprintf(text, sizeof text, "%ldHz(%ld)", static_cast<long>(extIo ? w->freqHz.load() : w->freqMeasured.load()),
           static_cast<long>(params != nullptr ? params->freq : 0));
  Line(fb, menu, 176, "FREQUENCY", text);

  bool fahrenheit = w->TempMode.load() == 1;
  auto t = [fahrenheit](float v) { return D(fahrenheit ? ConversionCelsius_to_Fahrenheit(v) : v); };
  float raw = w->current.load();
  snprintf(text, sizeof text,
           fahrenheit ? "Current:%05.01fA (%05.01f), Tbrd:%04.02f°F, Thsk:%04.02f°F"
                      : "Current:%05.01fA (%05.01f), Tbrd:%04.02f°C, Thsk:%04.02f°C",
           D(DrainCurrentAmperes(raw)), D(raw), t(w->temp1), t(w->temp2));
  Line(fb, menu, 198, "TEMPERATURE", text);
  snprintf(text, sizeof text, fahrenheit ? "CPU:%4.01f°F, GPU:%4.01f°F" : "CPU:%2.01f°C, GPU:%2.01f°C", t(w->cpuTemp),
           t(w->cpuTemp2));
  Line(fb, menu, 220, nullptr, text);
  snprintf(text, sizeof text, fahrenheit ? "Set Point Alarm %4.01f°F, FAN: %i%%" : "Set Point Alarm %04.02f°C, FAN: %i%%",
           t(w->MaxTemperature), w->fanPercentSent.load());
  Line(fb, menu, 242, nullptr, text);

  snprintf(text, sizeof text, "IP:%s, NetMask:%s ", IP, NetMask);
  Line(fb, menu, 264, "LAN", text);
  snprintf(text, sizeof text, "Gateway:%s, DNS:%s ", Gateway, DNS);
  Line(fb, menu, 286, nullptr, text);

  snprintf(text, sizeof text, "State 0x%02x 0x%02x,ES:%d,ER:%d", w->ampState0.load(), w->ampState1.load(),
           w->retryTotal.load(), w->retryStops.load());
  Line(fb, menu, 308, "STATUS", text);
  Line(fb, menu, 330, nullptr, ExistError(w, kErrNebExtIo) != 0 ? "No EXT IO data" : "EXT IO connected");

  snprintf(text, sizeof text, "ver. %x (%x), V12: %02.01fV, V15: %02.01fV, Vamp: %02.01fV", w->TinyVersion.load(),
           w->TinyStatus.load(), D(CalvTensVadcAmp(w, w->TinyV12)), D(CalvTensVadcAmp(w, w->TinyV15)),
           D(CalvTensVadcAmp(w, w->TinyVamp)));
  Line(fb, menu, 352, "AMPL", text);

  // The remote server's port, or why the remote client is off.
  const int listening = w->wsockListenPort.load(), wanted = w->wsockPortWanted.load(), err = w->wsockListenError.load();
  if (listening > 0)
    snprintf(text, sizeof text, "Listening on port %d", listening);
  else if (err == EADDRINUSE)
    snprintf(text, sizeof text, "Port %d is in use: the remote client is off", wanted);
  else if (err != 0)
    snprintf(text, sizeof text, "Port %d cannot be opened (error %d): the remote client is off", wanted, err);
  else
    snprintf(text, sizeof text, "Not listening");
  Line(fb, menu, 374, "REMOTE", text);

  if (w->screen.load() == Screen::Info) {
    char date[sizeof w->dateTimeText];
    ReadSharedText(date, w->dateTimeText);
    PageText(fb, kSlotRegular20, 320, 400, date, kFullWhite);
  }
}
