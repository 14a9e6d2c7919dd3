// Settings file: start values, reading rules and limits, round trip, reset, safe rewriting.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "record/globals.h"
#include "record/setup.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "setup_start_file.h"
#include "tuner/bank_table.h"
#include "test_support.h"

namespace {

// Gives the text the writer makes from the record as it stands, without touching the file, so that
// a test can check the settings in memory on their own.
std::string Dump(Works* w) {
  char text[kSetupFileMax];
  size_t len = FormatSetup(w, text, sizeof text);
  return std::string(text, len);
}

// The value a key has in a settings file text, or "<missing>".
std::string ValueIn(const std::string& file, const std::string& key) {
  // The match must begin at the line's start and include the colon and blank, so asking for
  // MaxTemperature does not pick up MaxTemperature2. The first matching line is returned. An empty
  // value gives an empty string, which stays distinct from the marker for a missing key.
  for (const std::string& line : SplitLines(file))
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return "<missing>";
}

// Every key with a usable value different from its reset value, and what the reset leaves.
struct KeyChange {
  const char* key;
  const char* changed;
  // Equal to the changed value where the reset leaves the written value alone, as with Pitch 700.
  const char* afterReset;
};
// Rows stand in the writer's order and in its exact number format, because EveryKeyRoundTrips
// compares the whole text byte for byte. The values must also survive reading: OffsetPlot is a
// multiple of ten, the temperatures stay below their allowed limits, and EnableFFT is 1 because
// reading an Enable1600 line forces it on.
const KeyChange kChanges[] = {
    {"Passphrase", "Axy12Z9", "Axy12Z9"},
    {"EnableKeyb", "1", "0"},
    {"EnableSpi", "1", "0"},
    {"EnableTouch", "1", "0"},
    {"DelayedTouch", "1", "0"},
    {"EnableGPIO", "0", "1"},
    {"EnableRead", "1", "0"},
    {"EnableWrite", "1", "0"},
    {"EnableCAT", "1", "0"},
    {"EnableLinear", "0", "1"},
    {"EnableTime", "0", "1"},
    {"WebSocket", "1", "0"},
    {"Pitch", "700", "700"},
    {"Quality", "50", "50"},
    {"AudioIn", "hw:2", "hw:1"},
    {"InChannels", "1", "1"},
    {"AudioCompress", "16000", "30000"},
    {"AudioOut", "plughw:0", "hw:1"},
    {"Server", "10.1.2.3", "10.1.2.3"},
    {"TcpPort", "7000", "6666"},
    {"CatPort", "/dev/ttyUSB1", "/dev/ZUNACAT"},
    {"SerPort", "/dev/ttyUSB2", "/dev/ZUNASER"},
    {"LinPort", "/dev/ttyS1", "/dev/ttyAMA0"},
    {"NumAntenna", "3", "3"},
    {"EnablePwrPeak", "1", "0"},
    {"TempMode", "1", "0"},
    {"FreqSensIn", "0", "1"},
    {"FreqPeriodTime", "20", "10"},
    {"AttenuatorTune", "2", "3"},
    {"SWRescAutoTune", "115", "0"},
    {"ViewTimeStr", "1", "0"},
    {"ViewTemp", "1", "0"},
    {"MaxTemperature", "707", "700"},
    {"MaxTemperature2", "753", "800"},
    {"AutoTuneMaxCicli", "4", "0"},
    {"PowerUnits", "1", "0"},
    {"SaveScreenIdx", "2", "4"},
    {"AutoTuneMode", "0", "1"},
    {"EnableFFT", "1", "0"},
    {"Divide", "8", "4"},
    {"MaxTempAllowed", "80", "75"},
    {"MaxTempAllowed2", "90", "85"},
    {"PSpar1", "2", "1"},
    {"PSpar2", "900", "1000"},
    {"Isteresi1", "5", "3"},
    {"Isteresi2", "2", "1"},
    {"PSpar3", "70", "80"},
    {"PSpar4", "40", "50"},
    {"OffsetPlot", "30", "30"},
    {"RefLevelPlot", "-20", "0"},
    {"RefPosPlot", "5", "10"},
    {"PointDivPlot", "20", "10"},
    {"CatSerialPort", "/dev/ttyS2", "/dev/ZUNA817"},
    {"TUNEenabled", "3", "0"},
    {"TUNEpttout", "0", "0"},
    {"NumBanco", "2", "0"},
    {"GMpar1", "3", "2"},
    {"GMpar2", "90", "100"},
    {"Peak_media", "4", "2"},
    {"Peak_ValDec", "23", "10"},
    {"Peak_TimeDec", "2", "1"},
    {"Peak_Time", "2000", "3000"},
    {"MAXbank", "5", "3"},
    {"BTN_longpress_Time", "8", "5"},
    {"EnableDebug", "1", "0"},
    {"Enable1600", "0", "1"},
    {"EnableLOGTemp", "1", "0"},
    {"AudioBuffers", "30", "10"},
    {"AutoTuneTipo", "1", "1"},
    {"CPUTempVentola", "60", "80"},
    {"CPUPercVentola", "50", "70"},
    {"ChunkTime", "20.000000", "20.000000"},
    {"BufferingTime", "200.000000", "200.000000"},
    {"FANmode", "2", "0"},
    {"ViewType", "2", "0"},
    {"ViewTX", "1", "0"},
    {"WTenable", "1", "0"},
    {"WTposition", "1", "0"},
    {"WTscroll", "1", "0"},
    {"WTminVal", "-120.500000", "-140.000000"},
    {"WTmaxVal", "-30.250000", "-40.000000"},
    {"LocalRemote", "1", "1"},
};

std::string ChangedFile() {
  std::string text;
  for (const KeyChange& c : kChanges) text += std::string(c.key) + ": " + c.changed + "\n";
  return text;
}

}  // namespace

