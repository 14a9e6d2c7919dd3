// Display and spectrum fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>

struct FrameBuffer;

struct DisplayState {
  FrameBuffer* fbScreen;          // the screen record, set by main before any thread draws
  char ImageName[64];             // name of the screen picture to load
  int32_t ImagePosX;
  int32_t ImagePosY;
  std::atomic<int32_t> SpanHz;    // spectrum span
  std::atomic<int32_t> Divide;    // spectrum decimation
  std::atomic<uint8_t> SpectrumFlags;  // bits 0/4 waterfall on, bits 1/5 waterfall position
  std::atomic<uint8_t> WTscroll;
  std::atomic<double> WTminVal;   // waterfall range, dB
  std::atomic<double> WTmaxVal;
  std::atomic<double> OffsetPlot;
  std::atomic<int32_t> RefLevelPlot;
  std::atomic<int32_t> RefPosPlot;
  std::atomic<int32_t> PointDivPlot;
  int32_t* spectrumData;          // two arrays of 1024 values, owned by main
};
