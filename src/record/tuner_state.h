// Frequency, band, antenna, tuner and attenuator fields of the works record, with the band, filter, plot and tune-memory tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr int kFilterEntries = 8;   // the amplifier's band filters 1..8
constexpr int kMaxBands = 11;       // rows of the band table
constexpr int kPlotEntries = 12;    // one per band, the last one for frequencies outside every band
constexpr int kTabAtuAntennas = 3;  // one tune memory per antenna output
constexpr int kTabAtuSlots = 5000;  // frequency slots of one tune memory
constexpr int kTuneMessageSize = 64;

// One band filter: the span it covers and whether it takes part in the selection (exactly 1).
struct FilterEntry {
  std::atomic<int32_t> Fstart;
  std::atomic<int32_t> Fstop;
  std::atomic<uint8_t> enabled;
};

// One band of the band plan with the per-band settings of the loaded memory bank.
struct BandRow {
  char label[8];                    // at most 7 visible characters
  std::atomic<int32_t> low, high;   // edges in Hz, both inclusive
  std::atomic<uint8_t> AmpEnable;   // 1 the amplifier operates on this band, 0 it stands by
  std::atomic<uint8_t> AntennaNr;   // antenna output 1..3, 0 leaves the antenna unchanged
  std::atomic<uint8_t> AtuOff;      // 1 the tuner is bypassed on this band
  std::atomic<uint8_t> Att;         // attenuator step 0..3
  std::atomic<float> PwrIn;         // drive power to request, 0.0..5.0
};

// Spectrum display settings of one band.
struct PlotEntry {
  std::atomic<double> OffsetPlot;     // dB added to the trace
  std::atomic<int32_t> RefLevelPlot;  // dB
  std::atomic<int32_t> RefPosPlot;    // grid line of the reference level, from the bottom
  std::atomic<int32_t> PointDivPlot;  // dB per division
};

// One slot of a tune memory: the tuner setting stored for one small slice of the spectrum.
struct TabAtuSlot {
  uint8_t valid;  // non-zero when the slot holds a setting
  uint8_t mode;   // network mode 0..3
  uint16_t L;
  uint16_t C;
};

// A line of a table file that its table does not hold: a comment, a blank line, a row that could
// not be read or one beyond the table's size. The table's next save writes it back as it was read.
struct KeptLine {
  int after;             // the row it followed: a slot of a tune memory, a row's position in the
                         // other tables; -1 before the first row
  std::string text;      // as read, without its line end
  std::string asLoaded;  // a row left out of a table of fixed entries (after is its entry): the
                         // entry as the load left it, in the writer's format; empty otherwise
};

struct TunerState {
  std::atomic<int32_t> freqHz;       // operating frequency
  std::atomic<int32_t> freqHzPrev;   // frequency at the last frequency-change handling
  std::atomic<int32_t> antenna;      // selected antenna output 0..2
  std::atomic<int32_t> antennaIn;    // antenna input selection
  std::atomic<int32_t> ModeWorkIdx;  // 0 generic, 1 EXT IO, 2 FT-817; -1 before the bank tables
  std::atomic<int32_t> NumBanco;     // current memory bank
  std::atomic<int32_t> MAXbank;      // number of memory banks
  std::atomic<int32_t> BandIdxAuto;  // -1 forces a new band search
  std::atomic<uint8_t> outsideBands; // 1 while the frequency last handled lies in no band

  std::atomic<uint8_t> tuneRequest;
  std::atomic<uint8_t> tuneState;    // 0 idle, 1 tuning, 2 alarm, 3 extra poll
  std::atomic<int32_t> autoTuneStep;
  std::atomic<int32_t> FineTuneNext; // 1 the next automatic tuning is a fine search, 0 a complete one
  std::atomic<uint8_t> TunerBypassed;
  std::atomic<uint8_t> ampBypass;    // 1 while the amplifier is in bypass/standby
  std::atomic<uint32_t> TuneVal;     // tune value word sent with MT1
  std::atomic<int32_t> TuneC, TuneL; // 0..511
  std::atomic<uint8_t> TuneMode;     // 0..3
  std::atomic<uint8_t> attenuator;      // step last commanded
  std::atomic<uint8_t> attenuatorRead;  // step reported by the AT reply
  std::atomic<uint8_t> AttenuatorSel;   // 0..3, 4 standby
  std::atomic<uint8_t> tunerOn;
  std::atomic<uint8_t> SemaforoTuneval; // lock byte of the tune value word
  std::atomic<int32_t> StepTune1;
  std::atomic<uint8_t> FilterMask;   // band filter relays sent with SF: bit i is filter entry i, 0 none

  // Settings of automatic tuning.
  std::atomic<uint8_t> AttenuatorTune;
  std::atomic<float> SWRescAutoTune;
  std::atomic<uint8_t> AutoTuneMaxCicli;
  std::atomic<uint8_t> AutoTuneMode;
  std::atomic<uint8_t> TUNEenabled;
  std::atomic<uint8_t> TUNEpttout;   // bit0 PT request enabled, bit1 request pending

  // Band filters, band plan and spectrum plot settings.
  FilterEntry FilterTable[kFilterEntries];
  BandRow BandTable[kMaxBands];
  std::atomic<int32_t> NumBands;     // rows of BandTable in use
  PlotEntry PlotterTable[kPlotEntries];
  // The lines of filter.txt, plotter.txt and the loaded antenna table that their tables do not
  // hold; under TableKeptLock.
  std::vector<KeptLine> FilterKept, PlotterKept, BandTableKept;
  std::mutex TableKeptLock;

  // Tune memories of the loaded bank, one per antenna output. Written by the button thread (bank
  // loads, saves from the menus) and the link thread (automatic tuning), read by the link thread
  // (recall): every access goes through the tune-memory functions, which hold TabAtuLock.
  TabAtuSlot TabAtu[kTabAtuAntennas][kTabAtuSlots];
  std::vector<KeptLine> TabAtuKept[kTabAtuAntennas];  // the lines of each file the table does not hold
  std::mutex TabAtuLock;

  // Tuner status text for the parameters screen; written and read through SetTuneMessage and
  // CopyTuneMessage, which hold TuneMessageLock.
  char TuneMessage[kTuneMessageSize];
  std::mutex TuneMessageLock;
};