TEST(SetupFile, FirstStartWithoutFileWritesEveryKeyWithItsStartValue) {
  TempBoardRoot root;
  TestWorks w;
  readSetup(w.get());
  EXPECT_EQ(root.ReadFile(kSetupPath), kStartSetupFile);
  EXPECT_EQ(SplitLines(root.ReadFile(kSetupPath)).size(), 82u);
  // The live values before any file existed are the record's defaults.
  EXPECT_EQ(w->antenna, 0);
  // The file holds tenths of a degree: 700 there is 70.0 here.
  EXPECT_FLOAT_EQ(w->MaxTemperature, 70.0f);
  EXPECT_EQ(w->TcpPort, 6666);
  EXPECT_EQ(w->playChunk, 240);
  EXPECT_EQ(w->setup->ExtIoEnable, '1');
  EXPECT_EQ(w->setup->CatSerialEnable, '1');
  EXPECT_EQ(w->setup->FftActive, '1');
}

TEST(SetupFile, TableCoversEveryKeyOnceInWriterOrder) {
  std::vector<std::string> expected;
  for (const std::string& line : SplitLines(kStartSetupFile)) expected.push_back(line.substr(0, line.find(':')));
  // The count is asserted, not just expected, because the loop below indexes the lines by key
  // number and would run past a shorter list.
  ASSERT_EQ(expected.size(), static_cast<size_t>(kSetupKeyCount));
  for (int i = 0; i < kSetupKeyCount; ++i) EXPECT_EQ(expected[i], kSetupKeys[i].key);
}

