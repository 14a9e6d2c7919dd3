// The panel's shared operations: attenuator and antenna selection, the interface of the bank, closing the info page.
#include "panel/panel_ops.h"

#include "amplifier/command_queue.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "record/works.h"
#include "panel/work_image.h"
#include "platform/log.h"
#include "transceiver/interface_select.h"
#include "tuner/bank_table.h"
#include "tuner/frequency_change.h"

void SetAtt(Works* w) {
  bool transmitting = (w->ampState1.load() & 0x01) != 0;
  bool standby = w->ampBypass.load() == 1;
  int sel = w->AttenuatorSel.load();
  if (!transmitting) {
    if (sel > 4) sel = 0;
  } else if (standby) {
    // Under a transmission that the amplifier bypasses nothing is switched: the selection stays
    // the standby the amplifier is in, so that the label shows what the amplifier does.
    AddErrore(w, kErrCmdNotAvailable);
    w->AttenuatorSel = 4;
    return;
  } else if (sel > 3) {
    sel = 0;
  }
  w->AttenuatorSel = static_cast<uint8_t>(sel);
  if (sel <= 3) {
    w->attenuator = static_cast<uint8_t>(sel);
    IncPNTIn_CMDLinear(kCmdAttenuator, w);
    if (standby) {
      LogProgress("------------- 2 SET AB0!!\n");
      IncPNTIn_CMDLinear(kCmdAmpOperate, w);
    }
  } else if (sel == 4 && !standby) {
    IncPNTIn_CMDLinear(kCmdAmpBypass, w);
  }
  SaveToBank(w, w->NumBanco, w->antenna);
}

void SetAnt(Works* w) {
  IncPNTIn_CMDLinear(kCmdSelectAntenna, w);
  SaveToBank(w, w->NumBanco, w->antenna);
  if (w->TunerBypassed.load() == 0) GestioneLoadTuneVal(w);
}

void ChangeInterfaceBanco(Works* w) {
  int mode = w->ModeWorkIdx.load();
  w->ModeWorkIdx = mode >= 2 || mode < 0 ? 0 : mode + 1;
  SetModeWorkIDX(w);
  SaveToBank(w, w->NumBanco, w->antenna);
}

int EscFromStatus(Works* w) {
  if ((w->ScreenFlags.load() & kViewInfo) == 0) return 0;
  w->ScreenFlags.fetch_and(static_cast<uint8_t>(~kViewInfo));
  SetWorkImg(w);
  return 1;
}
