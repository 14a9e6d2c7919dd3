// The settings record behind /opt/set/setup.txt: flags as characters, text slots of bounded width.
#pragma once

#include <atomic>

// A flag or digit setting: one character ('0', '1' or a digit). Atomic, because threads watch
// their own switch while the panel or the remote client changes it.
using SetupFlag = std::atomic<char>;

struct SetupText {
  SetupFlag EnableKeyb, EnableSpi, EnableTouch, DelayedTouch, EnableRead, EnableWrite, EnableCAT;
  SetupFlag ExtIoEnable;  // EXT IO link switch; no key in the file
  SetupFlag EnableLinear, EnableTime, EnableGPIO, WebSocket;
  char Pitch[10], Quality[4], AudioIn[20];
  SetupFlag EnableFFT;
  SetupFlag FftActive;    // no key: follows EnableFFT, forced on by Enable1600
  SetupFlag Enable1600;
  char Divide[3], InChannels[2], AudioCompress[10], AudioOut[20], Server[16];
  char CatPort[13], SerPort[13], LinPort[13];
  SetupFlag NumAntenna, EnablePwrPeak, TempMode, FreqSensIn;
  char FreqPeriodTime[5];
  SetupFlag AttenuatorTune;
  char SWRescAutoTune[6];
  SetupFlag ViewTimeStr, ViewTemp;
  char MaxTemperature[6], MaxTemperature2[6];
  SetupFlag AutoTuneMaxCicli, PowerUnits, SaveScreenIdx, AutoTuneMode;
  char MaxTempAllowed[6], MaxTempAllowed2[6], PSpar1[6], PSpar2[6], PSpar3[6], PSpar4[6];
  SetupFlag Isteresi1, Isteresi2;
  char OffsetPlot[6], RefLevelPlot[6], RefPosPlot[6], PointDivPlot[6];
  SetupFlag CatSerialEnable;  // serial CAT link switch; no key in the file
  char CatSerialPort[13], TUNEenabled[4], NumBanco[4], GMpar1[6], GMpar2[6];
  char Peak_media[6], Peak_ValDec[6], Peak_TimeDec[6], Peak_Time[6], MAXbank[4];
  char BTN_longpress_Time[6];
  SetupFlag EnableDebug, EnableLOGTemp;
  char AudioBuffers[6];
  SetupFlag AutoTuneTipo;
  char CPUTempVentola[6], CPUPercVentola[6];
  float ChunkTime, BufferingTime;
  SetupFlag FANmode, ViewType, ViewTX;
  char TUNEpttout[4];
  SetupFlag WTenable, WTposition, WTscroll;
  float WTminVal, WTmaxVal;
  SetupFlag LocalRemote;
};
