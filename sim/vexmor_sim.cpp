// The vexmor-sim program: the controller on a simulated amplifier board in a board root of its own.
#include <cstdio>
#include <string>

#include "board_root_setup.h"
#include "core/command_line.h"
#include "core/controller.h"
#include "core/splash.h"
#include "core/works.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/log.h"

int main(int argc, char** argv) {
  CommandLine options;
  if (!ParseCommandLine(argc, argv, &options) || options.dumpSetup) {
    if (options.error.empty()) options.error = "--dump-setup belongs to vexmor";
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
  std::string message;
  if (!PrepareBoardRoot(&message)) {
    fprintf(stderr, "vexmor-sim: %s\n", message.c_str());
    return 1;
  }
  fprintf(stderr, "vexmor-sim: board root %s\n", BoardRoot());

  SetStartupWaitScale(options.waitScale);
  static Works works{};
  return RunController(&works);
}
