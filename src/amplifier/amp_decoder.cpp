// Decoding of the amplifier's replies: identity, relays, EEPROM pages and the status reply with its alarms.
#include "amplifier/amp_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "amplifier/amp_commands.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/error_recovery.h"
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "amplifier/status_steering.h"
#include "amplifier/telemetry.h"
#include "amplifier/thermal.h"
#include "amplifier/tuner_hooks.h"
#include "record/globals.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"

namespace {

// Decimal value of `width` characters from pos; the digits before any other character count.
long DecimalField(const char* text, int pos, int width) {
  long value = 0;
  for (int i = 0; i < width; ++i) {
    char c = text[pos + i];
    // Any character that is not a digit ends the number, the terminating NUL included, so a field
    // cut short by the end of the text is not read past it. "12;4" gives 12, and a field with no
    // leading digit gives 0.
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "4F" gives 4 * 16 + 15 = 79. A bad digit gives 0xFF, which is also the value of a genuine "FF",
// so a caller cannot tell the two apart.
uint8_t HexByte(const char* p) {
  int hi = charToInt(p[0]);
  int lo = charToInt(p[1]);
  if (hi < 0 || lo < 0) return 0xFF;
  return static_cast<uint8_t>(hi * 16 + lo);
}

// Bytes of an EEPROM page: hex pairs from position 6 up to the ';'.
int PageBytes(const char* text, int length, uint8_t* out, int max) {
  int n = 0;
  // Both characters of a pair must be present and come before the ';', so an odd digit at the end
  // is dropped. "ER000041;" yields the single byte 0x41. The limit max keeps the writes inside
  // out.
  for (int pos = 6; n < max && pos + 1 < length && text[pos] != ';' && text[pos + 1] != ';'; pos += 2)
    out[n++] = HexByte(text + pos);
  return n;
}

// No next command is chosen here; that is left to GestRetrayCMD. DecodeCatCmd uses this for
// replies with the wrong letters, replies that are too short and replies DecodeSimple does not
// accept.
void Unrecognised(Works* w, const char* text) {
  LogProgress("---------------------------------------cmd non riconosciuto:%s\n", text);
  GestRetrayCMD(w);
  BoardSleepMs(20);
}

void DecodeEeprom(Works* w, const char* text, int length) {
  uint8_t data[40] = {};
  // One byte longer than data and zeroed, so the copied bytes are always NUL-terminated for the
  // log and for strtod.
  char shown[41] = {};
  switch (text[5]) {
    case '0':
    case '1': {
      int n = PageBytes(text, length, data, 32);
      uint8_t* dst = text[5] == '0' ? w->ee0Data : w->ee1Data;
      // The whole page is cleared first, so a short reply leaves zeros at the end and not bytes of
      // an earlier read.
      memset(dst, 0, 32);
      memcpy(dst, data, static_cast<size_t>(n));
      memcpy(shown, data, static_cast<size_t>(n));
      if (text[5] == '0') {
        LogProgress("EE0:%s\n", shown);
      } else {
        LogProgress("EE1:%s \n", shown);
      }
      break;
    }
    case '2': {
      int n = PageBytes(text, length, data, 8);
      // The first two bytes change only if they arrived, while the rest of the page is cleared in
      // any case.
      if (n >= 1) w->ee2Byte0 = data[0];
      if (n >= 2) w->ee2Byte1 = data[1];
      memset(w->ee2Data, 0, sizeof w->ee2Data);
      if (n > 2) memcpy(w->ee2Data, data + 2, static_cast<size_t>(n - 2));
      // 0x31 is the character '1'. The stored byte is tested, not the reply's, so a reply without
      // it keeps the earlier choice. DecodeMeasurements picks the peak power limit by the same
      // byte.
      number_ofStep_meter_FWD = w->ee2Byte1.load() == 0x31 ? 120 : 60;
      memcpy(shown, w->ee2Data, sizeof w->ee2Data);
      LogProgress("EE2: %x %x %s\n", w->ee2Byte0.load(), w->ee2Byte1.load(), shown);
      break;
    }
    case '3': {
      // The page holds the multiplier as text, each character sent as a hex pair. Eleven
      // characters are enough for one digit, the point and nine decimals, the form in which the
      // multiplier is also sent.
      int n = PageBytes(text, length, data, 11);
      memcpy(shown, data, static_cast<size_t>(n));
      double value = strtod(shown, nullptr);
      // strtod gives 0 when there is no number, so an empty or unreadable page fails this test too
      // and the multiplier in use is kept.
      if (value > 0 && value < 2) w->multiplier = value;
      LogProgress("EE3: %01.09f (%s , %s)\n", w->multiplier.load(), shown, text);
      break;
    }
    default:
      break;
  }
}

void DecodeGeneralSettings(Works* w, const char* text) {
  char copy[11] = {};
  bool cut = false;
  for (int i = 0; i < 10; ++i) {
    char c = text[2 + i];
    // An early ';' or NUL means fewer than ten characters came. They are still stored, with zeros
    // after them, and the log notes the error.
    if (c == ';' || c == '\0') {
      cut = true;
      break;
    }
    copy[i] = c;
  }
  if (cut) LogProgress("ERRORE!! Impostazioni Generali\n");
  // All eleven bytes are copied, terminator included, so generalSettings must hold at least that
  // many. BuildLinearCommand later changes and sends this same string.
  memcpy(w->generalSettings, copy, sizeof copy);
  LogProgress("Impostazioni Generali : %s (%s)\n", w->generalSettings, text);
}

// Decodes everything but the status and ends with the next-command choice; false when the reply
// matches no command.
bool DecodeSimple(Works* w, const char* text, int length) {
  char a = text[0], b = text[1];
  auto is = [&](const char* letters) { return a == letters[0] && b == letters[1]; };
  if (is("VS")) {
    // Seven version characters from position 3 need a reply of at least 10.
    if (length < 10) return false;
    snprintf(w->microVersion, sizeof w->microVersion, "%.7s", text + 3);
  } else if (is("TU")) {
    w->tunerOn = static_cast<uint8_t>(text[2] - '0');
  } else if (is("SA")) {
    // The amplifier counts antennas from 1, the record from 0. Any other character leaves the
    // antenna as it was.
    if (text[2] >= '1' && text[2] <= '3') w->antenna = text[2] - '1';
  } else if (is("FM")) {
    // The eleven digits start at position 3, hence the 14. A short reply or a zero keeps the last
    // measured frequency.
    long hz = length >= 14 ? DecimalField(text, 3, 11) : 0;
    if (hz > 0) w->freqMeasured = static_cast<int32_t>(hz);
  } else if (is("FA") || is("MT") || is("FS") || is("MP") || is("TS")) {
  } else if (is("CP")) {
    w->errorFlags = static_cast<uint8_t>(w->errorFlags.load() & ~1);
  } else if (is("AT")) {
    int step = (text[2] == '1' ? 2 : 0) + (text[3] == '1' ? 1 : 0);
    // The step read back is kept apart from the step wanted. DecodeMeasurements compares the two
    // to know whether the last change has been confirmed.
    w->attenuatorRead = static_cast<uint8_t>(step);
    LogProgress("ATTENUATORE SET: %x (%x)\n", w->attenuatorRead.load(), w->attenuator.load());
  } else if (is("AB")) {
    LogProgress(">> ByPass Ampl: %s\n", text);
    if (text[2] == '1') w->ampBypass = 1;
    if (text[2] == '0') w->ampBypass = 0;
  } else if (is("AN")) {
    LogProgress("read antenna %s\n", text);
    if (text[2] >= '0' && text[2] <= '9') w->antennaIn = text[2] - '0';
    LogProgress("N Used Antenna: %i\n", w->antennaIn.load() + 1);
    // Bit 0x20 is added only while 0x10 is set, so an antenna reply at any other time leaves
    // CarrierRequest alone.
    if ((w->CarrierRequest.load() & 0x10) != 0) w->CarrierRequest |= 0x20;
  } else if (is("FN")) {
    LogProgress("Ventola: %s\n", text);
  } else if (is("PS")) {
    LogProgress("Protezioni automatiche setted : %s\n", text);
  } else if (is("SF")) {
    LogProgress("Pilotaggio Relè : %s\n", text);
  } else if (is("MR")) {
    LogProgress("RESET MICRO: %s\n", text);
    if (text[2] == '0') {
      // Setting bit 0 and clearing bit 1 arms one report of a reset: flags of 3 become 1.
      // DecodeMeasurements adds the error only in that state and then sets bit 1 again.
      w->microFlags = static_cast<uint8_t>((w->microFlags.load() | 1) & ~2);
      LogProgress("RESET MICRO ----------------------------------  %x\n", w->microFlags.load());
    }
  } else if (is("GM")) {
    LogProgress("Impostazioni Generic mode : %s\n", text);
  } else if (is("GS")) {
    DecodeGeneralSettings(w, text);
  } else if (is("ER")) {
    if (length < 7) return false;
    DecodeEeprom(w, text, length);
  } else if (is("CM")) {
    LogProgress("!!!!!!!!!!!!!!!!!!Impostazioni Moltiplicatore OK: %s\n", text);
    NextCmdPriority(w, kCmdStatus);
    BoardSleepMs(20);
    // From here on DecodeCatCmd evaluates the measurements in status replies. This branch has
    // already chosen the next command, so it returns before the common ending does it again.
    w->microReady = 1;
    return true;
  } else {
    return false;
  }
  // Every other accepted reply leads back to a status request, which keeps the polling going.
  NextCmdPriority(w, kCmdStatus);
  BoardSleepMs(20);
  return true;
}

// 255 lies outside 0 to 15, so a bad character stays distinct from every real digit.
uint8_t HexDigit(char c) {
  int v = charToInt(c);
  return v < 0 ? 255 : static_cast<uint8_t>(v);
}

// The order is that of bits 0 to 4 of ampState2, which index this table.
const char* const kAlarmSources[5] = {"I OUT", "REFL", "FWD", "SENS PW", "FILTER TX"};

// A stored temperature of exactly 0 takes the new reading; otherwise it is smoothed over about ten replies.
void UpdateTemperature(std::atomic<float>& stored, float reading) {
  // With 30 stored, a reading of 40 gives (270 + 40) / 10 = 31, so one stray reading moves the
  // value by only a tenth of the difference.
  float old = stored.load();
  stored = old == 0 ? reading : (9 * old + reading) / 10;
}

// Works by fixed positions: state digits at 2 and 3, six four-digit readings from 4 to 27, alarm
// digits from 28, the peak reading at 32. States and errors are handled first, then the readings,
// and last the checks that depend on them.
void DecodeMeasurements(Works* w, const char* text) {
  if (w->sendAllForError.load() == 2) {
    GestErroreSerial(w);
    LogProgress(">>> ERRORI: End Gest Errori!!\n");
    w->sendAllForError = 0;
  }
  w->ampState0 = HexDigit(text[2]);
  w->ampState1 = HexDigit(text[3]);
  uint8_t hi = HexDigit(text[29]), lo = HexDigit(text[28]);
  // The low digit comes first in the reply: "21" at positions 28 and 29 means 0x12. One bad digit
  // makes the whole byte 255.
  w->ampState2 = hi == 255 || lo == 255 ? 255 : static_cast<uint8_t>(lo + 16 * hi);
  w->ampState3 = HexDigit(text[30]);
  uint8_t s0 = w->ampState0, s1 = w->ampState1, s2 = w->ampState2;

  // Bit 3 tells whether the amplifier is bypassed. Only a difference from the record is stored and
  // logged, so the log is not filled by every status reply.
  if ((s1 & 8) != 0 && w->ampBypass.load() == 0) {
    LogProgress("--------------- AMPL ERRORE : bypass on %s\n", text);
    w->ampBypass = 1;
  } else if ((s1 & 8) == 0 && w->ampBypass.load() == 1) {
    LogProgress("--------------- AMPL ERRORE : bypass off %s\n", text);
    w->ampBypass = 0;
  }

  // The amplifier's own attenuator state is taken over only when no tuning runs and the last step
  // asked for has been confirmed. Otherwise a change still on its way would be mistaken for one
  // the amplifier made.
  if (w->tuneState.load() == 0 && w->attenuatorRead.load() == w->attenuator.load()) {
    bool pad3 = (s0 & 8) != 0, pad2 = (s0 & 4) != 0;
    // Bit 3 counts 2 and bit 2 counts 1, as in the AT command: a digit of C gives step 3, a digit
    // of 8 step 2.
    uint8_t step = pad3 && pad2 ? 3 : pad3 ? 2 : pad2 ? 1 : 0;
    if (step != w->attenuator.load()) {
      // All three fields move together, so the wanted and confirmed steps still match at the next
      // reply and the key's selection follows.
      w->attenuator = step;
      w->attenuatorRead = step;
      w->AttenuatorSel = step;
      LogProgress("STATE DA ERRORE : attenuatore 3dB=%s 2dB=%s\n", pad3 ? "on" : "off", pad2 ? "on" : "off");
    }
  }

  if ((s2 & 0x80) != 0 && (w->microFlags.load() & 1) != 0 && (w->microFlags.load() & 2) == 0) {
    AddErrore(w, kErrMicroReset);
    w->microFlags |= 2;
    LogProgress("Add Err RESET MICRO\n");
  }

  // Band standby takes precedence: while its bit is set, the five alarm bits are not looked at and
  // an amplifier alarm already listed is not removed.
  if ((s2 & 0x40) != 0) {
    AddErrore(w, kErrBandStandby);
  } else if ((s2 & 0x1F) != 0) {
    // Each set bit names its source before the one shared alarm is added: 0x05 names "I OUT" and
    // "FWD".
    for (int bit = 0; bit < 5; ++bit)
      if ((s2 & (1 << bit)) != 0) SetErrorDetail(w, kErrAmpAlarm, kAlarmSources[bit]);
    AddErrore(w, kErrAmpAlarm);
  } else {
    DeleteErrore(w, kErrAmpAlarm);
    ClearProtectionAfterReset(w);
  }
  if ((s2 & 0x20) != 0) AddErrore(w, kErrInputPower);
  if ((s1 & 2) != 0) {
    AddErrore(w, kErrHighSwr);
  } else {
    DeleteErrore(w, kErrHighSwr);
    ClearProtectionAfterReset(w);
  }
  if ((s1 & 4) == 0) ClearProtectionAfterReset(w);

  // The temperature log starts afresh with the first transmission of the run.
  if (w->EnableLOGTemp.load() == 1 && (s1 & 1) != 0 && w->tempLogStarted.load() == 0) {
    LogProgress("REMOVE file LOG \n");
    LogTempFunction(w, -1);
    LogTempFunction(w, 0);
    w->tempLogStarted = 1;
  }

  w->adcIn = static_cast<uint16_t>(DecimalField(text, 4, 4));
  w->adcFwd = static_cast<uint16_t>(DecimalField(text, 8, 4));
  w->adcRefl = static_cast<uint16_t>(DecimalField(text, 12, 4));
  // It is given only the record, so the three readings of this reply must be stored before the
  // call.
  UpdatePowersFromReadings(w);
  w->current = static_cast<float>(DecimalField(text, 16, 4));

  UpdateTemperature(w->temp1, CalcolaTemp(static_cast<int>(DecimalField(text, 20, 4))));
  UpdateTemperature(w->temp2, CalcolaTemp(static_cast<int>(DecimalField(text, 24, 4))));

  if (w->EnablePwrPeak.load() == 1) {
    float raw = static_cast<float>(DecimalField(text, 32, 4));
    // Power grows with the square of the reading: a factor of 0.005 and a reading of 100 give 50.
    // The result is then capped at 130 or 70, according to the EEPROM byte.
    float peak = SearchK(w, kFactorForward) * raw * raw;
    float most = w->ee2Byte1.load() == 0x31 ? 130.0f : 70.0f;
    w->peakPower = peak > most ? most : peak;
  }

  searchPercentVentola(w);
  // Both limit checks use the smoothed temperatures updated above, so a single high reading does
  // not count in full.
  GestTemperatureFunction(w, kErrBoardTempLimit, kErrBoardTempAlarm, kErrBoardTempWarning, w->temp1,
                          w->MaxTemperature);
  GestTemperatureFunction(w, kErrHeatsinkTempLimit, kErrHeatsinkTempAlarm, kErrHeatsinkTempWarning, w->temp2,
                          w->MaxTemperature2);
}

}  // namespace

// Carries out the steering after a status reply.
void SteerStatusReply(Works* w) {
  const uint8_t state = w->tuneState.load();
  const StatusSteering s = SteerAfterStatus(state, w->swr.load());
  // The new state is stored before RunTuneStep is called, so the step works with it.
  if (s.tuneState != state) w->tuneState = s.tuneState;
  if (s.tuneStep) RunTuneStep(w);
  int next = s.next;
  if (s.queuedFirst) {
    // A queued command replaces the steering's own choice; a negative code means none was taken,
    // and that choice stands.
    int code = TakeQueuedCmd(w);
    if (code >= 0) next = code;
  }
  linearProcessStatus = next;
  BoardSleepMs(kStatusReplyPauseMs + s.pauseMs);
}

// Both letter cases are accepted: 'b' and 'B' give 11. The -1 is what HexByte and HexDigit test to
// detect a bad character.
int charToInt(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void DecodeCatCmd(Works* w, const char* text, int count) {
  // A reply repeats the letters of its command. One with other letters (or too short to have
  // them) answers no command just sent: typically the late answer to an earlier one, which taken
  // here would shift every later reply by one. It is refused like a reply that matches nothing.
  if (count < 3 || text[0] != static_cast<char>(w->lastCmdCh0.load()) ||
      text[1] != static_cast<char>(w->lastCmdCh1.load())) {
    Unrecognised(w, text);
    return;
  }
  // One of these marks after the letters means the command itself was rejected, so it goes to the
  // retry handling and nothing is decoded.
  if (text[2] == '?' || text[2] == '!' || text[2] == '&') {
    LogProgress("---------------------------------------CMD Errato:%s\n", text);
    GestRetrayCMD(w);
    BoardSleepMs(20);
    return;
  }
  if (text[0] == 'S' && text[1] == 'T') {
    // The measurements need the whole layout up to the alarm digits; a shorter reply is refused.
    if (count < 32) {
      Unrecognised(w, text);
      return;
    }
    // Measurements are skipped until microReady is 1, which DecodeSimple sets on the "CM" reply.
    // The steering runs in either case, as it chooses the next command.
    if (w->microReady.load() == 1) DecodeMeasurements(w, text);
    SteerStatusReply(w);
    return;
  }
  if (!DecodeSimple(w, text, count)) Unrecognised(w, text);
}
