// Telemetry and calibration: the watt law, SWR, thermistor curve, meter scale, peak hold, small conversions and the two calibration files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "amplifier/telemetry.h"
#include "amplifier/thresholds.h"
#include "record/globals.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "sim/board_root_setup.h"
#include "test_support.h"

TEST(AmpTelemetry, WattLawIsASquareFromTheOffsetAndAStraightLineBelow) {
  struct Case {
    int offset, count;
    float factor, watts;
  };
  for (const Case& c : {Case{140, 100, 1e-5f, 0.56f},      // 4 * 1e-5 * 140 * 100
                        Case{140, 860, 1e-5f, 10.0f},      // 1e-5 * 1000^2
                        Case{140, 140, 1e-5f, 0.784f},     // both laws meet at count = offset
                        Case{140, 139, 1e-5f, 0.7784f},
                        Case{140, 0, 1e-5f, 0.0f},
                        Case{0, 1000, 2e-6f, 2.0f},        // without offset: the plain square law
                        Case{100, 4095, 3.32627542e-6f, 3.32627542e-6f * 4195.0f * 4195.0f}}) {
    EXPECT_NEAR(CalcolaWatt(c.offset, c.count, c.factor), c.watts, c.watts * 1e-5 + 1e-7)
        << c.offset << " " << c.count;
  }
}

TEST(AmpTelemetry, SwrFromForwardAndReflectedPower) {
  struct Case {
    float fwd, refl, swr;
  };
  for (const Case& c : {Case{100, 11.1f, 2.0f},  // k about 0.333
                        Case{0.2f, 0.6f, 100},   // reflection without forward power
                        Case{0.2f, 0.1f, 0},     // no power
                        Case{100, 0, 1.0f},      // reflected power corrected down to zero
                        Case{50, 60, 100},       // more reflected than forward
                        Case{50, 50, 100},       // total reflection
                        Case{100, 99, 100},      // (1 + k) / (1 - k) is about 399: limited
                        Case{0.31f, 0, 1.0f}}) {
    EXPECT_NEAR(SwrFromPowers(c.fwd, c.refl), c.swr, 0.01) << c.fwd << " " << c.refl;
  }
}

TEST(AmpTelemetry, ThermistorCurve) {
  struct Case {
    int count;
    float celsius, tolerance;
  };
  for (const Case& c : {Case{2047, 25.0f, 0.05f},  // r = 9.995 kOhm
                        Case{0, 101, 0},           // r = 0: over the range
                        Case{4000, -10, 0},        // r about 421 kOhm: below -40, limited to -10
                        Case{4095, -10, 0},        // open thermistor
                        Case{140, 101, 0},         // 0.354 kOhm (125 C): over 100 reads 101
                        Case{1091, 50.0f, 0.05f},  // 3.632 kOhm
                        Case{272, 99.39f, 0.02f},  // 0.7115 kOhm, between 95 and 100 C
                        Case{265, 101, 0}}) {      // 0.6919 kOhm: 100.3 C, over 100
    float t = CalcolaTemp(c.count);
    if (c.tolerance == 0) {
      EXPECT_EQ(t, c.celsius) << c.count;
    } else {
      EXPECT_NEAR(t, c.celsius, c.tolerance) << c.count;
    }
  }
  // Every table point, as its divider count, reads back its temperature; the curve falls with the count.
  const float points[][2] = {{-10, 55.301f}, {0, 32.582f}, {25, 10.0f}, {40, 5.353f}, {60, 2.521f},
                             {75, 1.510f},   {90, 0.939f}, {95, 0.808f}};
  for (const auto& p : points) {
    int count = static_cast<int>(std::lround(4095 * p[1] / (p[1] + 10)));
    EXPECT_NEAR(CalcolaTemp(count), p[0], 0.3) << p[0];
  }
  for (int count = 300; count < 3500; ++count)
    ASSERT_GE(CalcolaTemp(count), CalcolaTemp(count + 1)) << count;
}

