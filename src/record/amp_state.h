// Amplifier identity, link, error, telemetry, threshold and fan fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>

#include "record/calibration_table.h"

constexpr int kCmdQueueSize = 30;
constexpr int kErrorCodes = 30;  // codes 0 .. 29
// Rows of /opt/set/config.txt kept; further rows are ignored with a log line.
constexpr int kConfRowsMax = 64;
// Fan work modes (FANmode 0, 1, 2) and the rows kept per fan curve.
constexpr int kFanModes = 3;
constexpr int kFanCurveRowsMax = 32;

// One row of a fan curve: from this temperature on, the heat-sink fan runs at this speed.
struct FanCurveRow {
  float temperature;  // degrees C
  int32_t percent;    // 0..100
};

// Hold state of one peak meter: the held value stays for the hold time, then decays.
struct PeakHoldState {
  std::atomic<int32_t> holdCounter;  // ms left before the held value may decay
  std::atomic<float> heldValue;
  std::atomic<int32_t> decayCycles;  // supervisor cycles since the last decrement
};

// Level and two display lines of one error code.
struct ErrorDescriptor {
  uint8_t level;
  char line1[30];
  char line2[30];
};

struct AmpState {
  // Identity, from the EEPROM pages and the version reply.
  std::atomic<uint8_t> ee2Byte0;  // 255 until read
  std::atomic<uint8_t> ee2Byte1;  // 0x31 marks the high-power model
  char swVersion[20];
  uint8_t ee0Data[32];
  uint8_t ee2Data[6];
  uint8_t ee1Data[32];
  char microVersion[8];

  // Link to the amplifier's micro-controller.
  std::atomic<int32_t> linFD;
  std::atomic<int32_t> cmdQueue[kCmdQueueSize];  // ring of pending command codes
  std::atomic<int32_t> cmdQueueOut;
  std::atomic<int32_t> cmdQueueIn;
  std::atomic<uint8_t> cmdQueueActive;
  std::atomic<uint8_t> lastCmdCh0;
  std::atomic<uint8_t> lastCmdCh1;
  std::atomic<int32_t> lastCmdCode;
  std::atomic<int32_t> retryTotal;
  std::atomic<int32_t> retryCount;
  std::atomic<int32_t> retryStops;
  std::atomic<uint8_t> sendAllForError;
  std::atomic<uint8_t> microFlags;   // bit0 reset reported, bit1 reset error raised
  char generalSettings[11];
  std::atomic<double> multiplier;    // frequency-counter multiplier sent with CM
  std::atomic<uint8_t> microReady;   // the CM command was accepted

  // Errors.
  std::atomic<uint8_t> protFlags;    // bit0 protection error active, bit2 reset key required
  int32_t errList[kErrorCodes];      // active error codes in order of arrival (under the error lock)
  int32_t errCount;
  ErrorDescriptor errTable[kErrorCodes + 1];
  std::atomic<uint8_t> errorFlags;   // bit0: nothing is recorded until the CP reply arrives
  std::atomic<int32_t> ErrorHoldoff; // delays a second communication error

  // Telemetry, written only by the link thread.
  std::atomic<uint8_t> ampState0, ampState1, ampState2, ampState3;
  std::atomic<float> pwrInput;
  std::atomic<float> pwrFwd;
  std::atomic<float> pwrRefl;
  std::atomic<float> peakPower;
  std::atomic<uint16_t> adcIn, adcFwd, adcRefl;
  std::atomic<float> swr;
  std::atomic<float> current;        // raw drain-current reading
  std::atomic<float> temp1;          // board, degrees C
  std::atomic<float> temp2;          // heat sink, degrees C
  std::atomic<int32_t> freqMeasured;

  // Thresholds, power settings and fans.
  std::atomic<int32_t> tsValues[4];
  std::atomic<int32_t> tsBandSent;
  std::atomic<int32_t> PSpar1, PSpar2, PSpar3, PSpar4;
  std::atomic<int32_t> GMpar1, GMpar2;
  std::atomic<float> MaxTemperature;   // warning limits, degrees C
  std::atomic<float> MaxTemperature2;
  std::atomic<int32_t> MaxTempAllowed; // ceilings of those limits
  std::atomic<int32_t> MaxTempAllowed2;
  std::atomic<uint8_t> Isteresi1, Isteresi2;
  std::atomic<uint8_t> FANmode;
  std::atomic<int32_t> CPUTempVentola, CPUPercVentola;
  std::atomic<int32_t> fanPercent, fanPercentLast, fanPercentSent;
  std::atomic<uint8_t> fanCmdPending;
  std::atomic<int32_t> cpuFanPercent, cpuFanLast;
  std::atomic<uint8_t> FanModeChanged;
  std::atomic<uint8_t> tempLogStarted;
  std::atomic<double> tempLogTimer;
  std::atomic<int32_t> KostPWRIN, KostFORW, KostREFL;  // ADC offsets of the three power channels
  const ThresholdRow* confTable;  // calibration and threshold rows, sorted by start frequency
  int32_t confRows;
  ThresholdRow confStore[kConfRowsMax];  // the rows confTable points to once config.txt is read
  // Fan curves of the three fan work modes, loaded at start and then only read.
  FanCurveRow fanCurve[kFanModes][kFanCurveRowsMax];
  int32_t fanCurveRows[kFanModes];
  PeakHoldState peakHold[2];  // first and second peak meter

  // Settings used by the link and telemetry.
  std::atomic<uint8_t> EnablePwrPeak;
  std::atomic<uint8_t> TempMode;        // 0 Celsius, 1 Fahrenheit
  std::atomic<uint8_t> FreqSensIn;
  std::atomic<int32_t> FreqPeriodTime;
  std::atomic<uint8_t> EnableLOGTemp;
};
