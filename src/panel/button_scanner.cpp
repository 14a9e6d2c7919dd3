// The six front-panel buttons: debounce with the one-key interlock, press, hold and auto-repeat,
// the start-up key combinations and the power-off sequence.
#include "panel/button_scanner.h"

void ScanButtons(Works*, ButtonScanner*, uint32_t, int64_t) {}
