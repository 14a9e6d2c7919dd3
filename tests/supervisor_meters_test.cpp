// Meter mathematics, value texts, peak hold countdowns and the information file of the supervisor loop.
#include <gtest/gtest.h>

#include <cmath>

#include "amplifier/telemetry.h"
#include "record/globals.h"
#include "core/info_file.h"
#include "core/meters.h"
#include "core/supervisor.h"
#include "test_support.h"

// Checks the sign and span of the scale: zero lies 43.2 degrees on the positive side, full scale
// the same on the negative side. In screen columns the positive side is the left one, x = 62
// against 209 at the middle.
TEST(Meters, NeedleAnglesAndEndPoints) {
  EXPECT_NEAR(NeedleAngle(30, 60), 0.0f, 1e-9);  // 30 W on a 60-step meter: straight up
  EXPECT_NEAR(NeedleAngle(0, 60) * 180 / M_PI, 43.2, 0.01);
  EXPECT_NEAR(NeedleAngle(60, 60) * 180 / M_PI, -43.2, 0.01);
  EXPECT_NEAR(NeedleAngle(60, 120), 0.0f, 1e-9);  // the 120 W model's meter
  struct Case {
    float angle;
    int x, y;
  };
  // Straight up the side offset lands a hair left of and above whole pixels: truncated. The
  // offset also makes the two ends of the scale sit asymmetrically about the pivot.
  for (Case c : {Case{0.0f, 209, 74}, Case{NeedleAngle(0, 60), 62, 125}, Case{NeedleAngle(60, 60), 357, 125}}) {
    int x = 0, y = 0;
    NeedleTip(kMeter1X, kMeter1Y, c.angle, &x, &y);
    EXPECT_EQ(x, c.x) << c.angle;
    EXPECT_EQ(y, c.y) << c.angle;
  }
}

