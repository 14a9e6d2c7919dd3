// The settings file's key table: each key's reading, writing, start value and reset value.
#include "record/setup_keys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <limits>
#include <type_traits>
#include <unistd.h>

#include "record/globals.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/file_numbers.h"
#include "platform/settings_file.h"
#include "platform/log.h"
#include "record/transceiver_params.h"

namespace {

// ---- value parsing ----

// A whole number, and nothing else, within the range of long.
bool ParseLong(const char* text, long* out) {
  long long v = 0;
  if (!ParseFileInteger(text, 10, &v)) return false;
  *out = static_cast<long>(std::clamp<long long>(v, LONG_MIN, LONG_MAX));
  return true;
}

bool ParseDouble(const char* text, double* out) { return ParseFileFloat(text, out); }

// A flag or digit: one number 0..9 and nothing else.
bool ParseDigit(const char* text, char* out) {
  long v = 0;
  if (!ParseLong(text, &v) || v < 0 || v > 9) return false;
  *out = static_cast<char>('0' + v);
  return true;
}

template <size_t N>
void CopySlot(char (&slot)[N], const char* text) {
  size_t n = strnlen(text, N - 1);  // a value longer than its slot is cut to the slot
  // A cut value does not end in a carriage return: the next read would take it for a line end.
  while (n > 0 && text[n - 1] == '\r') --n;
  memcpy(slot, text, n);
  slot[n] = '\0';
}

// A setting lives either in a works field (a member pointer) or in a program-wide variable
// (a pointer to it); Ref gives the one storage place of either.
template <auto Place>
auto& Ref(Works* w) {
  if constexpr (std::is_member_object_pointer_v<decltype(Place)>) {
    return w->*Place;
  } else {
    return *Place;
  }
}

template <auto Place>
using ValueOf = decltype(Ref<Place>(nullptr).load());

// ---- key kinds ----

// A flag or digit kept only in the settings record.
template <auto Slot>
constexpr SetupKey FlagKey(const char* key, const char* start, const char* reset) {
  return {key,
          [](Works* w, const char*, const char* v) {
            char digit = 0;
            if (!ParseDigit(v, &digit)) return false;
            (w->setup->*Slot) = digit;
            return true;
          },
          [](Works* w, char* out, size_t n) { snprintf(out, n, "%c", (w->setup->*Slot).load()); },
          start, reset};
}

// A text kept only in the settings record.
template <auto Slot>
constexpr SetupKey TextKey(const char* key, const char* start, const char* reset) {
  return {key,
          [](Works* w, const char*, const char* v) {
            CopySlot(w->setup->*Slot, v);
            return true;
          },
          [](Works* w, char* out, size_t n) { snprintf(out, n, "%s", w->setup->*Slot); }, start,
          reset};
}

// A digit converted into a works field: field = digit - Offset, limited to 0..Max.
template <auto Field, auto Slot, int Offset = 0, int Max = 9>
constexpr SetupKey DigitKey(const char* key, const char* start, const char* reset) {
  return {key,
          [](Works* w, const char* name, const char* v) {
            long read = 0;
            if (!ParseLong(v, &read)) return false;
            // The number as the file has it is limited, so that the log names the file's value.
            int digit = static_cast<int>(ClampFileValue<long>(read, Offset, Max + Offset, kSetupPath, 0, name));
            Ref<Field>(w) = static_cast<ValueOf<Field>>(digit - Offset);
            (w->setup->*Slot) = static_cast<char>('0' + digit);
            return true;
          },
          [](Works* w, char* out, size_t n) {
            char c = static_cast<char>('0' + static_cast<int>(Ref<Field>(w).load()) + Offset);
            (w->setup->*Slot) = c;
            snprintf(out, n, "%c", c);
          },
          start, reset};
}

// Stores a whole number read for a key into its settings slot: the text as the file has it, or
// the number it was limited to.
template <size_t N>
void StoreNumberSlot(char (&slot)[N], const char* text, long value, long read) {
  if (value == read) {
    CopySlot(slot, text);
    return;
  }
  char limited[24];
  snprintf(limited, sizeof limited, "%ld", value);
  CopySlot(slot, limited);
}

// A whole number converted into a works field or program-wide variable, limited to Min..Max
// (by default the range of the field's type). The file gets the full number even if the
// settings slot is narrower.
template <auto Field, auto Slot, long Min = std::numeric_limits<ValueOf<Field>>::min(),
          long Max = std::numeric_limits<ValueOf<Field>>::max()>
constexpr SetupKey IntKey(const char* key, const char* start, const char* reset) {
  return {key,
          [](Works* w, const char* name, const char* v) {
            long read = 0;
            if (!ParseLong(v, &read)) return false;
            long value = ClampFileValue(read, Min, Max, kSetupPath, 0, name);
            Ref<Field>(w) = static_cast<ValueOf<Field>>(value);
            StoreNumberSlot(w->setup->*Slot, v, value, read);
            return true;
          },
          [](Works* w, char* out, size_t n) {
            snprintf(out, n, "%d", static_cast<int>(Ref<Field>(w).load()));
            CopySlot(w->setup->*Slot, out);
          },
          start, reset};
}

// A whole number held as value / Scale in a floating field; the number is limited to Min..Max.
// Written back as value x Scale, rounded to the nearest whole number so that a value never
// drifts from one save to the next. With IntegerDivide the stored value is the integer quotient.
template <auto Field, auto Slot, int Scale, bool IntegerDivide = false, long Min = INT_MIN, long Max = INT_MAX>
constexpr SetupKey ScaledKey(const char* key, const char* start, const char* reset) {
  return {key,
          [](Works* w, const char* name, const char* v) {
            long read = 0;
            if (!ParseLong(v, &read)) return false;
            long value = ClampFileValue(read, Min, Max, kSetupPath, 0, name);
            using T = ValueOf<Field>;
            Ref<Field>(w) = IntegerDivide ? static_cast<T>(value / Scale)
                                          : static_cast<T>(static_cast<T>(value) / static_cast<T>(Scale));
            StoreNumberSlot(w->setup->*Slot, v, value, read);
            return true;
          },
          [](Works* w, char* out, size_t n) {
            double scaled = static_cast<double>(Ref<Field>(w).load()) * Scale;
            snprintf(out, n, "%ld", std::lround(scaled));
            CopySlot(w->setup->*Slot, out);
          },
          start, reset};
}

// A waterfall switch: '0' clears both bits of SpectrumFlags, any other character sets them.
template <int Bit, int Mirror>
constexpr SetupKey SpectrumBitKey(const char* key, const char* start, const char* reset) {
  return {key,
          [](Works* w, const char*, const char* v) {
            if (v[0] == '\0') return false;
            constexpr uint8_t mask = (1u << Bit) | (1u << Mirror);
            if (v[0] == '0') {
              w->SpectrumFlags &= static_cast<uint8_t>(~mask);
            } else {
              w->SpectrumFlags |= mask;
            }
            return true;
          },
          [](Works* w, char* out, size_t n) {
            snprintf(out, n, "%c", (w->SpectrumFlags.load() & (1u << Bit)) ? '1' : '0');
          },
          start, reset};
}

// A waterfall limit, a double in works mirrored in the settings record's float, limited to the
// editor's -200..200 dB.
template <auto Field, auto Slot>
constexpr SetupKey DoubleKey(const char* key, const char* start, const char* reset) {
  return {key,
          [](Works* w, const char* name, const char* v) {
            double value = 0;
            if (!ParseDouble(v, &value)) return false;
            value = ClampFileValue(value, -200.0, 200.0, kSetupPath, 0, name);
            Ref<Field>(w) = value;
            w->setup->*Slot = static_cast<float>(value);
            return true;
          },
          [](Works* w, char* out, size_t n) {
            w->setup->*Slot = static_cast<float>(Ref<Field>(w).load());
            snprintf(out, n, "%f", Ref<Field>(w).load());
          },
          start, reset};
}

// ---- keys with rules of their own ----

bool ReadPassphrase(Works* w, const char*, const char* v) {
  CopySlot(w->Passphrase, v);
  return true;
}
void WritePassphrase(Works* w, char* out, size_t n) { snprintf(out, n, "%s", w->Passphrase); }

bool ReadAudioCompress(Works* w, const char*, const char* v) {
  long value = 0;
  if (!ParseLong(v, &value) || value < INT_MIN || value > INT_MAX) return false;
  w->AudioCompress = static_cast<int32_t>(value);
  w->opusBitrate = static_cast<int32_t>(value);
  CopySlot(w->setup->AudioCompress, v);
  return true;
}
void WriteAudioCompress(Works* w, char* out, size_t n) {
  snprintf(out, n, "%d", w->AudioCompress.load());
  CopySlot(w->setup->AudioCompress, out);
}

bool ReadTcpPort(Works* w, const char*, const char* v) {
  long value = 0;
  if (!ParseLong(v, &value) || value < SHRT_MIN || value > SHRT_MAX) return false;
  w->TcpPort = static_cast<int16_t>(value);
  return true;
}
void WriteTcpPort(Works* w, char* out, size_t n) { snprintf(out, n, "%d", w->TcpPort.load()); }

bool ReadEnableFFT(Works* w, const char*, const char* v) {
  char digit = 0;
  if (!ParseDigit(v, &digit)) return false;
  w->setup->EnableFFT = digit;
  w->setup->FftActive = digit;
  return true;
}
void WriteEnableFFT(Works* w, char* out, size_t n) { snprintf(out, n, "%c", w->setup->EnableFFT.load()); }

bool ReadEnable1600(Works* w, const char*, const char* v) {
  char digit = 0;
  if (!ParseDigit(v, &digit)) return false;
  w->setup->Enable1600 = digit;
  w->setup->FftActive = '1';
  return true;
}
void WriteEnable1600(Works* w, char* out, size_t n) { snprintf(out, n, "%c", w->setup->Enable1600.load()); }

// EnableDebug 2 is honoured while running and stored as 0.
bool ReadEnableDebug(Works* w, const char*, const char* v) {
  char digit = 0;
  if (!ParseDigit(v, &digit)) return false;
  w->EnableDebug = static_cast<uint8_t>(digit - '0');
  w->setup->EnableDebug = digit;
  return true;
}
void WriteEnableDebug(Works* w, char* out, size_t n) {
  int value = w->EnableDebug.load();
  char c = static_cast<char>('0' + (value == 2 ? 0 : value));
  w->setup->EnableDebug = c;
  snprintf(out, n, "%c", c);
}

// Chunk and buffering times in milliseconds; a chunk of 5 ms is 240 sample frames.
bool ReadChunkTime(Works* w, const char*, const char* v) {
  double value = 0;
  if (!ParseDouble(v, &value) || value <= 0 || value > 1000) return false;
  w->setup->ChunkTime = static_cast<float>(value);
  int32_t frames = static_cast<int32_t>(w->setup->ChunkTime * 240 / 5);
  w->playChunk = frames;
  w->capChunk = frames;
  return true;
}
void WriteChunkTime(Works* w, char* out, size_t n) { snprintf(out, n, "%f", w->setup->ChunkTime); }

bool ReadBufferingTime(Works* w, const char*, const char* v) {
  double value = 0;
  if (!ParseDouble(v, &value) || value < 0 || value > 100000) return false;
  w->setup->BufferingTime = static_cast<float>(value);
  if (w->setup->ChunkTime > 0)
    w->bufferChunks = static_cast<int32_t>(w->setup->BufferingTime / w->setup->ChunkTime);
  return true;
}
void WriteBufferingTime(Works* w, char* out, size_t n) { snprintf(out, n, "%f", w->setup->BufferingTime); }

}  // namespace