TEST(AmpTelemetry, SwrMeterScale) {
  struct Case {
    float swr, step;
  };
  for (const Case& c : {Case{0, 0}, Case{0.9f, 0}, Case{1.0f, 0}, Case{1.25f, 5.5f}, Case{1.5f, 11}, Case{2, 20},
                        Case{2.5f, 25}, Case{9.5f, 49}, Case{10, 50}, Case{55, 55}, Case{100, 60}, Case{250, 60}}) {
    EXPECT_NEAR(CalcolaSWR(c.swr), c.step, 1e-4) << c.swr;
  }
}

TEST(AmpTelemetry, SmallConversions) {
  TestWorks w;
  EXPECT_NEAR(ConvertW_to_dBm(100), 50, 1e-5);
  EXPECT_NEAR(ConvertW_to_dBm(0.001f), 0, 1e-5);
  EXPECT_LT(ConvertW_to_dBm(0), 0);  // shown as "---dBm"
  EXPECT_FALSE(std::isnan(ConvertW_to_dBm(-1)));
  EXPECT_FLOAT_EQ(ConversionCelsius_to_Fahrenheit(100), 212);
  EXPECT_FLOAT_EQ(ConversionCelsius_to_Fahrenheit(-40), -40);
  w->ee2Byte1 = 0x30;
  EXPECT_NEAR(CalvTensVadcAmp(w.get(), 255), 3.3 * 118 / 18, 1e-4);
  EXPECT_NEAR(CalvTensVadcAmp(w.get(), 0x180), 128 * 3.3 * 118 / 255 / 18, 1e-4);  // the low byte only
  w->ee2Byte1 = 0x31;
  EXPECT_NEAR(CalvTensVadcAmp(w.get(), 255), 3.3 * 348 / 18, 1e-4);
  EXPECT_FLOAT_EQ(DrainCurrentAmperes(4096), 14.05f);
  EXPECT_NEAR(DrainCurrentAmperes(2915), 10.0, 0.002);
}

TEST(AmpTelemetry, SearchKTakesTheRowWhoseRangeHoldsTheFrequency) {
  TestWorks w;
  w->confTable = nullptr;
  w->confRows = 0;
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorForward), 5.15657894e-6f);
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorReflected), 3.32627542e-6f);
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorInput), 5.50781033e-6f);
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorCorrection), -0.007f);

  ThresholdRow rows[3] = {};
  rows[0] = ThresholdRow{1800000, 0, 1e-6f, 2e-6f, 3e-6f, -0.01f, 0, 0, 0, 0, {}, 0};
  rows[1] = ThresholdRow{7000000, 0, 4e-6f, 5e-6f, 6e-6f, -0.02f, 0, 0, 0, 0, {}, 0};
  rows[2] = ThresholdRow{14000000, 0, 7e-6f, 8e-6f, 9e-6f, -0.03f, 0, 0, 0, 0, {}, 0};  // closes the range
  w->confTable = rows;
  w->confRows = 3;
  struct Case {
    int32_t freq;
    float fwd, refl, in, corr;
  };
  for (const Case& c : {Case{1800000, 1e-6f, 2e-6f, 3e-6f, -0.01f}, Case{6999999, 1e-6f, 2e-6f, 3e-6f, -0.01f},
                        Case{7000000, 4e-6f, 5e-6f, 6e-6f, -0.02f}, Case{13999999, 4e-6f, 5e-6f, 6e-6f, -0.02f},
                        Case{14000000, 1, 1, 1, 1},  // the last row only closes the range before it
                        Case{1799999, 1, 1, 1, 1}}) {
    w->freqHz = c.freq;
    EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorForward), c.fwd) << c.freq;
    EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorReflected), c.refl) << c.freq;
    EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorInput), c.in) << c.freq;
    EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorCorrection), c.corr) << c.freq;
  }
  w->confRows = 1;  // one row covers no range
  w->freqHz = 1800000;
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorForward), 1.0f);
}