TEST(Meters, PowerTexts) {
  struct Case {
    float watts;
    int units;
    const char* text;
  };
  // The dBm texts follow 10 * log10(milliwatts): 100 W is 100000 mW, so 50.0 dBm, and 0.001 W is
  // exactly 0.0 dBm. Below 1 mW, zero included, dashes stand in for a negative or undefined value.
  for (Case c : {Case{30, 0, "30.0W"}, Case{0.5f, 0, "0.5W"}, Case{100, 1, "50.0dBm"}, Case{0.0005f, 1, "---dBm"},
                 Case{0, 1, "---dBm"}, Case{0.001f, 1, "0.0dBm"}}) {
    char text[16];
    FormatPowerText(c.watts, c.units, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.watts;
  }
}

TEST(Meters, SecondMeterFollowsTheLayout) {
  TestWorks w;
  w->pwrFwd = 80;  // beyond the 60 W model's scale
  w->pwrRefl = 5;
  w->pwrInput = 2;
  w->swr = 2.5f;
  w->ViewType = 2;
  UpdateMeters(w.get(), 0);
  // Both needle and text are held at full scale, so 80 W reads as 60.0W. In meterAngle, slot 0 is
  // the forward needle, 1 its peak needle and 2 the second meter.
  EXPECT_FLOAT_EQ(w->meterAngle[0], NeedleAngle(60, 60));
  EXPECT_STREQ(w->meterText1, "60.0W");
  EXPECT_FLOAT_EQ(w->meterAngle[2], NeedleAngle(25, 60));  // SWR 2.5 sits at step 25
  EXPECT_STREQ(w->meterText2, "2.5");
  w->ViewType = 1;
  // Layout 1 puts the reflected power on the second meter, where layout 2 had the SWR; layout 3
  // below shows the input power.
  UpdateMeters(w.get(), 1);
  EXPECT_FLOAT_EQ(w->meterAngle[2], NeedleAngle(5, 60));
  EXPECT_STREQ(w->meterText2, "5.0W");
  w->ViewType = 3;
  w->PowerUnits = 1;
  UpdateMeters(w.get(), 2);
  // The 2 W input is 2000 mW, and 10 * log10(2000) gives 33.0.
  EXPECT_STREQ(w->meterText2, "33.0dBm");
  w->ee2Byte1 = '1';  // 120 W model
  number_ofStep_meter_FWD = 120;
  UpdateMeters(w.get(), 3);
  // On the longer scale the same 80 W is no longer cut off; it sits 20 steps past the middle.
  EXPECT_FLOAT_EQ(w->meterAngle[0], NeedleAngle(80, 120));
}

TEST(Meters, PeakNeedleHoldsThenDecays) {
  TestWorks w;
  w->EnablePwrPeak = 1;
  w->ViewType = 1;
  w->peakPower = 40;
  UpdateMeters(w.get(), 0);  // the first pass feeds nothing
  EXPECT_FLOAT_EQ(w->peakHold[0].heldValue, 0);
  UpdateMeters(w.get(), 1);
  EXPECT_FLOAT_EQ(w->peakHold[0].heldValue, 40);
  EXPECT_EQ(w->peakHold[0].holdCounter, TimerPeakSec);
  EXPECT_FLOAT_EQ(w->meterAngle[1], NeedleAngle(40, 60));
  // The hold counts down with the processor time of each cycle, and the held value steps down.
  PeakDecrementTime = 1;
  // Four cycles of 10 take 40 off the hold counter, but the held value falls only from 40 to 38:
  // two steps of 1.0, not one per cycle.
  PeakDecrement = 1.0;
  for (int i = 0; i < 4; ++i) SupervisorCountdowns(w.get(), 10);
  EXPECT_EQ(w->peakHold[0].holdCounter, TimerPeakSec - 40);
  EXPECT_FLOAT_EQ(w->peakHold[0].heldValue, 38);
}

TEST(InfoFile, LinesInCelsiusAndFahrenheit) {
  TestWorks w;
  strcpy(w->dateTimeText, "18/12/2026 10:00");
  strcpy(w->microVersion, "V1.07.3");
  // These copies bring no terminating zero, yet the expected lines must end right after the copied
  // characters.
  memcpy(w->ee2Data, "HW-2.1", 6);
  memcpy(w->ee0Data, "SN000123", 8);
  memcpy(w->ee1Data, "Acme Radio", 10);
  // These two characters select the TYPE and MAXPOWER texts: '0' gives EU here and '1' gives 120W.
  w->ee2Byte0 = '0';
  w->ee2Byte1 = '1';
  w->pwrFwd = 100;
  w->pwrRefl = 1.5f;
  w->pwrInput = 2;
  w->swr = 1.28f;
  w->current = 2048;
  w->temp1 = 35.5f;
  w->temp2 = 41.25f;
  w->cpuTemp = 48.3f;
  w->cpuTemp2 = 47.1f;
  w->MaxTemperature = 70;
  w->fanPercentSent = 45;
  w->ampState0 = 0x0C;
  w->ampState1 = 0x01;
  w->retryTotal = 3;
  w->retryStops = 1;
  w->TinyVersion = 9;
  // The voltages are stored in quarter volts: 200 prints as 50.0V, and 255 is 63.75, printed as
  // 63.8V.
  w->TinyV12 = 200;
  w->TinyV15 = 0;
  w->TinyVamp = 255;
  char text[2048];
  FormatInfoFile(w.get(), text, sizeof text);
  EXPECT_EQ(std::string(text),
            "TIME: 18/12/2026 10:00\n"
            "SW ver. 01.054\nFW ver. V1.07.3\nHW ver. HW-2.1\n"
            "Serial Number: SN000123 \nCompany: Acme Radio\nTYPE: EU\nMAXPOWER: 120W\n"
            "FWD:100.0 \nRFL:1.5 \nPW:2.0 \nSWR:1.3\n"
            "Current:007.0A (2048.0), Tbrd:35.50°C, Thsk:41.25°C\n"
            "CPU:48.3°C, GPU:47.1°C\n"
            "Set Point Alarm 70.00°C, FAN: 45% \n"
            "State 0x0c 0x01,ES:3,ER:1 \n"
            "ver. 9, V12: 50.0V, V15: 0.0V, Vamp: 63.8V\n");
  // The same record is formatted again, so only the temperatures change: 35.5 * 1.8 + 32 = 95.90.
  // The alarm line also drops from two decimals to one.
  w->TempMode = 1;
  FormatInfoFile(w.get(), text, sizeof text);
  std::string f = text;
  EXPECT_NE(f.find("Current:007.0A (2048.0), Tbrd:95.90°F, Thsk:106.25°F\n"), std::string::npos) << f;
  EXPECT_NE(f.find("CPU:118.9°F, GPU:116.8°F\n"), std::string::npos) << f;
  EXPECT_NE(f.find("Set Point Alarm 158.0°F, FAN: 45% \n"), std::string::npos) << f;
}

// With no model data set in the record, TYPE and MAXPOWER must both fall back to "unknown" instead
// of a default model.
TEST(InfoFile, WrittenThroughTheSettingsWriter) {
  TempBoardRoot root;
  TestWorks w;
  WrInfoFile(w.get());
  std::string text = root.ReadFile("/opt/set/info.txt");
  EXPECT_EQ(text.rfind("TIME: ", 0), 0u);
  EXPECT_NE(text.find("TYPE: unknown\nMAXPOWER: unknown\n"), std::string::npos);
  // The count matches the full text expected in the test above, so a line added to the format must
  // be added in both places.
  EXPECT_EQ(SplitLines(text).size(), 17u);
}
