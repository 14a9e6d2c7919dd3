// Options of the vexmor and vexmor-sim programs.
#include "core/command_line.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace {

// "3,4" or "4,5,6": different keys 1..6.
bool ParseKeyCombination(const char* text, std::vector<int>* keys) {
  // Cleared first, so a repeated --combo replaces the earlier keys instead of adding to them. When
  // the text is refused midway, the list keeps the keys taken so far; the false result is what
  // tells the caller not to use it.
  keys->clear();
  // Bit k is set once key k has been taken. For "3,4" it goes from 0 to 0x08 to 0x18; for "3,3"
  // the second 3 finds bit 3 set and the text is refused. This also bounds the list to six keys.
  unsigned seen = 0;
  // A step of 2 goes from one digit over its comma to the next. An empty text, or the end after a
  // trailing comma as in "4,", lands on the terminating zero, which the digit test below refuses.
  for (const char* p = text;; p += 2) {
    // The range test comes first, so the shift count is 1 to 6 by the time the mask is looked at.
    if (*p < '1' || *p > '6' || (seen & (1u << (*p - '0'))) != 0) return false;
    seen |= 1u << (*p - '0');
    keys->push_back(*p - '0');
    // Reading p[1] stays inside the string because *p is a digit here, not the terminator. A
    // single key such as "5" is accepted too.
    if (p[1] == '\0') return true;
    if (p[1] != ',') return false;
  }
}

}  // namespace