TEST(AmpTelemetry, PeakHoldTakesPeaksAndDecaysOnlyAfterTheHold) {
  TestWorks w;
  TimerPeakSec = 3000;
  fattoremedia = 2;
  EXPECT_FLOAT_EQ(CalcolaPwrPeak(w.get(), 10), 10);
  EXPECT_EQ(w->peakHold[0].holdCounter, 3000);
  EXPECT_FLOAT_EQ(CalcolaPwrPeak(w.get(), 5), 10);  // held while the counter runs
  w->peakHold[0].holdCounter = 0;
  EXPECT_FLOAT_EQ(CalcolaPwrPeak(w.get(), 4), 8);   // (2 * 10 + 4) / 3
  EXPECT_FLOAT_EQ(CalcolaPwrPeak(w.get(), 5), 7);   // (2 * 8 + 5) / 3
  EXPECT_FLOAT_EQ(CalcolaPwrPeak(w.get(), 9), 9);   // a new peak holds again
  EXPECT_EQ(w->peakHold[0].holdCounter, 3000);
  // The second meter has its own state.
  EXPECT_FLOAT_EQ(CalcolaPwrPeak2(w.get(), 3), 3);
  EXPECT_FLOAT_EQ(w->peakHold[0].heldValue, 9);
}

class AmpTelemetryFiles : public ::testing::Test {
 protected:
  void SetUp() override { InitCalibrationDefaults(w.get()); }
  int Read(const std::string& text, std::string* log = nullptr) {
    root.WriteFile(kConfigPath, text);
    testing::internal::CaptureStderr();
    int rows = ReadConfigFile(w.get());
    std::string out = testing::internal::GetCapturedStderr();
    if (log != nullptr) *log = out;
    return rows;
  }
  TempBoardRoot root;
  TestWorks w;
};

TEST_F(AmpTelemetryFiles, ConfigRowsGiveFactorsLimitsAndThresholdCounts) {
  std::string longLine = "2500000 4000000 60 3208 10 1603 2.5 2695 -0.0062 4 20 12 75 1 2 3 4 5 6 7 8 9 10 11";
  longLine += std::string(300, ' ') + "99 99 99";  // beyond the line buffer: still one row
  std::string log;
  w->tsBandSent = 0;  // the start-up list's default thresholds went out
  int rows = Read("; start second fwdW fwdADC ...\n"
                  "0x1B7740 2000000 60 3215 10 1598 5.0 850 -0.006 20 10 12 75\r\n" +
                      longLine + "\n"
                      ";7000000 comment row\n"
                      "7000000 7300000 60 3196 10 1611 2.5 2684 -0.0068 4 20 12 75",
                  &log);
  ASSERT_EQ(rows, 3);
  ASSERT_EQ(w->confRows, 3);
  ASSERT_NE(w->confTable, nullptr);
  const ThresholdRow& r = w->confTable[0];
  EXPECT_EQ(r.start, 1800000u);  // base prefix accepted
  EXPECT_EQ(r.secondFreq, 2000000u);
  EXPECT_FLOAT_EQ(r.fwdFactor, 60.0f / (3355.0f * 3355.0f));  // count + KostFORW 140
  EXPECT_FLOAT_EQ(r.reflFactor, 10.0f / (1698.0f * 1698.0f));  // + KostREFL 100
  EXPECT_FLOAT_EQ(r.inFactor, 5e-6f);                          // 5 W / (850 + 150)^2
  EXPECT_FLOAT_EQ(r.correction, -0.006f);
  EXPECT_FLOAT_EQ(r.inLimit, 20);
  EXPECT_FLOAT_EQ(r.currentLimit, 10);
  EXPECT_FLOAT_EQ(r.reflLimit, 12);
  EXPECT_FLOAT_EQ(r.fwdLimit, 75);
  EXPECT_EQ(w->confTable[1].start, 2500000u);
  EXPECT_EQ(w->confTable[1].extra[9], 10);
  EXPECT_EQ(w->confTable[1].last, 11);
  EXPECT_EQ(w->confTable[2].start, 7000000u);
  EXPECT_NE(log.find("N row Config File 3 \n"), std::string::npos) << log;
  EXPECT_NE(log.find("->1800000,2000000,0.0000053,0.0000035,0.0000050,-0.0060000 (5.00,850.00) Soglie: PWIN 20.0, "
                     "Corrente: 10.0, REFL: 12.0, FWD: 75.0\n"),
            std::string::npos)
      << log;

  // The thresholds of the first row, in ADC counts, go out although the defaults were marked row 0.
  EXPECT_EQ(w->tsBandSent, -1);
  w->freqHz = 1900000;
  SearchCambioSoglie_TS(w.get());
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdThresholds});
  EXPECT_EQ(w->tsValues[0], 2000);  // sqrt(20 W / 5e-6)
  EXPECT_EQ(w->tsValues[1], static_cast<int>(std::sqrt(75.0 / r.fwdFactor)));
  EXPECT_EQ(w->tsValues[2], static_cast<int>(std::sqrt(12.0 / r.reflFactor)));
  EXPECT_EQ(w->tsValues[3], 2915);  // 10 A * 4096 / 14.05
  // The second row's 20 A lie beyond the converter (20 * 4096 / 14.05 is 5830): limited.
  w->freqHz = 2600000;
  SearchCambioSoglie_TS(w.get());
  EXPECT_EQ(w->confTable[1].currentLimit, 20);
  EXPECT_EQ(w->tsValues[3], 4095);
  w->confTable = nullptr;
  w->confRows = 0;
  DrainQueue(w.get());
}

