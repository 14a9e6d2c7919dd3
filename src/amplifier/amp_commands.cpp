// The amplifier command set: the text of every command code, built from the works record.
#include "amplifier/amp_commands.h"

#include <cstdio>
#include <cstring>

#include "amplifier/tuner_hooks.h"
#include "record/works.h"
#include "platform/log.h"

namespace {

// Every formatted command goes through here with snprintf's result as n. A command that did not
// fit is emptied and reported as 0, so a cut text never counts as a command. The NUL needs its own
// byte: "VSM;" gives n = 4 and is refused with a size of 4, accepted with 5. Since text[0] is
// written on failure, size must be at least 1.
int Put(char* text, size_t size, int n) {
  if (n < 0 || static_cast<size_t>(n) >= size) {
    text[0] = '\0';
    return 0;
  }
  return n;
}

}  // namespace

// Several codes share a pair of letters because the letters name only the command family:
// switching the tuner on, switching it off and reading it are all "TU". The letters alone
// therefore cannot be turned back into a code.
const char* LinearCommandLetters(int code) {
  switch (code) {
    case kCmdReadVersion: return "VS";
    case kCmdStatus: return "ST";
    case kCmdTunerOn:
    case kCmdTunerOff:
    case kCmdReadTuner: return "TU";
    case kCmdSelectAntenna: return "SA";
    case kCmdFreqPoll: return "FM";
    case kCmdSetFrequency: return "FA";
    case kCmdReadTuneValue:
    case kCmdSendTuneValue:
    case kCmdRecallTuneValue:
    case kCmdTunerBypassKeep:
    case kCmdTunerDefault:
    case kCmdTunerBypassZero: return "MT";
    case kCmdCounterSetup: return "FS";
    case kCmdClearProtections: return "CP";
    case kCmdAttenuator:
    case kCmdAttenuatorTune:
    case kCmdAttenuatorFull: return "AT";
    case kCmdProtectionOff:
    case kCmdProtectionOn: return "MP";
    case kCmdAmpOperate:
    case kCmdAmpBypass: return "AB";
    case kCmdAntennaInput: return "AN";
    case kCmdThresholds: return "TS";
    case kCmdFanSpeed:
    case kCmdCpuFan: return "FN";
    case kCmdPowerSupervision: return "PS";
    case kCmdBandFilter: return "SF";
    case kCmdMicroRestart:
    case kCmdReadMicroReset: return "MR";
    case kCmdGenericMode: return "GM";
    case kCmdReadGeneralSettings:
    case kCmdWriteGeneralSettings: return "GS";
    case kCmdReadEeprom0:
    case kCmdReadEeprom1:
    case kCmdReadEeprom2:
    case kCmdReadEeprom3: return "ER";
    case kCmdCounterMultiplier: return "CM";
    default: return nullptr;
  }
}

// The two stored steps are returned as they stand, without a range check. AttenuatorCommandText
// does that check, so a stored step outside 0 to 3 ends as a nullptr text there.
int AttenuatorStepOf(Works* w, int code) {
  switch (code) {
    case kCmdAttenuator: return w->attenuator.load();
    case kCmdAttenuatorTune: return w->AttenuatorTune.load();
    case kCmdAttenuatorFull: return 3;
    default: return -1;
  }
}

// The two digits are the step in binary: step 2 is "AT10;". DecodeSimple reads them back the same
// way, the first digit worth 2 and the second 1, so table and decoder must change together.
const char* AttenuatorCommandText(int step) {
  static const char* const kText[4] = {"AT00;", "AT01;", "AT10;", "AT11;"};
  return step >= 0 && step <= 3 ? kText[step] : nullptr;
}