// Walks the arguments once from left to right and fills the fields of out as it goes. It stops at
// the first bad argument with false and a message in out->error, and fields set by earlier
// arguments then stay set. Fields whose option is absent keep what the caller put there, and a
// repeated option overrides its earlier value.
bool ParseCommandLine(int argc, char** argv, CommandLine* out, bool simulatedBoard) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Fetches the word after the current option. It captures i by reference and moves it on, so
    // the loop's own ++i then goes past the value. The word is taken whatever it looks like:
    // "--root --trace" makes "--trace" the root.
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
      // strtod leaves end at the first character it did not use: end == v means no number at all,
      // and a nonzero *end means trailing text, as in "0.5x". Writing the lower bound as !(scale >
      // 0) also refuses "nan", for which scale <= 0 would be false; "inf" fails the upper bound.
      double scale = strtod(v, &end);
      if (end == v || *end != '\0' || !(scale > 0) || scale > 10) {
        out->error = std::string("--clock-scale needs a number above 0 and at most 10, not ") + v;
        return false;
      }
      out->clockScale = scale;
    } else if (strcmp(arg, "--model") == 0 && simulatedBoard) {
      const char* v = value("--model");
      if (v == nullptr) return false;
      // The text itself is compared, so "060" or "60W" is refused and atoi below meets just the
      // two known strings.
      if (strcmp(v, "60") != 0 && strcmp(v, "120") != 0) {
        out->error = std::string("--model needs 60 or 120, not ") + v;
        return false;
      }
      out->ampModel = atoi(v);
    } else if (strcmp(arg, "--combo") == 0 && simulatedBoard) {
      const char* v = value("--combo");
      if (v == nullptr) return false;
      if (!ParseKeyCombination(v, &out->combo)) {
        out->error = std::string("--combo needs different keys 1..6 separated by commas, as in 4,5,6, not ") + v;
        return false;
      }
    } else if (strcmp(arg, "--trace") == 0 && simulatedBoard) {
      out->trace = true;
    } else if (strcmp(arg, "--pictures") == 0) {
      const char* v = value("--pictures");
      if (v == nullptr) return false;
      out->pictures = v;
      // Kept apart from the path so that a directory given on the command line can be told from
      // the default.
      out->picturesGiven = true;
    } else if (strcmp(arg, "--shot-every") == 0 && simulatedBoard) {
      const char* v = value("--shot-every");
      if (v == nullptr) return false;
      // The second call takes the word after the seconds. Both are fetched before either is
      // checked, because the message below quotes both; a missing file is reported as a missing
      // value.
      const char* file = value("--shot-every");
      if (file == nullptr) return false;
      char* end = nullptr;
      double seconds = strtod(v, &end);
      // At least a tenth of a board second: the panel changes once per 40 ms pass.
      if (end == v || *end != '\0' || !(seconds >= 0.1) || seconds > 86400 || file[0] == '\0') {
        out->error = std::string("--shot-every needs seconds from 0.1 to 86400 and a file, not ") + v + " " + file;
        return false;
      }
      // Set together after both values have passed, so a refused pair changes neither field.
      out->shotEverySeconds = seconds;
      out->shotFile = file;
    } else if (strcmp(arg, "--status-every") == 0 && simulatedBoard) {
      const char* v = value("--status-every");
      if (v == nullptr) return false;
      char* end = nullptr;
      double seconds = strtod(v, &end);
      // The negated comparison refuses "nan" here as well, and 3600 itself is still accepted.
      if (end == v || *end != '\0' || !(seconds >= 0.1) || seconds > 3600) {
        out->error = std::string("--status-every needs seconds from 0.1 to 3600, not ") + v;
        return false;
      }
      out->statusEverySeconds = seconds;
    } else if (strcmp(arg, "--panel") == 0 && simulatedBoard) {
      const char* v = value("--panel");
      if (v == nullptr) return false;
      char* end = nullptr;
      // Base 10 is fixed, so "010" is port 10 and "0x50" stops at the x and is refused. A number
      // too large for long comes back as the largest long and fails the range test.
      long port = strtol(v, &end, 10);
      if (end == v || *end != '\0' || port < 0 || port > 65535) {
        out->error = std::string("--panel needs a TCP port from 0 (any free one) to 65535, not ") + v;
        return false;
      }
      // The cast cannot lose anything, as the value is within 0 to 65535 by now.
      out->panelPort = static_cast<int>(port);
    } else if (strcmp(arg, "--remote") == 0 && simulatedBoard) {
      const char* v = value("--remote");
      if (v == nullptr) return false;
      char* end = nullptr;
      long port = strtol(v, &end, 10);
      // The settings keep the port in 16 bits, as the board's file has always done.
      if (end == v || *end != '\0' || port < 0 || port > 32767) {
        // The bound is the largest signed 16-bit number: 40000 is refused here, though --panel
        // takes it.
        out->error = std::string("--remote needs a TCP port from 0 (any free one) to 32767, not ") + v;
        return false;
      }
      out->remotePort = static_cast<int>(port);
    } else if (strcmp(arg, "--ampctl") == 0) {
      const char* v = value("--ampctl");
      if (v == nullptr) return false;
      char* end = nullptr;
      long port = strtol(v, &end, 10);
      if (end == v || *end != '\0' || port < 0 || port > 65535) {
        out->error = std::string("--ampctl needs a TCP port from 0 (any free one) to 65535, not ") + v;
        return false;
      }
      out->ampctlPort = static_cast<int>(port);
    } else if (strcmp(arg, "--ampctl-address") == 0) {
      const char* v = value("--ampctl-address");
      if (v == nullptr) return false;
      in_addr parsed{};
      // The conversion serves purely as a check, and the text is what is stored. inet_pton wants
      // all four decimal parts, so host names and short forms such as "127.1" are refused. Neither
      // this option nor --ampctl looks for the other, so their order is free.
      if (inet_pton(AF_INET, v, &parsed) != 1) {
        out->error = std::string("--ampctl-address needs an IPv4 address such as 0.0.0.0 or 192.168.1.20, not ") + v;
        return false;
      }
      out->ampctlAddress = v;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      // Parsing goes on after this, so a bad argument later on still ends in false with help
      // already set.
      out->help = true;
    } else {
      // An option of the other program ends here too, since its branch also tests simulatedBoard:
      // --trace is unknown to vexmor and --dump-setup to vexmor-sim.
      out->error = std::string("unknown option ") + arg;
      return false;
    }
  }
  return true;
}

