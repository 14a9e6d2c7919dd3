// The four LAN values the menus and the info page show.
#include "panel/lan_texts.h"

char IP[kLanTextSize], NetMask[kLanTextSize], Gateway[kLanTextSize], DNS[kLanTextSize];
uint8_t IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];
uint8_t* LAN_vect = nullptr;
std::atomic<int32_t>* LAN_idx = nullptr;
