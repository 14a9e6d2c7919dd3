// The amplifier command set: the text of every command code, built from the works record.
#include "amplifier/amp_commands.h"

#include <cstdio>
#include <cstring>

#include "core/works.h"
#include "platform/log.h"
#include "tuner/tune_value.h"

namespace {

const char* const kLetters[45] = {
    "VS", "ST", nullptr, nullptr, "TU", "TU", "TU", "SA", "FM", "FA",  // 0..9
    "MT", "MT", "FS", "CP", "AT", "AT", "AT", "MP", "MP", "AB",        // 10..19
    "AB", "AN", "TS", "FN", "PS", nullptr, nullptr, "MT", "SF", nullptr,  // 20..29
    nullptr, nullptr, "MR", "GM", "GS", "GS", "ER", "ER", "ER", "MT",  // 30..39
    "MT", "FN", "CM", "ER", "MT",                                      // 40..44
};

int Put(char* text, size_t size, int n) {
  if (n < 0 || static_cast<size_t>(n) >= size) {
    text[0] = '\0';
    return 0;
  }
  return n;
}

}  // namespace

const char* LinearCommandLetters(int code) { return code >= 0 && code <= 44 ? kLetters[code] : nullptr; }

const char* AttenuatorCommandText(int step) {
  static const char* const kText[4] = {"AT00;", "AT01;", "AT10;", "AT11;"};
  return step >= 0 && step <= 3 ? kText[step] : nullptr;
}

int BuildLinearCommand(Works* w, int code, char* text, size_t size) {
  switch (code) {
    case 0: return Put(text, size, snprintf(text, size, "VSM;"));
    case 1: return Put(text, size, snprintf(text, size, "ST;"));
    case 4: return Put(text, size, snprintf(text, size, "TU1;"));
    case 5: return Put(text, size, snprintf(text, size, "TU0;"));
    case 6: return Put(text, size, snprintf(text, size, "TU;"));
    case 7: return Put(text, size, snprintf(text, size, "SA%d;", w->antenna.load() + 1));
    case 8: return Put(text, size, snprintf(text, size, "FM;"));
    case 9: {
      unsigned long hz = static_cast<unsigned long>(static_cast<uint32_t>(w->freqHz.load()));
      return Put(text, size, snprintf(text, size, "FA%011lu;", hz));
    }
    case 10: return Put(text, size, snprintf(text, size, "MT;"));
    case 11:
    case 27:
    case 39:
    case 40:
    case 44: {
      PrepareTuneValueCommand(w, code);
      return Put(text, size, snprintf(text, size, "MT1%08X;", w->TuneVal.load()));
    }
    case 12:
      return Put(text, size, snprintf(text, size, "FS%01d%04d;", w->FreqSensIn.load(), w->FreqPeriodTime.load() / 10));
    case 13: return Put(text, size, snprintf(text, size, "CPFFFF;"));
    case 14:
    case 15:
    case 16: {
      int step = code == 14 ? w->attenuator.load() : code == 15 ? w->AttenuatorTune.load() : 3;
      const char* at = AttenuatorCommandText(step);
      if (at == nullptr) {
        text[0] = '\0';
        return 0;
      }
      return Put(text, size, snprintf(text, size, "%s", at));
    }
    case 17: return Put(text, size, snprintf(text, size, "MP0;"));
    case 18: return Put(text, size, snprintf(text, size, "MP1;"));
    case 19: return Put(text, size, snprintf(text, size, "AB0;"));
    case 20: return Put(text, size, snprintf(text, size, "AB1;"));
    case 21: return Put(text, size, snprintf(text, size, "AN%d;", w->antennaIn.load()));
    case 22:
      return Put(text, size, snprintf(text, size, "TS%04d%04d%04d%04d;", w->tsValues[0].load(), w->tsValues[1].load(),
                                      w->tsValues[2].load(), w->tsValues[3].load()));
    case 23:
      return Put(text, size, snprintf(text, size, w->FANmode.load() == 0 ? "FN1%03d;" : "FN2%03d;", w->fanPercent.load()));
    case 24:
      return Put(text, size, snprintf(text, size, "PS%04d%04d%04d%04d;", w->PSpar1.load(), w->PSpar2.load(),
                                      w->PSpar3.load(), w->PSpar4.load()));
    case 28: return Put(text, size, snprintf(text, size, "SF30000%02x;", w->FilterMask.load()));
    case 32: return Put(text, size, snprintf(text, size, "MR0;"));
    case 33: return Put(text, size, snprintf(text, size, "GM%04d%04d;", w->GMpar1.load(), w->GMpar2.load()));
    case 34: return Put(text, size, snprintf(text, size, "GS;"));
    case 35: {
      // Bit 1 of the second character tells the amplifier that the generic interface is in use.
      char* gs = w->generalSettings;
      if (gs[0] != '\0' && gs[1] != '\0') {
        if (w->ModeWorkIdx.load() == 0) {
          gs[1] = static_cast<char>(gs[1] | 0x02);
        } else {
          gs[1] = static_cast<char>(gs[1] & ~0x02);
        }
      }
      return Put(text, size, snprintf(text, size, "GS%s;", gs));
    }
    case 36: return Put(text, size, snprintf(text, size, "ER0000;"));
    case 37: return Put(text, size, snprintf(text, size, "ER0001;"));
    case 38: return Put(text, size, snprintf(text, size, "ER0002;"));
    case 41: return Put(text, size, snprintf(text, size, "FN1%03d;", w->cpuFanPercent.load()));
    case 42: return Put(text, size, snprintf(text, size, "CM%01.09f;", w->multiplier.load()));
    case 43: return Put(text, size, snprintf(text, size, "ER0003;"));
    default:
      text[0] = '\0';
      return 0;
  }
}

void AfterLinearCommandSent(Works* w, int code, const char* text) {
  switch (code) {
    case 11: w->TunerBypassed = static_cast<uint8_t>((w->TuneVal.load() >> 16) & 1); break;
    case 19: LogProgress(">> AB0;\n"); break;
    case 20:
      w->AttenuatorSel = 4;
      LogProgress(">> AB1;\n");
      break;
    case 21:
    case 24:
    case 28:
    case 33: LogProgress(">> %s\n", text); break;
    case 23:
      w->fanCmdPending = 0;
      w->fanPercentSent = w->fanPercent.load();
      LogProgress(">> ++++FAN SET :  %s\n", text);
      break;
    case 34: LogProgress(">>r: %s\n", text); break;
    case 40: LogProgress(">>WR MEM TUNE_DEFAULT: %s\n", text); break;
    case 41:
      w->fanCmdPending = 0;
      w->fanPercentSent = w->cpuFanPercent.load();
      LogProgress(">>CPU %s\n", text);
      break;
    case 42: LogProgress("--------------------------------------------- MOLTIPLICATORE %s \n", text); break;
    default: break;
  }
}
