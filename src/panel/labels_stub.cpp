// Stand-ins for the soft-key bar and its run-time labels until they land.
#include <cstdio>

#include "panel/labels.h"

// Satisfies callers without drawing or changing a label; only the interface name and the error
// answer, a constant 0, come back.
void LoadButtons(Works*, const TransceiverParams*) {}
void SetAttenuatorLabel(Works*) {}
void SetModeWorkLabel(Works*) {}
void SetFilterStepLbl(Works*) {}
void LabelByPassATU(Works*) {}
void LabelByPassNova(Works*, const char*) {}
void LabelSAVEATU(Works*) {}
void LblCOPY(Works*) {}
void LblRESET(Works*) {}
void LblMenuAntenna(Works*) {}
void ImpostaLblManuale(Works*) {}
void GetLblInterface(int index, char* dst) {
  static const char* const kNames[] = {"Generic", "PXRNEB", " FT-817"};
  // An index outside 0..2 gives the first name, so dst always receives a terminated text.
  snprintf(dst, 12, "%s", kNames[index >= 0 && index <= 2 ? index : 0]);
}
int VerifyError(Works*) { return 0; }
