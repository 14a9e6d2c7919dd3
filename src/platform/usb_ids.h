// The USB identifiers of the companion transceiver family, shared by the controller and the simulated board.
#pragma once

#include <cstdint>

// pid.codes' open vendor identifier, with product numbers from its range for private use: no
// product on the market answers to them.
constexpr uint16_t PxrVendorId = 0x1209;
constexpr uint16_t PxrNebProductId = 0x0001;     // the supported transceiver
constexpr uint16_t PxrModelAProductId = 0x0002;  // two other models of the family, refused
constexpr uint16_t PxrModelBProductId = 0x0003;