// The limits of the numbers: what the menus can set (banks, long press, peak release, tuning,
// views, fan mode, waterfall, frequency counter period), the spectrum editor's ranges for the
// plot defaults, at least one block for Divide, four digits for the PS and GM command fields, a
// percent for the processor fan; any other number only the range of its field's type.
// clang-format off
const SetupKey kSetupKeys[kSetupKeyCount] = {
    {"Passphrase", ReadPassphrase, WritePassphrase, "", nullptr},
    FlagKey<&SetupText::EnableKeyb>("EnableKeyb", "1", "0"),
    FlagKey<&SetupText::EnableSpi>("EnableSpi", "0", "0"),
    FlagKey<&SetupText::EnableTouch>("EnableTouch", "0", "0"),
    FlagKey<&SetupText::DelayedTouch>("DelayedTouch", "0", "0"),
    FlagKey<&SetupText::EnableGPIO>("EnableGPIO", "1", "1"),
    FlagKey<&SetupText::EnableRead>("EnableRead", "0", "0"),
    FlagKey<&SetupText::EnableWrite>("EnableWrite", "0", "0"),
    FlagKey<&SetupText::EnableCAT>("EnableCAT", "0", "0"),
    FlagKey<&SetupText::EnableLinear>("EnableLinear", "1", "1"),
    FlagKey<&SetupText::EnableTime>("EnableTime", "1", "1"),
    FlagKey<&SetupText::WebSocket>("WebSocket", "1", "0"),
    TextKey<&SetupText::Pitch>("Pitch", "2500", nullptr),
    TextKey<&SetupText::Quality>("Quality", "100", nullptr),
    TextKey<&SetupText::AudioIn>("AudioIn", "hw:1", "hw:1"),
    TextKey<&SetupText::InChannels>("InChannels", "2", nullptr),
    {"AudioCompress", ReadAudioCompress, WriteAudioCompress, "30000", "30000"},
    TextKey<&SetupText::AudioOut>("AudioOut", "hw:1", "hw:1"),
    TextKey<&SetupText::Server>("Server", "127.0.0.1", nullptr),
    {"TcpPort", ReadTcpPort, WriteTcpPort, "6666", "6666"},
    TextKey<&SetupText::CatPort>("CatPort", "/dev/ZUNACAT", "/dev/ZUNACAT"),
    TextKey<&SetupText::SerPort>("SerPort", "/dev/ZUNASER", "/dev/ZUNASER"),
    TextKey<&SetupText::LinPort>("LinPort", "/dev/ttyAMA0", "/dev/ttyAMA0"),
    DigitKey<&Works::antenna, &SetupText::NumAntenna, 1, 2>("NumAntenna", "1", nullptr),
    DigitKey<&Works::EnablePwrPeak, &SetupText::EnablePwrPeak, 0, 1>("EnablePwrPeak", "0", "0"),
    DigitKey<&Works::TempMode, &SetupText::TempMode, 0, 1>("TempMode", "0", "0"),
    DigitKey<&Works::FreqSensIn, &SetupText::FreqSensIn>("FreqSensIn", "0", "1"),
    IntKey<&Works::FreqPeriodTime, &SetupText::FreqPeriodTime, 10, 10000>("FreqPeriodTime", "10", "10"),
    DigitKey<&Works::AttenuatorTune, &SetupText::AttenuatorTune, 0, 3>("AttenuatorTune", "0", "3"),
    ScaledKey<&Works::SWRescAutoTune, &SetupText::SWRescAutoTune, 100, false, 0, 1000>("SWRescAutoTune", "0", "0"),
    DigitKey<&Works::ViewTimeStr, &SetupText::ViewTimeStr>("ViewTimeStr", "0", "0"),
    DigitKey<&Works::ViewTemp, &SetupText::ViewTemp>("ViewTemp", "0", "0"),
    ScaledKey<&Works::MaxTemperature, &SetupText::MaxTemperature, 10>("MaxTemperature", "700", "700"),
    ScaledKey<&Works::MaxTemperature2, &SetupText::MaxTemperature2, 10>("MaxTemperature2", "800", "800"),
    DigitKey<&Works::AutoTuneMaxCicli, &SetupText::AutoTuneMaxCicli, 0, 4>("AutoTuneMaxCicli", "0", "0"),
    DigitKey<&Works::PowerUnits, &SetupText::PowerUnits, 0, 1>("PowerUnits", "0", "0"),
    DigitKey<&Works::SaveScreenIdx, &SetupText::SaveScreenIdx, 0, 5>("SaveScreenIdx", "0", "4"),
    DigitKey<&Works::AutoTuneMode, &SetupText::AutoTuneMode, 0, 1>("AutoTuneMode", "0", "1"),
    {"EnableFFT", ReadEnableFFT, WriteEnableFFT, "0", "0"},
    IntKey<&Works::Divide, &SetupText::Divide, 1>("Divide", "4", "4"),  // at least one block is analysed
    IntKey<&Works::MaxTempAllowed, &SetupText::MaxTempAllowed>("MaxTempAllowed", "75", "75"),
    IntKey<&Works::MaxTempAllowed2, &SetupText::MaxTempAllowed2>("MaxTempAllowed2", "85", "85"),
    IntKey<&Works::PSpar1, &SetupText::PSpar1, 0, 9999>("PSpar1", "1", "1"),
    IntKey<&Works::PSpar2, &SetupText::PSpar2, 0, 9999>("PSpar2", "1000", "1000"),
    DigitKey<&Works::Isteresi1, &SetupText::Isteresi1>("Isteresi1", "3", "3"),
    DigitKey<&Works::Isteresi2, &SetupText::Isteresi2>("Isteresi2", "1", "1"),
    IntKey<&Works::PSpar3, &SetupText::PSpar3, 0, 9999>("PSpar3", "0", "80"),
    IntKey<&Works::PSpar4, &SetupText::PSpar4, 0, 9999>("PSpar4", "0", "50"),
    ScaledKey<&Works::OffsetPlot, &SetupText::OffsetPlot, 10, true, 0>("OffsetPlot", "0", nullptr),
    IntKey<&Works::RefLevelPlot, &SetupText::RefLevelPlot, -200, 200>("RefLevelPlot", "0", "0"),
    IntKey<&Works::RefPosPlot, &SetupText::RefPosPlot, 0, 10>("RefPosPlot", "10", "10"),
    IntKey<&Works::PointDivPlot, &SetupText::PointDivPlot, 1, 20>("PointDivPlot", "10", "10"),
    TextKey<&SetupText::CatSerialPort>("CatSerialPort", "/dev/ZUNA817", "/dev/ZUNA817"),
    IntKey<&Works::TUNEenabled, &SetupText::TUNEenabled>("TUNEenabled", "0", "0"),
    IntKey<&Works::TUNEpttout, &SetupText::TUNEpttout>("TUNEpttout", "1", nullptr),
    IntKey<&Works::NumBanco, &SetupText::NumBanco, 0, kBankCount - 1>("NumBanco", "0", "0"),
    IntKey<&Works::GMpar1, &SetupText::GMpar1, 0, 9999>("GMpar1", "2", "2"),
    IntKey<&Works::GMpar2, &SetupText::GMpar2, 0, 9999>("GMpar2", "100", "100"),
    IntKey<&fattoremedia, &SetupText::Peak_media>("Peak_media", "2", "2"),
    ScaledKey<&PeakDecrement, &SetupText::Peak_ValDec, 10>("Peak_ValDec", "10", "10"),
    IntKey<&PeakDecrementTime, &SetupText::Peak_TimeDec>("Peak_TimeDec", "1", "1"),
    IntKey<&TimerPeakSec, &SetupText::Peak_Time, 0, 5000>("Peak_Time", "3000", "3000"),
    IntKey<&Works::MAXbank, &SetupText::MAXbank, 2, kBankCount>("MAXbank", "3", "3"),
    ScaledKey<&TIME_LONG_PRESS, &SetupText::BTN_longpress_Time, 10, false, 3, 50>("BTN_longpress_Time", "5", "5"),
    {"EnableDebug", ReadEnableDebug, WriteEnableDebug, "0", "0"},
    {"Enable1600", ReadEnable1600, WriteEnable1600, "1", "1"},
    DigitKey<&Works::EnableLOGTemp, &SetupText::EnableLOGTemp>("EnableLOGTemp", "0", "0"),
    IntKey<&Works::AudioBuffers, &SetupText::AudioBuffers>("AudioBuffers", "20", "10"),
    FlagKey<&SetupText::AutoTuneTipo>("AutoTuneTipo", "2", nullptr),
    IntKey<&Works::CPUTempVentola, &SetupText::CPUTempVentola>("CPUTempVentola", "80", "80"),
    IntKey<&Works::CPUPercVentola, &SetupText::CPUPercVentola, 0, 100>("CPUPercVentola", "70", "70"),
    {"ChunkTime", ReadChunkTime, WriteChunkTime, "10.000000", nullptr},
    {"BufferingTime", ReadBufferingTime, WriteBufferingTime, "100.000000", nullptr},
    DigitKey<&Works::FANmode, &SetupText::FANmode, 0, 2>("FANmode", "0", "0"),
    DigitKey<&Works::ViewType, &SetupText::ViewType, 0, 5>("ViewType", "1", "0"),
    DigitKey<&Works::ViewTX, &SetupText::ViewTX, 0, 5>("ViewTX", "0", "0"),
    SpectrumBitKey<0, 4>("WTenable", "0", "0"),
    SpectrumBitKey<1, 5>("WTposition", "0", "0"),
    DigitKey<&Works::WTscroll, &SetupText::WTscroll, 0, 1>("WTscroll", "0", "0"),
    DoubleKey<&Works::WTminVal, &SetupText::WTminVal>("WTminVal", "-140.000000", "-140.000000"),
    DoubleKey<&Works::WTmaxVal, &SetupText::WTmaxVal>("WTmaxVal", "-40.000000", "-40.000000"),
    DigitKey<&Works::LocalRemote, &SetupText::LocalRemote, 0, 1>("LocalRemote", "0", nullptr),
};
// clang-format on

int MatchSetupLine(const char* line, const char** value) {
  for (int i = 0; i < kSetupKeyCount; ++i) {
    const char* key = kSetupKeys[i].key;
    size_t len = strlen(key);
    if (strncmp(line, key, len) == 0 && line[len] == ':' && line[len + 1] == ' ') {
      *value = line + len + 2;
      return i;
    }
  }
  return -1;
}
