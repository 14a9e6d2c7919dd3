// The simulated board's synthetic HF band: where its stations sit, how loud they are, and its noise floor, shared by every spectrum the simulated transceiver shows.
#include "sim/synthetic_band.h"

#include <cmath>
#include <cstdint>

namespace {

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

bool BandStationAt(double hz, BandStation* station) {
  if (hz <= 0) return false;
  auto channel = static_cast<uint32_t>(hz / kBandChannelHz);
  uint32_t h = Hash(channel * 2654435761u + 17u);
  if (h % 5 != 0) return false;
  station->levelDb = -115.0 + static_cast<double>((h >> 8) % 60);
  station->centreHz = channel * kBandChannelHz + kBandChannelHz / 2;
  static const double kHalfWidths[] = {60.0, 1350.0, 250.0};
  station->halfWidthHz = kHalfWidths[(h >> 16) % 3];
  return true;
}

bool BandBinShowsStation(double hz, double binHz, BandStation* station) {
  return BandStationAt(hz, station) && std::fabs(hz - station->centreHz) <= station->halfWidthHz + binHz / 2;
}