TEST_F(AmpTelemetryFiles, MissingFileGivesTheBuiltInFactorsAndEveryOtherLineIsARow) {
  std::string log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadConfigFile(w.get()), -1);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Config File not FOUND!!"), std::string::npos);
  EXPECT_EQ(w->confRows, 0);
  EXPECT_EQ(SearchK(w.get(), kFactorForward), kDefaultFwdFactor);

  // Every line that does not begin with ';' is a row; the numbers it does not hold read as 0.
  struct Case {
    const char* text;
    int rows;
  };
  for (const Case& c : {Case{"", 0}, Case{"; only\n; comments\n", 0},
                        Case{"\n\n", 2},                      // rows of zeros
                        Case{"abc def\n\x01\x02\xff\n", 2},  // no numbers at all: zeros
                        Case{"1800000 2000000 60 3215\n", 1}, // calibration points missing
                        Case{"1800000 2000000 60 3215 10 1598 2.5 2702 -0.006 4 11 12 75\n"
                             "\n"
                             "900000 2000000 60 3215 10 1598 2.5 2702 -0.006 4 11 12 75\n"  // out of order: kept
                             "2500000 4000000 60 3208 10 1603 2.5 2695 -0.006 4 11 12 inf\n",
                             4}}) {
    int rows = Read(c.text, &log);
    EXPECT_EQ(rows, c.rows) << c.text;
    EXPECT_EQ(w->confRows, c.rows) << c.text;
    EXPECT_NE(log.find("N row Config File " + std::to_string(c.rows) + " \n"), std::string::npos) << log;
    if (c.rows == 0) {
      EXPECT_EQ(w->confTable, nullptr);
      EXPECT_EQ(SearchK(w.get(), kFactorInput), kDefaultInFactor) << c.text;
    }
  }
  // The last case: the empty line is a row of zeros, the infinite limit reads as zero.
  const ThresholdRow& empty = w->confTable[1];
  EXPECT_EQ(empty.start, 0u);
  EXPECT_FLOAT_EQ(empty.fwdFactor, 0);
  EXPECT_FLOAT_EQ(empty.fwdLimit, 0);
  EXPECT_EQ(w->confTable[2].start, 900000u);
  EXPECT_FLOAT_EQ(w->confTable[3].fwdLimit, 0);
  EXPECT_FLOAT_EQ(w->confTable[3].reflLimit, 12);

  Read("1800000 2000000 60 3215\n", &log);
  EXPECT_EQ(w->confTable[0].start, 1800000u);
  EXPECT_EQ(w->confTable[0].secondFreq, 2000000u);
  EXPECT_FLOAT_EQ(w->confTable[0].fwdFactor, 60.0f / (3355.0f * 3355.0f));
  EXPECT_FLOAT_EQ(w->confTable[0].reflFactor, 0);
  EXPECT_FLOAT_EQ(w->confTable[0].currentLimit, 0);
}