struct ReadCase {
  // GoogleTest forms the test's name from this through the generator at the end of the case list,
  // so it must be unique and hold no blanks or punctuation.
  const char* name;
  std::string file;
  const char* key;
  const char* written;  // the value the writer emits after reading
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SetupReading : public ::testing::TestWithParam<ReadCase> {};

// The expected value is the one written back, so a case covers the reader's limits and the
// writer's conversion together: NumAntenna 0 is raised to 1, stored as 0 and written as 1.
TEST_P(SetupReading, ValueAfterReadingAndWritingBack) {
  TempBoardRoot root;
  root.WriteFile(kSetupPath, GetParam().file);
  TestWorks w;
  ASSERT_TRUE(LoadSetupFile(w.get(), false));
  EXPECT_EQ(ValueIn(Dump(w.get()), GetParam().key), GetParam().written);
}

// The temperature limits are in tenths and are held to the allowed degrees: 950 with 75 allowed
// becomes 750, and 100 rises to the floor of 200. OffsetPlot 57 is divided by ten as an integer,
// stored as 5 and written as 50. In the overlong case "Pitch: " and 92 nines make exactly 99
// characters, so GMpar1 starts right behind the cut; a reader that took the rest as a new line
// would give 9 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Rules, SetupReading,
    ::testing::Values(
        ReadCase{"LimitAboveAllowed", "MaxTemperature: 950\nMaxTempAllowed: 75\n", "MaxTemperature", "750"},
        ReadCase{"LimitBelowTwenty", "MaxTemperature: 100\n", "MaxTemperature", "200"},
        ReadCase{"SecondLimitAboveAllowed", "MaxTemperature2: 990\n", "MaxTemperature2", "850"},
        ReadCase{"SecondKeyNeverSetsFirst", "MaxTemperature2: 450\n", "MaxTemperature", "700"},
        ReadCase{"AntennaDigitRoundTrips", "NumAntenna: 3\n", "NumAntenna", "3"},
        ReadCase{"AntennaOutOfRangeLimited", "NumAntenna: 7\n", "NumAntenna", "3"},
        ReadCase{"AntennaZeroLimited", "NumAntenna: 0\n", "NumAntenna", "1"},
        ReadCase{"ScreenSaverIndexOutOfRangeLimited", "SaveScreenIdx: 9\n", "SaveScreenIdx", "5"},
        ReadCase{"OffsetPlotIntegerDivision", "OffsetPlot: 57\n", "OffsetPlot", "50"},
        ReadCase{"DebugTwoStoredAsZero", "EnableDebug: 2\n", "EnableDebug", "0"},
        ReadCase{"UnreadableNumberKeepsPrevious", "FreqPeriodTime: 30\nFreqPeriodTime: zz\n", "FreqPeriodTime", "30"},
        ReadCase{"UnreadableNumberKeepsDefault", "PSpar2: \n", "PSpar2", "1000"},
        ReadCase{"EmptyFlagKeepsDefault", "EnableGPIO: \n", "EnableGPIO", "1"},
        ReadCase{"LastOfTwoLinesWins", "GMpar2: 10\nGMpar2: 20\n", "GMpar2", "20"},
        ReadCase{"CarriageReturnAccepted", "GMpar1: 7\r\n", "GMpar1", "7"},
        ReadCase{"KeyIsCaseSensitive", "gmpar1: 7\n", "GMpar1", "2"},
        ReadCase{"KeyNeedsColonAndBlank", "GMpar1:7\n", "GMpar1", "2"},
        ReadCase{"TextCutToItsSlot", "Quality: 123456\n", "Quality", "123"},
        ReadCase{"TextCutBeforeACarriageReturn", "Quality: 12\r\r4\n", "Quality", "12"},
        ReadCase{"PortOutOfShortRangeKept", "TcpPort: 70000\n", "TcpPort", "6666"},
        ReadCase{"SwrDoesNotDriftOnRewrite", "SWRescAutoTune: 115\n", "SWRescAutoTune", "115"},
        ReadCase{"WaterfallAnyCharacterEnables", "WTenable: x\n", "WTenable", "1"},
        ReadCase{"ZeroChunkTimeKept", "ChunkTime: 0\n", "ChunkTime", "10.000000"},
        // Only the first 99 characters of a line are seen; the rest is not taken as a line.
        ReadCase{"OverlongLineRestIsNotALine", "Pitch: " + std::string(92, '9') + "GMpar1: 9\n", "GMpar1", "2"}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return p.param.name; });

