// The four LAN values the menus and the info page show, as text and as the octets being edited.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kLanTextSize = 32;

extern char IP[kLanTextSize], NetMask[kLanTextSize], Gateway[kLanTextSize], DNS[kLanTextSize];
extern uint8_t IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];

// The octets and the octet cursor of the address item the menu formatter showed last; the
// editing screen draws the octet under the cursor apart. nullptr before any address item.
extern uint8_t* LAN_vect;
extern std::atomic<int32_t>* LAN_idx;
