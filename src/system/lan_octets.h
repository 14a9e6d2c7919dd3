// The four LAN addresses as the menu edits them: octets, their texts, the keys without a value and the octet being edited.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kLanTextSize = 16;  // "255.255.255.255" and its terminator

// Octets 0..255 of the address, the board's address, subnet mask, gateway and name server.
extern uint8_t IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];
// 1 when the interfaces file held no value for the gateway, respectively the name server, at
// start-up: a save then leaves that key without a value, whatever its octets hold.
extern uint8_t Gateway_none, DNS_none;
// Their texts, rebuilt from the octets whenever an item shows them.
extern char IP[kLanTextSize], NetMask[kLanTextSize], Gateway[kLanTextSize], DNS[kLanTextSize];

// The address item last shown: its octets and its octet cursor (CntIP, CntNetMask, ...), for
// the editing screen's highlight.
extern std::atomic<uint8_t*> LAN_vect;
extern std::atomic<std::atomic<int32_t>*> LAN_idx;

// Rebuilds the dotted text of four octets into text (kLanTextSize bytes).
void SplitAddrInv(char* text, const uint8_t* octets);
