// Program-wide variables shared by several subsystems (besides the works record).
#include "record/globals.h"

// Keeps state shared between threads in separate atomics: each is read and written whole without a
// lock, but no two change together.
std::atomic<int32_t> linearProcessStatus{0};
std::atomic<int32_t> counterrortimeout{0};
std::atomic<int32_t> status_cat{0};
std::atomic<int32_t> catProcessStatus{0};
std::atomic<int32_t> counterimeoutCAT{0};
std::atomic<int32_t> lastCommandSent{0};
std::atomic<int32_t> status_th_scrivi{0};
std::atomic<int32_t> status_th_leggi{0};

std::atomic<int32_t> startInitThread{0};
std::atomic<int32_t> waitNEB{10};

// InitGlobalVar stores the same start values again at every settings load, so a new default must
// be set there too.
std::atomic<int32_t> number_ofStep_meter_FWD{60};
std::atomic<int32_t> number_ofStep_meter_REFL{60};
std::atomic<int32_t> number_ofStep_meter_SWR{60};
std::atomic<int32_t> number_ofStep_meter_PW{60};

std::atomic<int32_t> fattoremedia{2};
std::atomic<double> PeakDecrement{1.0};
std::atomic<int32_t> PeakDecrementTime{1};
std::atomic<int32_t> TimerPeakSec{3000};

std::atomic<double> TIME_LONG_PRESS{0.5};

// The two arrays pair by index and are not in ascending order: index 5 gives 1 and "1min".
const int32_t SaveScreen[6] = {5, 10, 20, 30, 60, 1};
const char SaveScreenVal[6][8] = {"5min", "10min", "20min", "30min", "60min", "1min"};

std::atomic<uint8_t> tempflag_processextREMLOCOFF{0};

std::atomic<int32_t> SchermoWidth{0};
std::atomic<int32_t> SchermoHeight{0};

// 40000 us gives at most 25 passes a second.
std::atomic<int32_t> TimerPeriodUs{40000};
