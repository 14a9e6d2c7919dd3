// The USB CAT link with the companion transceiver: closing it.
#include "transceiver/cat_link.h"

#include <unistd.h>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "core/setup_text.h"
#include "core/works.h"
#include "platform/log.h"

void ExitCAT(Works* w) {
  LogProgress("CAT: EXIT!!\n");
  int fd = w->catFD.exchange(0);
  if (fd > 0) close(fd);
  if (w->setup != nullptr) w->setup->EnableCAT = '0';
  AddErrore(w, kErrRemoteCat);
}