// A stored table closes the range of its last band with a line that holds only a start
// frequency. That line is a row: on the last band the factors, the powers and the protection
// thresholds are those of its own row.
TEST_F(AmpTelemetryFiles, EndMarkerClosesTheLastBandsRange) {
  EXPECT_EQ(Read("; start second fwdW fwdADC reflW reflADC inW inADC corr PWIN I REFL FWD\n"
                 "1800000 2000000 60 3215 10 1598 5.0 850 -0.006 20 10 12 75\n"
                 "3500000 4000000 60 3208 10 1603 5.0 850 -0.0062 20 11 12 75\n"
                 "7000000 7300000 60 3196 10 1611 5.0 850 -0.0068 18 9 15 70\n"
                 "7300000\n"),
            4);
  const ThresholdRow& band = w->confTable[2];
  w->freqHz = 7100000;
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorForward), 60.0f / (3336.0f * 3336.0f));
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorReflected), 10.0f / (1711.0f * 1711.0f));
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorInput), 5e-6f);
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorCorrection), -0.0068f);

  // The calibration points read back as their powers.
  w->adcFwd = 3196;
  w->adcRefl = 1611;
  w->adcIn = 850;
  UpdatePowersFromReadings(w.get());
  EXPECT_NEAR(w->pwrFwd, 60.0, 1e-3);
  EXPECT_NEAR(w->pwrRefl, 10.0 - 0.0068 * 60.0, 1e-3);
  EXPECT_NEAR(w->pwrInput, 5.0, 1e-4);

  // The band's own limits go out as its thresholds.
  SearchCambioSoglie_TS(w.get());
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdThresholds});
  EXPECT_EQ(w->tsBandSent, 2);
  EXPECT_EQ(w->tsValues[0], 1897);  // sqrt(18 W / 5e-6)
  EXPECT_EQ(w->tsValues[1], static_cast<int>(std::sqrt(70.0 / band.fwdFactor)));
  EXPECT_EQ(w->tsValues[2], static_cast<int>(std::sqrt(15.0 / band.reflFactor)));
  EXPECT_EQ(w->tsValues[3], 2623);  // 9 A * 4096 / 14.05

  // Above the marker no range holds the frequency.
  w->freqHz = 7300000;
  EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorForward), 1.0f);
}

// A power loss while the table was written leaves its last band's row cut short: fewer fields
// than the rows before it and no line end. That row is reported with its line; its band has no
// calibration (factors 1.0), nothing is sent there and the thresholds the amplifier keeps are
// logged, once. The rows that close a stored table, as the simulated board's factory table and
// a hand-made one have them, load without a report.
TEST_F(AmpTelemetryFiles, RowCutShortIsReportedAndItsBandsThresholdsAreLogged) {
  std::string stored;
  {
    std::string message;
    ASSERT_TRUE(ShipAmplifierFiles(60, &message)) << message;
    stored = root.ReadFile(kConfigPath);
  }
  ASSERT_FALSE(stored.empty());
  const std::string head = "; start second fwdW fwdADC reflW reflADC inW inADC corr PWIN I REFL FWD\n"
                           "1800000 2000000 60 3215 10 1598 5.0 850 -0.006 20 10 12 75\n"
                           "3500000 4000000 60 3208 10 1603 5.0 850 -0.0062 20 11 12 75\n";
  const std::string band40 = "7000000 7300000 60 3196 10 1611 5.0 850 -0.0068 18 9 15 70";
  struct Case {
    std::string text;
    const char* report;  // nullptr: none
  };
  const Case cases[] = {
      {head + band40.substr(0, 21), "config.txt line 4: row cut short (4 of 13 fields, no line end): no calibration "
                                    "from 7000000 Hz on"},
      {head + "7000000 73", "config.txt line 4: row cut short (2 of 13 fields, no line end): no calibration from "
                            "7000000 Hz on"},
      {head + band40 + "\n7300000\n", nullptr},           // the closing row of a hand-made table
      {head + band40 + "\n" + band40 + "\n", nullptr},    // a full closing row
      {head + band40, nullptr},                           // a whole row without its line end
      {stored, nullptr},                                  // the simulated board's factory table
  };
  LogOpen(true);
  for (const Case& c : cases) {
    std::string log;
    Read(c.text, &log);
    if (c.report != nullptr) {
      EXPECT_NE(log.find(c.report), std::string::npos) << c.text << "\n" << log;
    } else {
      EXPECT_EQ(log.find("cut short"), std::string::npos) << c.text << "\n" << log;
    }
  }

  // The first case again: 40 m lost its row.
  std::string log;
  ASSERT_EQ(Read(cases[0].text, &log), 3);
  w->freqHz = 3600000;
  SearchCambioSoglie_TS(w.get());
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdThresholds});
  const int sent[4] = {w->tsValues[0], w->tsValues[1], w->tsValues[2], w->tsValues[3]};
  char expected[200];
  snprintf(expected, sizeof expected,
           "config.txt has no row for 7100000 Hz: factors 1.0; thresholds in use, as last sent (counts): input %d, "
           "forward %d, reflected %d, current %d\n",
           sent[0], sent[1], sent[2], sent[3]);
  testing::internal::CaptureStderr();
  for (int32_t freq : {7100000, 7150000}) {
    w->freqHz = freq;
    EXPECT_FLOAT_EQ(SearchK(w.get(), kFactorForward), 1.0f);
    SearchCambioSoglie_TS(w.get());
  }
  log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(DrainQueue(w.get()).empty());
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(log.find("has no row"), log.rfind("has no row")) << log;
  // Back on a band with a row, its thresholds go out again.
  w->freqHz = 3600000;
  SearchCambioSoglie_TS(w.get());
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdThresholds});
  LogOpen(false);
}