// A number beyond what its setting can take (the editor's range; a command field's digits; a
// fan's percent; the field's type) is limited to it at reading, and the log says so.
TEST(SetupFile, NumbersBeyondTheirRangeAreLimitedAndLogged) {
  struct Case {
    const char* key;
    const char* read;
    const char* written;
    const char* range;  // as the log line gives it
  };
  const Case cases[] = {
      {"NumBanco", "2147483647", "19", "0..19"},
      {"NumBanco", "-1", "0", "0..19"},
      {"MAXbank", "1", "2", "2..20"},
      {"MAXbank", "50", "20", "2..20"},
      {"BTN_longpress_Time", "1", "3", "3..50"},
      {"BTN_longpress_Time", "99", "50", "3..50"},
      {"Peak_Time", "9000", "5000", "0..5000"},
      {"SWRescAutoTune", "5000", "1000", "0..1000"},
      {"SWRescAutoTune", "-20", "0", "0..1000"},
      {"FreqPeriodTime", "5", "10", "10..10000"},
      {"FreqPeriodTime", "99999", "10000", "10..10000"},
      {"PSpar1", "12345", "9999", "0..9999"},
      {"GMpar2", "-5", "0", "0..9999"},
      {"TUNEenabled", "300", "255", "0..255"},
      {"TUNEpttout", "-1", "0", "0..255"},
      {"CPUPercVentola", "150", "100", "0..100"},
      {"Divide", "0", "1", "1..2147483647"},
      {"AttenuatorTune", "7", "3", "0..3"},
      {"NumAntenna", "7", "3", "1..3"},  // the file's digit and range, not the 0-based field's
      {"NumAntenna", "0", "1", "1..3"},
      {"AutoTuneMaxCicli", "9", "4", "0..4"},
      {"AutoTuneMode", "3", "1", "0..1"},
      {"EnablePwrPeak", "2", "1", "0..1"},
      {"TempMode", "5", "1", "0..1"},
      {"PowerUnits", "9", "1", "0..1"},
      {"FANmode", "7", "2", "0..2"},
      {"ViewType", "8", "5", "0..5"},
      {"ViewTX", "9", "5", "0..5"},
      {"WTscroll", "4", "1", "0..1"},
      {"LocalRemote", "2", "1", "0..1"},
      {"WTmaxVal", "500", "200.000000", "-200..200"},
      {"OffsetPlot", "-30", "0", "0..2147483647"},
      {"RefLevelPlot", "-999", "-200", "-200..200"},
      {"RefPosPlot", "11", "10", "0..10"},
      {"PointDivPlot", "0", "1", "1..20"},
      {"WTminVal", "-1e9", "-200.000000", "-200..200"},
  };
  for (const Case& c : cases) {
    TempBoardRoot root;
    root.WriteFile(kSetupPath, std::string(c.key) + ": " + c.read + "\n");
    TestWorks w;
    // With the log open its lines go to standard error, where the capture picks them up for the
    // range check below.
    LogOpen(true);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(LoadSetupFile(w.get(), false));
    std::string log = testing::internal::GetCapturedStderr();
    LogOpen(false);
    EXPECT_EQ(ValueIn(Dump(w.get()), c.key), c.written) << c.key << " " << c.read;
    std::string line = std::string("/opt/set/setup.txt: ") + c.key + " ";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << c.key << "\n" << log;
    // The comma closes the range, so that an expected 0..1 is not satisfied by a logged 0..10.
    EXPECT_NE(log.find(std::string("out of range ") + c.range + ",", at), std::string::npos) << log;
  }
  // Values within the ranges are taken as they are, without a log line.
  TempBoardRoot root;
  // These values lie on the ends of their ranges (19, 20, 10000 and 2 at the top, 3 at the
  // bottom), which shows that the limits themselves are allowed.
  root.WriteFile(kSetupPath, "NumBanco: 19\nMAXbank: 20\nBTN_longpress_Time: 3\nFreqPeriodTime: 10000\nFANmode: 2\n");
  TestWorks w;
  LogOpen(true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(LoadSetupFile(w.get(), false));
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(log.find("out of range"), std::string::npos) << log;
  EXPECT_EQ(w->NumBanco, 19);
  EXPECT_EQ(w->MAXbank, 20);
  EXPECT_EQ(w->FANmode, 2);
}

// The bank number read from the file is a bank the next bank change can step from.
TEST(SetupFile, BankChangeAfterAHugeBankNumberGivesAValidBank) {
  TempBoardRoot root;
  // 2147483647 is the largest 32-bit int, so stepping up from it would overflow. The range of the
  // key limits it to 19, which is still beyond the three banks in use, and ChangeBanco has to land
  // on 0, 1 or 2.
  root.WriteFile(kSetupPath, "NumBanco: 2147483647\nMAXbank: 3\n");
  TestWorks w;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(LoadSetupFile(w.get(), false));
  ChangeBanco(w.get());
  testing::internal::GetCapturedStderr();
  EXPECT_GE(w->NumBanco, 0);
  EXPECT_LT(w->NumBanco, 3);
}

TEST(SetupFile, ConvertedFieldsFollowTheirRules) {
  TempBoardRoot root;
  root.WriteFile(kSetupPath,
                 "NumAntenna: 3\nOffsetPlot: 57\nEnableDebug: 2\nWTenable: 1\nWTposition: 0\n"
                 "Peak_ValDec: 25\nBTN_longpress_Time: 8\nChunkTime: 20.0\nBufferingTime: 200.0\n"
                 "AudioCompress: 16000\nEnableFFT: 0\nEnable1600: 0\n");
  TestWorks w;
  ASSERT_TRUE(LoadSetupFile(w.get(), false));
  EXPECT_EQ(w->antenna, 2);
  EXPECT_DOUBLE_EQ(w->OffsetPlot, 5.0);
  EXPECT_EQ(w->EnableDebug, 2);  // honoured while running
  // With WTenable 1 and WTposition 0, the bits of 0x11 must be set and those of 0x22 clear; the
  // mask leaves the other flags out of the check.
  EXPECT_EQ(w->SpectrumFlags & 0x33, 0x11);
  // This and the long-press time are stored in the file as tenths, 25 and 8 here, and live outside
  // the record.
  EXPECT_DOUBLE_EQ(PeakDecrement, 2.5);
  EXPECT_DOUBLE_EQ(TIME_LONG_PRESS, 0.8);
  // 20 ms at 48000 samples a second is 960 samples. The buffering time of 200 ms divided by the 20
  // ms chunk gives the 10 chunks checked below.
  EXPECT_EQ(w->playChunk, 960);
  EXPECT_EQ(w->capChunk, 960);
  EXPECT_EQ(w->bufferChunks, 10);
  EXPECT_EQ(w->opusBitrate, 16000);
  EXPECT_EQ(w->setup->FftActive, '1');  // forced on by Enable1600 whatever its value
}

TEST(SetupFile, EveryKeyRoundTrips) {
  TempBoardRoot root;
  root.WriteFile(kSetupPath, ChangedFile());
  TestWorks w;
  ASSERT_TRUE(LoadSetupFile(w.get(), false));
  EXPECT_EQ(Dump(w.get()), ChangedFile());
  // And once more through the file itself.
  writeSetup(w.get());
  EXPECT_EQ(root.ReadFile(kSetupPath), ChangedFile());
}

TEST(SetupFile, ResetSetsResetColumnAndKeepsTheRest) {
  TempBoardRoot root;
  root.WriteFile(kSetupPath, ChangedFile());
  TestWorks w;
  ASSERT_TRUE(LoadSetupFile(w.get(), false));
  // The changed file is loaded first so that the reset has something to undo in the rows where the
  // two columns differ. It works on the record alone.
  InitCompleteVar(w.get());
  std::string dump = Dump(w.get());
  for (const KeyChange& c : kChanges) EXPECT_EQ(ValueIn(dump, c.key), c.afterReset) << c.key;
  // 240 samples are 5 ms at 48000 a second, yet the dump still gives ChunkTime as 20.000000: after
  // a reset the live chunk size and the written time no longer agree.
  EXPECT_EQ(w->playChunk, 240);
  EXPECT_EQ(w->bufferChunks, 100);
  EXPECT_EQ(w->sampleRate, 48000);
  EXPECT_DOUBLE_EQ(TIME_LONG_PRESS, 0.5);
  EXPECT_EQ(root.ReadFile(kSetupPath), ChangedFile()) << "the reset must not write the file";
}

TEST(SetupFile, MalformedFilesNeverBreakLoading) {
  using namespace std::string_literals;  // literals with their NUL bytes and their exact length
  TempBoardRoot root;
  std::vector<std::string> files = {
      "EnableGPIO: 0\nPSpar2: 12"s,                                      // cut in the middle of a line
      "\0\0\0EnableKeyb: 0\n\xff\xfe\n"s,                                // binary bytes
      "Passphrase: " + std::string(300, 'p') + "\n",                     // longer than the passphrase
      "MaxTemperature: 99999999999999999999999\nTcpPort: -\n:\n: \n\n",  // overflowing and empty values
  };
  // The fixed seed gives the same 40 noise files on every run, so a failure can be repeated. The
  // unsigned arithmetic wraps by definition, and each byte comes from bits 16 to 23, so NULs and
  // line ends can occur too.
  unsigned seed = 7;
  for (int i = 0; i < 40; ++i) {
    std::string noise;
    for (int j = 0; j < 400; ++j) {
      seed = seed * 1103515245 + 12345;
      noise += static_cast<char>((seed >> 16) & 0xFF);
    }
    files.push_back(noise);
  }
  for (const std::string& file : files) {
    root.WriteFile(kSetupPath, file);
    TestWorks w;
    // The result is not checked, since noise need not load. What must hold either way is the state
    // afterwards: all 82 lines are still written, the passphrase stays within 115 characters and
    // the temperature limit is not under 20 degrees.
    LoadSetupFile(w.get(), false);
    std::string dump = Dump(w.get());
    EXPECT_EQ(SplitLines(dump).size(), 82u);
    EXPECT_LE(strlen(w->Passphrase), 115u);
    EXPECT_GE(w->MaxTemperature, 20.0f);
  }
}

TEST(SetupFile, PassphraseIsNeverLogged) {
  TempBoardRoot root;
  root.WriteFile(kSetupPath, "Passphrase: Asecret9\nEnableGPIO: 1\n");
  TestWorks w;
  LogOpen(true);
  testing::internal::CaptureStderr();
  readSetup(w.get());
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  // These two lines prove that the log was on and reached the capture; without them the missing
  // passphrase would mean nothing. Divide is not in the file, so its default of 4 is logged.
  EXPECT_NE(log.find("EnableGPIO: -1-"), std::string::npos);
  EXPECT_NE(log.find("Divide: -4- -4-"), std::string::npos);
  EXPECT_EQ(log.find("Asecret9"), std::string::npos);
  EXPECT_STREQ(w->Passphrase, "Asecret9");
}

TEST(SetupFile, NewPassphraseIsRandomAndSavedPrivately) {
  TempBoardRoot root;
  TestWorks w;
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    GenerateNewPassPhrase(w.get());
    std::string p = w->Passphrase;
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[0], 'A');
    for (char c : p) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << p;
    seen.insert(p);
  }
  // A few repeats among the 20 draws are tolerated, while a constant or a short cycle of
  // passphrases fails.
  EXPECT_GT(seen.size(), 15u);
  // Generating a passphrase also saves it, so the file must hold the last of the 20.
  EXPECT_EQ(ValueIn(root.ReadFile(kSetupPath), "Passphrase"), w->Passphrase);
  struct stat st;
  ASSERT_EQ(stat(root.Real(kSetupPath).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SetupFile, FailedRemountWritesNothing) {
  TempBoardRoot root;
  root.WriteFile(kSetupPath, "GMpar1: 7\n");
  TestWorks w;
  ASSERT_TRUE(LoadSetupFile(w.get(), false));
  // Memory now differs from the file, so a write that went ahead in spite of the failed remount
  // would show as 9.
  w->GMpar1 = 9;
  // The replaced command ends with status 3, and that number is the one expected in the logged
  // message.
  SetBoardCommandText(BoardCommand::RemountSettingsRw, "exit 3");
  LogOpen(true);
  testing::internal::CaptureStderr();
  writeSetup(w.get());
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  UseBoardCommands();
  EXPECT_NE(log.find("can't mount rw /opt/set/ error 3"), std::string::npos) << log;
  EXPECT_EQ(root.ReadFile(kSetupPath), "GMpar1: 7\n");
  EXPECT_EQ(w->GMpar1, 9);  // the setting in memory stays as it is
}

TEST(SetupFile, KilledWhileWritingLeavesOldOrNewCompleteFile) {
  TempBoardRoot root;
  TestWorks w;
  writeSetup(w.get());
  const std::string startFile = root.ReadFile(kSetupPath);
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child stays in this loop until it is killed, so it does not run on into the rest of
      // the test. Alternating 7 and 0 makes each write change one character and keep the file's
      // length.
      for (int i = 0;; ++i) {
        w->NumBanco = i % 2 == 0 ? 7 : 0;
        writeSetup(w.get());
      }
    }
    // The wait grows from 5 ms in the first round to 38 ms in the twelfth, so the kill falls at
    // different points of the writing.
    usleep(5000 + round * 3000);
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    std::string file = root.ReadFile(kSetupPath);
    std::string bank = ValueIn(file, "NumBanco");
    // A file cut off before this key would give the marker for a missing value and fail here.
    EXPECT_TRUE(bank == "7" || bank == "0") << bank;
    std::string other = file;
    // "NumBanco: 7" is 11 characters long. Putting the 0 back makes a complete new file equal to
    // the start file, so the comparison below covers both permitted outcomes byte for byte.
    if (bank == "7") other.replace(other.find("NumBanco: 7"), 11, "NumBanco: 0");
    EXPECT_EQ(other, startFile) << "round " << round;
  }
}
