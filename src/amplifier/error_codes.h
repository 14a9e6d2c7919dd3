// The error codes of the error list, with the numbers the panel, the remote client and the
// stored texts have always used.
#pragma once

// Codes 11 and 26 are raised by nothing; they keep their texts. Codes travel as plain integers (the list, the remote frames),
// so this is an unscoped enumeration.
enum ErrorCode : int {
  kErrBoardTempAlarm = 0,       // "1-High" "temperature", board temperature alarm
  kErrHighSwr = 1,              // "HI SWR"
  kErrBoardTempLimit = 2,       // "1-High" "temperature", board temperature limit
  kErrInputPower = 3,           // "PWR IN"
  kErrComm = 4,                 // "Comm": the link gave up a command
  kErrRemoteUsb = 5,            // "Remote warn" "Usb"
  kErrAudioMissing = 6,         // "Audio" "not found"
  kErrNebMode = 7,              // "NEB mode" "not activated"
  kErrNebExtIo = 8,             // "NEB EXTIO" "warning"
  kErrAudioRead = 9,            // "Audio read"
  kErrAudioWrite = 10,          // "Audio write"
  kErrWebSocket = 11,           // "Web socket" "warning", raised by nothing
  kErrTuneTimeout = 12,         // "Auto Tune" "timeout"
  kErrTuneSwrWarning = 13,      // "Auto Tune" "SWR warning"
  kErrTuneNebAborts = 14,       // "Auto Tune" "NEB aborts"
  kErrAmpAlarm = 15,            // "Error" with the alarm source as detail
  kErrMicroReset = 16,          // "Micro Reset"
  kErrCmdNotAvailable = 17,     // "CMD not" "available"
  kErrTuneMaxSwr = 18,          // "Auto Tune" "Max SWR"
  kErrBandStandby = 19,         // "Band warn" "StdBy"
  kErrRemoteCat = 20,           // "Remote warn" "Cat"
  kErrHeatsinkTempAlarm = 21,   // "2-High" "temperature", heat-sink alarm
  kErrHeatsinkTempLimit = 22,   // "2-High" "temperature", heat-sink limit
  kErrBoardTempWarning = 23,    // "2-Warning" "temperature", board
  kErrHeatsinkTempWarning = 24, // "2-Warning" "temperature", heat sink
  kErrExtIoOpen = 25,           // "Error Open" with the EXT IO port name; never deleted
  kErrSocketClose = 26,         // "Error" "Soket Close", raised by nothing
  kErrTuneLowPower = 27,        // "Auto Tune" "Low Pwr"
  kErrPowerMicroComm = 28,      // "Comm" "Err PW": the power micro-controller does not answer
  kErrNoCalibration = 29,       // "Calib warn" "this freq": no config.txt row holds the operating frequency
};

// The highest code; the descriptor table has a slot for every code up to it.
constexpr int kLastErrorCode = kErrNoCalibration;