// The control port's options, the same for both programs.
#define AMPCTL_HELP                                                                              \
  "  --ampctl PORT    open the control port on PORT (off by default; Hamlib's ampctld uses 4531,\n" \
  "                   0 takes any free port, logged): station software reads the amplifier\n"    \
  "                   through Hamlib (ampctl -m 2 -r HOST:PORT) and may switch standby and\n"      \
  "                   operate and reset errors. The protocol has NO AUTHENTICATION: anyone who\n"  \
  "                   reaches the port can do so\n"                                               \
  "  --ampctl-address ADDR\n"                                                                    \
  "                   the IPv4 address the control port listens on (default 127.0.0.1, this\n"   \
  "                   machine only); 0.0.0.0 opens it to every network the board is on\n"

// Returns a string literal, so the caller must not free it. The limits and option names in the
// text are written by hand and must be changed together with the checks in ParseCommandLine.
const char* UsageText(bool simulatedBoard) {
  if (simulatedBoard) {
    // The adjacent literals are joined at compile time, which is why the shared control port text
    // is a macro: a constant could not be placed between them.
    return "usage: vexmor-sim [--root DIR] [--clock-scale F] [--model 60|120] [--trace] [--combo K,K...]\n"
           "                  [--pictures DIR] [--shot-every SECONDS FILE] [--panel PORT] [--remote PORT]\n"
           "                  [--status-every SECONDS] [--ampctl PORT [--ampctl-address ADDR]]\n"
           "Runs the vexmor controller on a simulated amplifier board.\n"
           "  --root DIR       board root to prepare and use (default: a new temporary directory);\n"
           "                   its settings are written for a PC when it has none yet\n"
           "  --clock-scale F  run the board clock of the controller and of the simulated devices\n"
           "                   at F times real time: a board second lasts F seconds, e.g. 0.05 for\n"
           "                   tests (every wait and countdown, the ~15 s of start-up among them)\n"
           "  --model W        the simulated amplifier: the 60 W (default) or the 120 W model\n"
           "  --trace          trace the traffic of the amplifier and EXT IO lines on standard error\n"
           "                   (\"amp< ST;\"); without it a status line shows: on a terminal once a\n"
           "                   second, rewritten in place, elsewhere every 5 s\n"
           "                   Type help on standard input for the console's commands\n"
           "  --combo K,K...   hold front-panel keys (1..6 from the left) down from the start until\n"
           "                   the start-up phase ends: 4,5,6 turns the debug mode on, 3,4 the\n"
           "                   advanced menu\n"
           "  --pictures DIR   the screen pictures (start.png, img1.png ...) are read from DIR\n"
           "                   (default: the pictures folder next to this program)\n"
           "  --shot-every SECONDS FILE\n"
           "                   save the panel as a PNG picture in FILE every SECONDS of board time\n"
           "                   (the console's shot FILE saves it once)\n"
           "  --status-every SECONDS\n"
           "                   the status line every SECONDS of board time instead\n"
           "  --panel PORT     serve the virtual front panel on http://127.0.0.1:PORT/: the live\n"
           "                   LCD and its six keys (a click presses a key, a long click holds it);\n"
           "                   0 takes any free port, shown on standard error\n"
           "  --remote PORT    the remote server (WebSocket) listens on 127.0.0.1:PORT instead of the\n"
           "                   settings' TcpPort; 0 takes any free port. Its passphrase is shown on\n"
           "                   standard error (a new board root gets a known one)\n"
           AMPCTL_HELP
           "  --help           this text\n";
  }
  // Leaves out the options that ParseCommandLine takes on a simulated board alone, and adds
  // --dump-setup, which is refused there.
  return "usage: vexmor [--root DIR] [--dump-setup] [--clock-scale F] [--pictures DIR]\n"
         "              [--ampctl PORT [--ampctl-address ADDR]]\n"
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
         "  --pictures DIR   read the screen pictures (start.png, img1.png ...) from DIR (default:\n"
         "                   the working directory)\n"
         AMPCTL_HELP
         "  --help           this text\n";
}
