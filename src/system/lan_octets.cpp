// The four LAN addresses as the menu edits them: octets, their texts, the keys without a value and the octet being edited.
#include "system/lan_octets.h"

#include <cstdio>

uint8_t IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];
uint8_t Gateway_none, DNS_none;
char IP[kLanTextSize], NetMask[kLanTextSize], Gateway[kLanTextSize], DNS[kLanTextSize];
std::atomic<uint8_t*> LAN_vect{nullptr};
std::atomic<std::atomic<int32_t>*> LAN_idx{nullptr};

void SplitAddrInv(char* text, const uint8_t* octets) {
  snprintf(text, kLanTextSize, "%i.%i.%i.%i", octets[0], octets[1], octets[2], octets[3]);
}