// A result of 0 also covers a text that did not fit, through Put. Values are read from the record
// at this moment, so the text shows the state when it is built, not when the command was chosen.
int BuildLinearCommand(Works* w, int code, char* text, size_t size) {
  switch (code) {
    case kCmdReadVersion: return Put(text, size, snprintf(text, size, "VSM;"));
    case kCmdStatus: return Put(text, size, snprintf(text, size, "ST;"));
    case kCmdTunerOn: return Put(text, size, snprintf(text, size, "TU1;"));
    case kCmdTunerOff: return Put(text, size, snprintf(text, size, "TU0;"));
    case kCmdReadTuner: return Put(text, size, snprintf(text, size, "TU;"));
    // The record counts antennas from 0, the command from 1: antenna 0 goes out as "SA1;".
    // DecodeSimple takes the 1 off again.
    case kCmdSelectAntenna: return Put(text, size, snprintf(text, size, "SA%d;", w->antenna.load() + 1));
    case kCmdFreqPoll: return Put(text, size, snprintf(text, size, "FM;"));
    case kCmdSetFrequency: {
      // Going through uint32_t first keeps a negative stored value from being sign-extended where
      // unsigned long has 64 bits, so the number has at most ten digits and fits the eleven-digit
      // field. 14200000 becomes "FA00014200000;".
      unsigned long hz = static_cast<unsigned long>(static_cast<uint32_t>(w->freqHz.load()));
      return Put(text, size, snprintf(text, size, "FA%011lu;", hz));
    }
    case kCmdReadTuneValue: return Put(text, size, snprintf(text, size, "MT;"));
    case kCmdSendTuneValue:
    case kCmdRecallTuneValue:
    case kCmdTunerBypassKeep:
    case kCmdTunerDefault:
    case kCmdTunerBypassZero: {
      // This must run before TuneVal is read, because the code decides here what value is sent;
      // the text format is the same for all five codes. A TuneVal of 0x10203 gives "MT100010203;".
      PrepareTuneValue(w, code);
      return Put(text, size, snprintf(text, size, "MT1%08X;", w->TuneVal.load()));
    }
    case kCmdCounterSetup:
      // The integer division drops the remainder: a FreqPeriodTime of 1005 is sent as 0100. The
      // width of 4 is only a minimum, so the period must stay below 100000 to keep the field at
      // four digits.
      return Put(text, size, snprintf(text, size, "FS%01d%04d;", w->FreqSensIn.load(), w->FreqPeriodTime.load() / 10));
    case kCmdClearProtections: return Put(text, size, snprintf(text, size, "CPFFFF;"));
    case kCmdAttenuator:
    case kCmdAttenuatorTune:
    case kCmdAttenuatorFull: {
      int step = AttenuatorStepOf(w, code);
      const char* at = AttenuatorCommandText(step);
      // A step outside 0 to 3 has no text, and a null pointer must not reach the "%s" below.
      if (at == nullptr) {
        text[0] = '\0';
        return 0;
      }
      return Put(text, size, snprintf(text, size, "%s", at));
    }
    case kCmdProtectionOff: return Put(text, size, snprintf(text, size, "MP0;"));
    case kCmdProtectionOn: return Put(text, size, snprintf(text, size, "MP1;"));
    case kCmdAmpOperate: return Put(text, size, snprintf(text, size, "AB0;"));
    case kCmdAmpBypass: return Put(text, size, snprintf(text, size, "AB1;"));
    case kCmdAntennaInput: return Put(text, size, snprintf(text, size, "AN%d;", w->antennaIn.load()));
    case kCmdThresholds:
      // The four values stand side by side without separators, so only their position tells them
      // apart. Each must be 0 to 9999; a fifth digit would shift the fields after it.
      return Put(text, size, snprintf(text, size, "TS%04d%04d%04d%04d;", w->tsValues[0].load(), w->tsValues[1].load(),
                                      w->tsValues[2].load(), w->tsValues[3].load()));
    case kCmdFanSpeed:
      // FANmode only chooses the digit after "FN": at 45 percent, mode 0 gives "FN1045;" and any
      // other mode "FN2045;".
      return Put(text, size, snprintf(text, size, w->FANmode.load() == 0 ? "FN1%03d;" : "FN2%03d;", w->fanPercent.load()));
    case kCmdPowerSupervision:
      return Put(text, size, snprintf(text, size, "PS%04d%04d%04d%04d;", w->PSpar1.load(), w->PSpar2.load(),
                                      w->PSpar3.load(), w->PSpar4.load()));
    case kCmdBandFilter: return Put(text, size, snprintf(text, size, "SF30000%02x;", w->FilterMask.load()));
    case kCmdMicroRestart: return Put(text, size, snprintf(text, size, "MR1;"));
    case kCmdReadMicroReset: return Put(text, size, snprintf(text, size, "MR0;"));
    case kCmdGenericMode:
      return Put(text, size, snprintf(text, size, "GM%04d%04d;", w->GMpar1.load(), w->GMpar2.load()));
    case kCmdReadGeneralSettings: return Put(text, size, snprintf(text, size, "GS;"));
    case kCmdWriteGeneralSettings: {
      // Bit 1 of the second character tells the amplifier that the generic interface is in use.
      char* gs = w->generalSettings;
      // Both characters are tested because the second one belongs to the string only if the first
      // is not the terminator. Shorter settings are sent unchanged.
      if (gs[0] != '\0' && gs[1] != '\0') {
        if (w->ModeWorkIdx.load() == 0) {
          // The bit is changed in the character code itself: '0' (0x30) becomes '2' (0x32), and
          // the other branch turns '2' back into '0'. The change stays in the record after the
          // command is built.
          gs[1] = static_cast<char>(gs[1] | 0x02);
        } else {
          gs[1] = static_cast<char>(gs[1] & ~0x02);
        }
      }
      return Put(text, size, snprintf(text, size, "GS%s;", gs));
    }
    case kCmdReadEeprom0: return Put(text, size, snprintf(text, size, "ER0000;"));
    case kCmdReadEeprom1: return Put(text, size, snprintf(text, size, "ER0001;"));
    case kCmdReadEeprom2: return Put(text, size, snprintf(text, size, "ER0002;"));
    // This uses the same "FN1" form as mode 0 of the other fan command, but with its own
    // percentage and without looking at FANmode.
    case kCmdCpuFan: return Put(text, size, snprintf(text, size, "FN1%03d;", w->cpuFanPercent.load()));
    // Nine decimals are always written: 1 becomes "CM1.000000000;".
    case kCmdCounterMultiplier: return Put(text, size, snprintf(text, size, "CM%01.09f;", w->multiplier.load()));
    case kCmdReadEeprom3: return Put(text, size, snprintf(text, size, "ER0003;"));
    default:
      text[0] = '\0';
      return 0;
  }
}

