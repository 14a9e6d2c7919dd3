// The vexmor program: the amplifier's controller on the board root given with --root.
#include <cstdio>
#include <memory>

#include "core/command_line.h"
#include "core/controller.h"
#include "core/setup_dump.h"
#include "record/works.h"
#include "display/png_image.h"
#include "platform/board.h"
#include "platform/log.h"

int main(int argc, char** argv) {
  CommandLine options;
  if (!ParseCommandLine(argc, argv, &options, false)) {
    fprintf(stderr, "vexmor: %s\n%s", options.error.c_str(), UsageText(false));
    return 2;
  }
  if (options.help) {
    fputs(UsageText(false), stdout);
    return 0;
  }
  // The board: its root, commands, clock and devices, once, before anything uses them.
  InstallBoard(RealBoard(options.root.c_str(), options.clockScale));
  LogOpen(false);
  if (options.dumpSetup) return DumpSetup(stdout);

  SetPictureDirectory(options.pictures.c_str());
  UseControlPort(options.ampctlPort, options.ampctlAddress.c_str());
  InstallThreadFunctions();
  static Works works{};  // zero-filled; lives until the process ends
  return RunController(&works);
}
