// Fuzz target: the network interfaces file, read for its four values and rewritten with new ones.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_board.h"
#include "system/lan_settings.h"

namespace {

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || i + 1 == text.size()) ++n;
  return n;
}

void CheckTerminated(const char* text, size_t size, const char* what) {
  if (memchr(text, '\0', size) == nullptr) FuzzFail("%s text without its end", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  std::string contents(reinterpret_cast<const char*>(data), size);
  LanTexts texts;
  ParseLanTexts(contents, &texts);
  CheckTerminated(texts.ip, sizeof texts.ip, "address");
  CheckTerminated(texts.netmask, sizeof texts.netmask, "netmask");
  CheckTerminated(texts.gateway, sizeof texts.gateway, "gateway");
  CheckTerminated(texts.dns, sizeof texts.dns, "name server");

  // New values chosen by the input itself, the none flags as start-up would set them.
  LanValues values{};
  for (int i = 0; i < 4; ++i) {
    values.ip[i] = static_cast<uint8_t>(size > 0 ? data[i % size] : 0);
    values.netmask[i] = static_cast<uint8_t>(255 - values.ip[i]);
    values.gateway[i] = static_cast<uint8_t>(values.ip[i] ^ 0x5a);
    values.dns[i] = static_cast<uint8_t>(i * 60);
  }
  values.gatewayNone = texts.gateway[0] == '\0';
  values.dnsNone = texts.dns[0] == '\0';

  LanKeysPresent present;
  std::string once = RewriteLanContents(contents, values, &present);
  // A save drops only lines, never adds one, and a second save of the same values changes nothing.
  if (CountLines(once) > CountLines(contents)) FuzzFail("the rewrite added lines");
  LanKeysPresent again;
  if (RewriteLanContents(once, values, &again) != once) FuzzFail("a second rewrite changed the file");
  if (again.ip != present.ip || again.netmask != present.netmask) FuzzFail("the rewrite lost a key's line");

  // What the rewrite wrote is what the next start reads.
  LanTexts after;
  ParseLanTexts(once, &after);
  uint8_t octets[4] = {};
  if (present.ip) {
    SplitAddr(after.ip, octets);
    if (memcmp(octets, values.ip, 4) != 0) FuzzFail("the address read back differs from the one written");
  }
  char reason[96];
  CheckLanValues(values, present, reason, sizeof reason);
  CheckTerminated(reason, sizeof reason, "refusal");
  return 0;
}
