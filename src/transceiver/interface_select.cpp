// The interface selection: which transceiver link feeds the controller (generic, EXT IO, FT-817 serial CAT).
#include "transceiver/interface_select.h"

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "record/setup_text.h"
#include "threads/threads.h"
#include "record/works.h"

// A link thread is started only when its switch changes to '1', so applying the same mode again
// starts no second one.
void SetModeWorkIDX(Works* w) {
  SetupText* s = w->setup;
  int mode = w->ModeWorkIdx.load();
  if (s != nullptr) {
    switch (mode) {
      case 0:
        if (s->ExtIoEnable.load() == '1') {
          s->ExtIoEnable = '0';
          // With the link off, its silent-transceiver error no longer applies.
          DeleteErrore(w, kErrNebExtIo);
        }
        if (s->CatSerialEnable.load() == '1') s->CatSerialEnable = '0';
        break;
      case 1:
        if (s->ExtIoEnable.load() != '1') {
          // Set before the thread starts, because Serial reads frames only while the switch is
          // '1'.
          s->ExtIoEnable = '1';
          StartThreadNEB(w);
        }
        if (s->CatSerialEnable.load() == '1') s->CatSerialEnable = '0';
        break;
      case 2:
        if (s->CatSerialEnable.load() != '1') {
          s->CatSerialEnable = '1';
          StartThreadCATserial(w);
        }
        if (s->ExtIoEnable.load() == '1') {
          s->ExtIoEnable = '0';
          DeleteErrore(w, kErrNebExtIo);
        }
        break;
      default:
        break;
    }
  }
  // Queued for an unknown mode and without a setup record too.
  IncPNTIn_CMDLinear(kCmdWriteGeneralSettings, w);
}
