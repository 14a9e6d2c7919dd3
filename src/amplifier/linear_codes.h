// The codes of the amplifier link: every command code that parts of the controller queue, and
// the link thread's own receive and decode states, with the numbers the link has always used.
#pragma once

// Values 25, 26, 29 and 31 name nothing. The codes travel as plain integers through the
// command ring and the link state, so this is an unscoped enumeration.
enum LinearCode : int {
  kCmdReadVersion = 0,         // "VSM;"
  kCmdStatus = 1,              // "ST;" status poll
  kLinearReceive = 2,          // link state: receiving a reply
  kLinearDecode = 3,           // link state: a complete reply waits for decoding
  kCmdTunerOn = 4,             // "TU1;"
  kCmdTunerOff = 5,            // "TU0;"
  kCmdReadTuner = 6,           // "TU;"
  kCmdSelectAntenna = 7,       // "SA%d;" antenna output
  kCmdFreqPoll = 8,            // "FM;" frequency counter, sent when nothing is queued
  kCmdSetFrequency = 9,        // "FA%011lu;"
  kCmdReadTuneValue = 10,      // "MT;"
  kCmdSendTuneValue = 11,      // "MT1%08X;" the current tune value
  kCmdCounterSetup = 12,       // "FS%01d%04d;"
  kCmdClearProtections = 13,   // "CPFFFF;"
  kCmdAttenuator = 14,         // "ATxx;" step `attenuator`
  kCmdAttenuatorTune = 15,     // "ATxx;" step `AttenuatorTune`
  kCmdAttenuatorFull = 16,     // "AT11;" protection
  kCmdProtectionOff = 17,      // "MP0;"
  kCmdProtectionOn = 18,       // "MP1;"
  kCmdAmpOperate = 19,         // "AB0;"
  kCmdAmpBypass = 20,          // "AB1;" standby
  kCmdAntennaInput = 21,       // "AN%d;"
  kCmdThresholds = 22,         // "TS...;" protection thresholds
  kCmdFanSpeed = 23,           // "FN1%03d;" / "FN2%03d;" heat-sink fan
  kCmdPowerSupervision = 24,   // "PS...;"
  kCmdRecallTuneValue = 27,    // "MT1%08X;" the stored tune value
  kCmdBandFilter = 28,         // "SF30000%02x;"
  kCmdMicroRestart = 30,       // "MR1;" restart the micro-controller (before a reboot)
  kCmdReadMicroReset = 32,     // "MR0;"
  kCmdGenericMode = 33,        // "GM%04d%04d;"
  kCmdReadGeneralSettings = 34,   // "GS;"
  kCmdWriteGeneralSettings = 35,  // "GS%s;"
  kCmdReadEeprom0 = 36,        // "ER0000;"
  kCmdReadEeprom1 = 37,        // "ER0001;"
  kCmdReadEeprom2 = 38,        // "ER0002;"
  kCmdTunerBypassKeep = 39,    // "MT1%08X;" bypass keeping C and L
  kCmdTunerDefault = 40,       // "MT1%08X;" default tune value
  kCmdCpuFan = 41,             // "FN1%03d;" processor fan
  kCmdCounterMultiplier = 42,  // "CM%01.09f;"
  kCmdReadEeprom3 = 43,        // "ER0003;"
  kCmdTunerBypassZero = 44,    // "MT1%08X;" bypass with C = L = 0
};

constexpr int kLinearCodeCount = 45;  // codes 0..44
