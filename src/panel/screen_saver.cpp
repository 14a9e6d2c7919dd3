// Waking the front panel from the screen saver.
#include "panel/screen_saver.h"

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"

int DisattivoScreenSave(Works* w) {
  w->LastKeyTime = BoardNowMs() / 1000;
  if (w->ScreenSaverOn.load() == 0) return 0;
  w->ScreenFlags = 0;
  w->workImageRequest = 1;
  w->screen = Screen::Work;
  w->ScreenSaverOn = 0;
  LogProgress("----------> DISATTIVO SAVE SCREEN\n");
  return 1;
}