void AfterLinearCommandSent(Works* w, int code, const char* text) {
  switch (code) {
    // Bit 16 of the tune value is the bypass flag: 0x00010000 gives 1. The other codes that send
    // an "MT1" text leave TunerBypassed alone here.
    case kCmdSendTuneValue: w->TunerBypassed = static_cast<uint8_t>((w->TuneVal.load() >> 16) & 1); break;
    case kCmdAmpOperate:
      // The key's selection follows the switch sent last: out of standby, to the step in use.
      if (w->AttenuatorSel.load() > 3) w->AttenuatorSel = w->attenuator.load();
      LogProgress(">> AB0;\n");
      break;
    case kCmdAmpBypass:
      // 4 lies just past the attenuator steps 0 to 3 and stands for standby; the test for more
      // than 3 above relies on it.
      w->AttenuatorSel = 4;
      LogProgress(">> AB1;\n");
      break;
    case kCmdAntennaInput:
    case kCmdPowerSupervision:
    case kCmdBandFilter:
    case kCmdGenericMode: LogProgress(">> %s\n", text); break;
    case kCmdFanSpeed:
      w->fanCmdPending = 0;
      w->fanPercentSent = w->fanPercent.load();
      LogProgress(">> ++++FAN SET :  %s\n", text);
      break;
    case kCmdReadGeneralSettings: LogProgress(">>r: %s\n", text); break;
    case kCmdTunerDefault: LogProgress(">>WR MEM TUNE_DEFAULT: %s\n", text); break;
    // Both fan commands clear the same pending flag and write the same fanPercentSent, so that
    // field holds the percentage of whichever was sent last.
    case kCmdCpuFan:
      w->fanCmdPending = 0;
      w->fanPercentSent = w->cpuFanPercent.load();
      LogProgress(">>CPU %s\n", text);
      break;
    case kCmdCounterMultiplier:
      LogProgress("--------------------------------------------- MOLTIPLICATORE %s \n", text);
      break;
    default: break;
  }
}
