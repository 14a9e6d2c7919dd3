// The start-up probes of remote operation: the transceiver on the USB bus, its CAT port and its USB sound adapter.
#include "transceiver/remote_probes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "platform/usb_bus.h"
#include "platform/usb_ids.h"
#include "transceiver/cat_link.h"

namespace {

constexpr size_t kOutputMax = 4096;

bool TransceiverOnTheBus() {
  std::vector<UsbDeviceInfo> devices;
  if (!ListUsbDevices(&devices)) return false;
  for (const UsbDeviceInfo& d : devices) {
    if (d.vendor == PxrVendorId && d.product == PxrNebProductId) return true;
  }
  return false;
}

}  // namespace

int Find_Remote_Settings(Works* w) {
  if (!TransceiverOnTheBus()) return 1;
  if (VerifyCAT(w) != 0) {
    LogProgress("---CAT: Unable to open device %s\n", w->setup->CatPort);
    return 2;
  }
  if (VerifyAudioNEB(w) == 0) return 3;
  return 0;
}

int VerifyAudioNEB(Works*) {
  char out[kOutputMax];
  if (ReadBoardCommandOutput(BoardCommand::CountUsbAudioAdapters, out, sizeof out) < 0) {
    LogProgress("Error opening pipe.\n");
    return 0;
  }
  return atoi(out);
}

int Get_AudioNEB(Works*) {
  char out[kOutputMax];
  // The pipeline's status is grep's, 1 when no line matched: an answer (none), not a failure.
  // Only a command that could not be started or closed counts none.
  if (ReadBoardCommandOutput(BoardCommand::ListCmediaDevices, out, sizeof out) < 0) {
    LogProgress("Error opening pipe.\n");
    return 0;
  }
  int lines = 0;
  char* rest = nullptr;
  for (char* line = strtok_r(out, "\n", &rest); line != nullptr; line = strtok_r(nullptr, "\n", &rest)) {
    LogProgress("----------------- %s\n", line);
    ++lines;
  }
  return lines;
}
