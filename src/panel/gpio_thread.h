// The button thread: maps the GPIO block, sets up the panel's pins and runs the scan pass every 2 ms (power micro link, buttons).
#pragma once

#include <cstdint>

struct Works;
struct GpioLines;
struct TinyLink;
struct ButtonScanner;

// The thread body (argument: the works record). Without the GPIO block it logs why and ends
// by itself, leaving the rest of the controller running; otherwise it returns once running is 0.
void* GPIO(void* works);

// The pins' start-up set-up: GPIO 4, 6 and 16 outputs; GPIO 13 driven high, then an output;
// GPIO 22..27 inputs with their pull-ups.
void SetupPanelPins(GpioLines* lines);

// One scan pass without its sleep: GPIO 16 high, GPIO 13 low while a firmware update is armed
// (ServiceFlags bit 0) and high otherwise, the power micro link, GPLEV0, the buttons at the
// board time of the read.
void ScanPass(Works* works, GpioLines* lines, TinyLink* link, ButtonScanner* scanner);