TEST_F(AmpTelemetryFiles, MoreRowsThanKeptAreCutWithoutOverrun) {
  std::string text;
  for (int i = 0; i < kConfRowsMax + 10; ++i)
    text += std::to_string(1000000 + i * 100000) + " 0 60 3215 10 1598 2.5 2702 -0.006 4 11 12 75\n";
  EXPECT_EQ(Read(text), kConfRowsMax);
  EXPECT_EQ(w->confTable[kConfRowsMax - 1].start, static_cast<uint32_t>(1000000 + (kConfRowsMax - 1) * 100000));
}

TEST_F(AmpTelemetryFiles, OffsetFile) {
  // Missing: the defaults, written back.
  testing::internal::CaptureStderr();
  LoadConfigOffsetFile(w.get());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->KostPWRIN, 150);
  EXPECT_EQ(w->KostFORW, 140);
  EXPECT_EQ(w->KostREFL, 100);
  EXPECT_EQ(root.ReadFile(kConfigOffsetPath), "KostPWRIN: 150\nKostFORW: 140\nKostREFL: 100\n");

  struct Case {
    const char* text;
    int in, fwd, refl;
  };
  for (const Case& c : {Case{"KostPWRIN: 0x10\nKostFORW: 010\nKostREFL: 90\n", 16, 8, 90},  // read as %i
                        Case{"", 150, 140, 100},
                        Case{"KostFORW: abc\nKostREFL: 99999\nKostPWRIN: -4\nnoise\n", 150, 140, 100},
                        Case{"KostREFL: 120", 150, 140, 120},
                        Case{"KostFORW:135\r\n", 150, 135, 100}}) {
    root.WriteFile(kConfigOffsetPath, c.text);
    testing::internal::CaptureStderr();
    LoadConfigOffsetFile(w.get());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w->KostPWRIN, c.in) << c.text;
    EXPECT_EQ(w->KostFORW, c.fwd) << c.text;
    EXPECT_EQ(w->KostREFL, c.refl) << c.text;
    EXPECT_EQ(root.ReadFile(kConfigOffsetPath), c.text);  // a present file is never rewritten
    if (c.refl == 90) {
      EXPECT_NE(log.find("************ KostREFL: 90\n"), std::string::npos) << log;
    }
  }

  w->KostPWRIN = 151;
  EXPECT_TRUE(writeConfigOffset(w.get()));
  EXPECT_EQ(root.ReadFile(kConfigOffsetPath), "KostPWRIN: 151\nKostFORW: 135\nKostREFL: 100\n");
  // A partition that cannot be made writable keeps the old file.
  SetBoardCommandText(BoardCommand::RemountSettingsRw, "false");
  w->KostPWRIN = 152;
  EXPECT_FALSE(writeConfigOffset(w.get()));
  UseBoardCommands();
  EXPECT_EQ(root.ReadFile(kConfigOffsetPath), "KostPWRIN: 151\nKostFORW: 135\nKostREFL: 100\n");
}
