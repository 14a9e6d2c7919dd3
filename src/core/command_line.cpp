// Options of the vexmor and vexmor-sim programs.
#include "core/command_line.h"

#include <cstdlib>
#include <cstring>

bool ParseCommandLine(int argc, char** argv, CommandLine* out, bool simulatedBoard) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        out->error = std::string("option ") + name + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    if (strcmp(arg, "--root") == 0) {
      const char* v = value("--root");
      if (v == nullptr) return false;
      out->root = v;
    } else if (strcmp(arg, "--dump-setup") == 0 && !simulatedBoard) {
      out->dumpSetup = true;
    } else if (strcmp(arg, "--clock-scale") == 0) {
      const char* v = value("--clock-scale");
      if (v == nullptr) return false;
      char* end = nullptr;
      double scale = strtod(v, &end);
      if (end == v || *end != '\0' || !(scale > 0) || scale > 10) {
        out->error = std::string("--clock-scale needs a number above 0 and at most 10, not ") + v;
        return false;
      }
      out->clockScale = scale;
    } else if (strcmp(arg, "--model") == 0 && simulatedBoard) {
      const char* v = value("--model");
      if (v == nullptr) return false;
      if (strcmp(v, "60") != 0 && strcmp(v, "120") != 0) {
        out->error = std::string("--model needs 60 or 120, not ") + v;
        return false;
      }
      out->ampModel = atoi(v);
    } else if (strcmp(arg, "--trace") == 0 && simulatedBoard) {
      out->trace = true;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      out->help = true;
    } else {
      out->error = std::string("unknown option ") + arg;
      return false;
    }
  }
  return true;
}

const char* UsageText(bool simulatedBoard) {
  if (simulatedBoard) {
    return "usage: vexmor-sim [--root DIR] [--clock-scale F] [--model 60|120] [--trace]\n"
           "Runs the vexmor controller on a simulated amplifier board.\n"
           "  --root DIR       board root to prepare and use (default: a new temporary directory);\n"
           "                   its settings are written for a PC when it has none yet\n"
           "  --clock-scale F  run the board clock of the controller and of the simulated devices\n"
           "                   at F times real time: a board second lasts F seconds, e.g. 0.05 for\n"
           "                   tests (every wait and countdown, the ~15 s of start-up among them)\n"
           "  --model W        the simulated amplifier: the 60 W (default) or the 120 W model\n"
           "  --trace          trace the traffic of the amplifier and EXT IO lines on standard error\n"
           "                   (\"amp< ST;\"); without it a status line shows once a second.\n"
           "                   Type help on standard input for the console's commands\n"
           "  --help           this text\n";
  }
  return "usage: vexmor [--root DIR] [--dump-setup] [--clock-scale F]\n"
         "The control program of the amplifier.\n"
         "  --root DIR       run on board root DIR (default /): every absolute path of the system,\n"
         "                   settings and devices alike, is taken below DIR, and under a root other\n"
         "                   than / the board commands (remounts, reboot, network) are stand-ins\n"
         "                   that act only inside DIR\n"
         "  --dump-setup     load the settings as start-up does (defaults, /opt/set/setup.txt,\n"
         "                   limits) and print the settings file the controller would write, with\n"
         "                   the passphrase hidden; writes nothing and exits 0\n"
         "  --clock-scale F  run the board clock at F times real time: every wait and countdown\n"
         "                   of the controller lasts F times as long (tests)\n"
         "  --help           this text\n";
}
