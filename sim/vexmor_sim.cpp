// The vexmor-sim program: the controller on a simulated amplifier board in a board root of its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "amp_micro.h"
#include "neb_transceiver.h"
#include "tuner_physics.h"
#include "board_root_setup.h"
#include "core/command_line.h"
#include "core/controller.h"
#include "core/works.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/log.h"

int main(int argc, char** argv) {
  CommandLine options;
  if (!ParseCommandLine(argc, argv, &options, true)) {
    fprintf(stderr, "vexmor-sim: %s\n%s", options.error.c_str(), UsageText(true));
    return 2;
  }
  if (options.help) {
    fputs(UsageText(true), stdout);
    return 0;
  }
  std::string root = options.root.empty() ? MakeTemporaryBoardRoot() : options.root;
  SetBoardRoot(root.c_str());
  if (root.empty() || BoardRootIsHost()) {
    fprintf(stderr, "vexmor-sim: the simulated board needs a board root of its own, not the host's /\n");
    return 2;
  }
  UseBoardCommands();
  LogOpen(true);
  SetBoardClockScale(options.clockScale);  // before the simulated devices: they share the clock
  std::string message;
  if (!PrepareBoardRoot(&message, options.ampModel)) {
    fprintf(stderr, "vexmor-sim: %s\n", message.c_str());
    return 1;
  }
  fprintf(stderr, "vexmor-sim: board root %s\n", BoardRoot());

  // The amplifier's micro-controller on the far end of the amplifier serial line. Static, so
  // that an exit() from the controller still stops its thread before the program ends.
  static AmpMicroSim amplifier(options.ampModel);
  std::string linePath = BoardPath("/dev/ttyAMA0");
  if (!amplifier.Start() || !amplifier.LinkInto(linePath)) {
    fprintf(stderr, "vexmor-sim: cannot set up the simulated amplifier on %s: %s\n", linePath.c_str(),
            strerror(errno));
    return 1;
  }
  fprintf(stderr, "vexmor-sim: %d W amplifier micro-controller on %s\n", options.ampModel,
          amplifier.DevicePath().c_str());
  amplifier.SelectAntenna(Antenna{AntennaKind::Dipole, 0});  // a dipole cut for the band in use
  amplifier.SetTrace(stderr);

  // The companion transceiver on the EXT IO line; its carrier drives the amplifier.
  static NebTransceiverSim transceiver;
  std::string extIoPath = BoardPath("/dev/ZUNASER");
  if (!transceiver.Start() || !transceiver.LinkInto(extIoPath)) {
    fprintf(stderr, "vexmor-sim: cannot set up the simulated transceiver on %s: %s\n", extIoPath.c_str(),
            strerror(errno));
    return 1;
  }
  transceiver.SetTransmitListener([](bool keyed, double watts) {
    amplifier.SetDrive(watts);
    amplifier.SetTransmitting(keyed);
  });
  transceiver.SetTrace(stderr);
  fprintf(stderr, "vexmor-sim: transceiver on the EXT IO line %s\n", transceiver.DevicePath().c_str());

  // Lines on standard input drive the simulated transceiver ("freq 7074000", "key", "unkey",
  // "silent on" ...); its answer goes to standard error. End of input ends only this reader.
  std::thread console([] {
    char line[256];
    while (fgets(line, sizeof line, stdin) != nullptr) {
      line[strcspn(line, "\r\n")] = '\0';
      if (line[0] == '\0') continue;
      // "antenna KIND [cutHz]" puts another antenna behind the tuner; the rest goes to the transceiver.
      if (strncmp(line, "antenna ", 8) == 0) {
        char name[32] = "";
        double cut = 0;
        Antenna antenna;
        if (sscanf(line + 8, "%31s %lf", name, &cut) >= 1 && AntennaKindFromName(name, &antenna.kind)) {
          antenna.cutHz = cut;
          amplifier.SelectAntenna(antenna);
          fprintf(stderr, "vexmor-sim: antenna %s\n", name);
        } else {
          fprintf(stderr, "vexmor-sim: antenna needs dummy, dipole, vertical, longwire or doublet\n");
        }
        continue;
      }
      fprintf(stderr, "vexmor-sim: %s\n", transceiver.Command(line).c_str());
    }
  });
  console.detach();

  static Works works{};
  int status = RunController(&works);
  transceiver.Stop();
  amplifier.Stop();
  return status;
}
