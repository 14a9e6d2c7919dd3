// The button thread: maps the GPIO block, sets up the panel's pins and runs the scan pass every 2 ms (power micro link, buttons).
#include "panel/gpio_thread.h"

#include <pthread.h>

#include "record/works.h"
#include "panel/button_scanner.h"
#include "panel/gpio_lines.h"
#include "panel/tiny_link.h"
#include "platform/board_clock.h"
#include "platform/gpio_block.h"
#include "platform/log.h"

void SetupPanelPins(GpioLines* lines) {
  SetPinOutput(lines, kPinTinyData);
  SetPinOutput(lines, kPinTinyClock);
  SetPinOutput(lines, kPinPanelOn);
  DrivePin(lines, kPinUpdateArmed, 1);
  SetPinOutput(lines, kPinUpdateArmed);
  for (int k = 0; k < 6; ++k) SetPinInput(lines, kPinFirstKey + k);
  EnablePullUps(lines, kKeyPinsMask);
}

void ScanPass(Works* w, GpioLines* lines, TinyLink* link, ButtonScanner* scanner) {
  DrivePin(lines, kPinPanelOn, 1);
  DrivePin(lines, kPinUpdateArmed, (w->ServiceFlags.load() & 1) != 0 ? 0 : 1);
  TinyLinkPass(w, link);
  uint32_t levels = ReadPinLevels(lines);
  ScanButtons(w, scanner, levels, BoardNowUs());
}

void* GPIO(void* arg) {
  auto* w = static_cast<Works*>(arg);
  LogInfo("GPIO operations start\n");

  GpioOpenResult result = GpioOpenResult::Ok;
  int mapErrno = 0;
  GpioBlock* block = OpenGpioBlock(&result, &mapErrno);
  if (block == nullptr) {
    if (result == GpioOpenResult::MapFailed) {
      LogError("mmap error %d\n", mapErrno);
    } else {
      LogError("can't open /dev/mem");
    }
    // Without the pins there is no front panel and no power micro link, but the amplifier link
    // and its protection keep running: only this thread ends, and the mailbox stops waiting for
    // it.
    w->tinyLinkOff = 1;
    LogError("GPIO: no front panel and no power micro link; the button thread ends");
    return nullptr;
  }

  w->tinyLinkOff = 0;
  GpioLines lines;
  lines.block = block;
  SetupPanelPins(&lines);
  TinyLink link;
  link.lines = &lines;
  ButtonScanner scanner;

  LogInfo("GPIO loop start\n");
  while (w->running.load() != 0) {
    ScanPass(w, &lines, &link, &scanner);
    BoardSleepMs(2);
  }
  LogInfo("GPIO operations end\n");
  return nullptr;
}
