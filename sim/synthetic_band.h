// The simulated board's synthetic HF band: where its stations sit, how loud they are, and its noise floor, shared by every spectrum the simulated transceiver shows.
#pragma once

// Noise floor of the band, in dB on the spectra's scale, per 187.5 Hz of bandwidth.
constexpr double kBandNoiseFloorDb = -125.0;
// Level of the transceiver's own carrier at the centre while it transmits.
constexpr double kBandOwnCarrierDb = -30.0;
// The band is cut into channels of this width; about one in five holds a station.
constexpr double kBandChannelHz = 3000.0;

struct BandStation {
  double levelDb;     // on the spectra's scale
  double centreHz;
  double halfWidthHz;  // 60 Hz CW, 250 Hz data, 1350 Hz SSB
};

// The station of the channel around hz, if any.
bool BandStationAt(double hz, BandStation* station);
// Whether a spectrum bin of `binHz` width centred at hz shows the station of its channel.
bool BandBinShowsStation(double hz, double binHz, BandStation* station);
