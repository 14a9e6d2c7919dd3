// Program-wide variables shared by several subsystems (besides the works record).
#pragma once

#include <atomic>
#include <cstdint>

// Amplifier link state and its reply-wait counter.
extern std::atomic<int32_t> linearProcessStatus;
extern std::atomic<int32_t> counterrortimeout;
// USB CAT link state; serial CAT link state, reply-wait counter and last command.
extern std::atomic<int32_t> status_cat;
extern std::atomic<int32_t> catProcessStatus;
extern std::atomic<int32_t> counterimeoutCAT;
extern std::atomic<int32_t> lastCommandSent;
// Audio thread states.
extern std::atomic<int32_t> status_th_scrivi;
extern std::atomic<int32_t> status_th_leggi;

// Start-up splash: 1 while the splash thread runs; seconds main waits for it.
extern std::atomic<int32_t> startInitThread;
extern std::atomic<int32_t> waitNEB;

// Steps of the four bar meters.
extern std::atomic<int32_t> number_ofStep_meter_FWD;
extern std::atomic<int32_t> number_ofStep_meter_REFL;
extern std::atomic<int32_t> number_ofStep_meter_SWR;
extern std::atomic<int32_t> number_ofStep_meter_PW;

// Peak hold.
extern std::atomic<int32_t> fattoremedia;
extern std::atomic<double> PeakDecrement;
extern std::atomic<int32_t> PeakDecrementTime;
extern std::atomic<int32_t> TimerPeakSec;

// Long-press time of the buttons, seconds.
extern std::atomic<double> TIME_LONG_PRESS;

// Screen-saver delays in minutes and their labels.
extern const int32_t SaveScreen[6];
extern const char SaveScreenVal[6][8];

// Priority byte for the power micro-controller.
extern std::atomic<uint8_t> tempflag_processextREMLOCOFF;

// Screen size in pixels.
extern std::atomic<int32_t> SchermoWidth;
extern std::atomic<int32_t> SchermoHeight;

// Period of the supervisor loop, microseconds.
extern std::atomic<int32_t> TimerPeriodUs;
