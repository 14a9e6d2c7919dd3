// Prepares a board root for the simulated board: directories, fonts and settings that suit a PC.
#include "sim/board_root_setup.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "record/setup.h"
#include "record/works.h"
#include "platform/board_root.h"
#include "platform/settings_file.h"
#include "sim/board_probes.h"

namespace {

// Creates every missing directory along path, like mkdir -p. The loop cuts the path before each
// slash and once more at its full length, so "/a/b" makes "/a" and then "/a/b". Starting at 1
// skips the leading slash, which would otherwise give an empty name. On failure errno still tells
// the reason, which PrepareBoardRoot puts into its message.
bool MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Links a board path to a file of the host; an existing entry is left as it is.
void LinkHostFile(const char* boardPath, const char* hostPath) {
  std::string link = BoardPath(boardPath);
  struct stat st;
  // lstat looks at the link itself, so a link whose target has gone still counts as an existing
  // entry.
  if (lstat(link.c_str(), &st) == 0) return;
  if (access(hostPath, R_OK) == 0) symlink(hostPath, link.c_str());
}

// One calibration point of the factory: the band's range, the coupler readings at a known power
// and the protection limits.
struct CalibrationPoint {
  // The tables fill this struct by position, so the order of the fields must match their columns.
  // Frequencies are in Hz; CalibrationAt lets a row apply from its start up to the start of the
  // next row.
  unsigned start, second;
  double fwdW;
  // Counts are raw, without the ADC offset. LoadSimCalibration adds it: 60 W at 3215 with offset
  // 140 gives 60 / 3355^2, about 5.33e-6 W per squared count.
  int fwdCount;
  double reflW;
  int reflCount;
  double inW;
  int inCount;
  double correction, inLimit, currentLimit, reflLimit, fwdLimit;
};

// The couplers' sensitivity falls slightly with frequency and their directivity worsens; the
// last row only closes the 6 m range.
const CalibrationPoint kCalibration60[] = {
    {1500000, 2000000, 60.0, 3215, 10.0, 1598, 2.50, 2702, -0.0060, 4.0, 11.0, 12.0, 75.0},
    {2500000, 4000000, 60.0, 3208, 10.0, 1603, 2.50, 2695, -0.0062, 4.0, 11.0, 12.0, 75.0},
    {4500000, 5450000, 60.0, 3201, 10.0, 1607, 2.50, 2690, -0.0065, 4.0, 11.0, 12.0, 75.0},
    {6000000, 7300000, 60.0, 3196, 10.0, 1611, 2.50, 2684, -0.0068, 4.0, 11.0, 12.0, 75.0},
    {9000000, 10150000, 60.0, 3188, 10.0, 1618, 2.50, 2679, -0.0070, 4.0, 11.0, 12.0, 75.0},
    {12000000, 14350000, 60.0, 3179, 10.0, 1624, 2.50, 2671, -0.0072, 4.0, 11.0, 12.0, 75.0},
    {16000000, 18168000, 60.0, 3168, 10.0, 1633, 2.50, 2664, -0.0076, 4.0, 11.0, 12.0, 75.0},
    {19500000, 21450000, 60.0, 3160, 10.0, 1640, 2.50, 2658, -0.0079, 4.0, 11.0, 12.0, 75.0},
    {23000000, 24990000, 60.0, 3151, 10.0, 1648, 2.50, 2650, -0.0083, 4.0, 11.0, 12.0, 75.0},
    {26000000, 29700000, 60.0, 3139, 10.0, 1657, 2.50, 2641, -0.0088, 4.0, 11.0, 12.0, 75.0},
    {35000000, 54000000, 50.0, 2987, 10.0, 1702, 2.50, 2610, -0.0110, 4.0, 10.0, 10.0, 60.0},
    {60000000, 60000000, 50.0, 2987, 10.0, 1702, 2.50, 2610, -0.0110, 4.0, 10.0, 10.0, 60.0},
};
// Same range starts as the 60 W table. From 60 MHz up, CalibrationAt still answers with the 35 MHz
// row, because the closing row is not a range of its own.
const CalibrationPoint kCalibration120[] = {
    {1500000, 2000000, 120.0, 3302, 20.0, 1651, 5.00, 2751, -0.0058, 7.0, 7.0, 25.0, 140.0},
    {2500000, 4000000, 120.0, 3296, 20.0, 1655, 5.00, 2746, -0.0060, 7.0, 7.0, 25.0, 140.0},
    {4500000, 5450000, 120.0, 3290, 20.0, 1660, 5.00, 2740, -0.0063, 7.0, 7.0, 25.0, 140.0},
    {6000000, 7300000, 120.0, 3284, 20.0, 1664, 5.00, 2735, -0.0066, 7.0, 7.0, 25.0, 140.0},
    {9000000, 10150000, 120.0, 3275, 20.0, 1671, 5.00, 2729, -0.0069, 7.0, 7.0, 25.0, 140.0},
    {12000000, 14350000, 120.0, 3266, 20.0, 1678, 5.00, 2722, -0.0071, 7.0, 7.0, 25.0, 140.0},
    {16000000, 18168000, 120.0, 3254, 20.0, 1686, 5.00, 2714, -0.0075, 7.0, 7.0, 25.0, 140.0},
    {19500000, 21450000, 120.0, 3245, 20.0, 1694, 5.00, 2707, -0.0078, 7.0, 7.0, 25.0, 140.0},
    {23000000, 24990000, 120.0, 3236, 20.0, 1702, 5.00, 2700, -0.0082, 7.0, 7.0, 25.0, 140.0},
    {26000000, 29700000, 120.0, 3222, 20.0, 1711, 5.00, 2690, -0.0087, 7.0, 7.0, 25.0, 140.0},
    {35000000, 54000000, 100.0, 3075, 20.0, 1760, 5.00, 2655, -0.0108, 7.0, 6.5, 20.0, 115.0},
    {60000000, 60000000, 100.0, 3075, 20.0, 1760, 5.00, 2655, -0.0108, 7.0, 6.5, 20.0, 115.0},
};

// Any value but 120 selects the 60 W table, the same rule as in ModelOf, so file and physics agree
// on the model. The header lines start with ';', which LoadSimCalibration skips.
std::string ConfigText(int modelWatts) {
  std::string text = "; VXM-LINEAR " + std::to_string(modelWatts == 120 ? 120 : 60) +
                     " W factory calibration and protection limits, 160 m to 6 m\n"
                     "; start second fwdW fwdADC reflW reflADC inW inADC correction PWIN[W] I[A] REFL[W] FWD[W] "
                     "then five pairs and one integer, unused\n";
  const CalibrationPoint* rows = modelWatts == 120 ? kCalibration120 : kCalibration60;
  size_t count = modelWatts == 120 ? std::size(kCalibration120) : std::size(kCalibration60);
  for (size_t i = 0; i < count; ++i) {
    const CalibrationPoint& p = rows[i];
    char line[256];
    // The first nine fields must stay in this order, since LoadSimCalibration reads them by
    // position and stops after the correction. Four decimals keep corrections such as -0.0062
    // exact.
    snprintf(line, sizeof line, "%u %u %.1f %d %.1f %d %.2f %d %.4f %.1f %.1f %.1f %.1f 0 0 0 0 0 0 0 0 0 0 0\n",
             p.start, p.second, p.fwdW, p.fwdCount, p.reflW, p.reflCount, p.inW, p.inCount, p.correction, p.inLimit,
             p.currentLimit, p.reflLimit, p.fwdLimit);
    text += line;
  }
  return text;
}

struct ShippedFile {
  const char* path;
  std::string text;
};

}  // namespace

// Writes only the files the root lacks, so edited ones survive. A root that already holds
// config.txt therefore keeps it even when modelWatts names the other model.
bool ShipAmplifierFiles(int modelWatts, std::string* message) {
  const ShippedFile files[] = {
      {"/opt/set/config_offset.txt", "KostPWRIN: 150\nKostFORW: 140\nKostREFL: 100\n"},
      {"/opt/set/config.txt", ConfigText(modelWatts)},
      {"/opt/set/ventola.txt",
       "; heat-sink fan, general use: from this temperature (C) on, this speed (%)\n35 40\n45 70\n50 80\n55 100\n"},
      {"/opt/set/ventolaSSB.txt",
       "; heat-sink fan, SSB (speech, low duty): quieter\n40 30\n48 60\n55 80\n60 100\n"},
      {"/opt/set/ventolaDIG.txt",
       "; heat-sink fan, digital modes (full duty): earlier and faster\n30 50\n40 70\n45 85\n50 100\n"},
      // The amplifier's eight low-pass filters: first and last frequency (Hz), in use.
      {"/opt/set/filter.txt",
       "; band filters: start stop enabled\n1800000 2000000 1\n3500000 4000000 1\n5330500 7300000 1\n"
       "10100000 14350000 1\n18068000 21450000 1\n24890000 29700000 1\n50000000 54000000 1\n"
       "0 0 0\n"},
  };
  for (const ShippedFile& f : files) {
    if (access(BoardPath(f.path).c_str(), F_OK) == 0) continue;
    // A failure stops here but leaves the files written so far; a later call skips those and goes
    // on with the rest.
    if (!WriteSettingsFile(f.path, f.text.data(), f.text.size())) {
      *message = "cannot write " + BoardPath(f.path);
      return false;
    }
  }
  return true;
}

// The caller owns the new directory and can delete it with RemoveBoardRootTree. An empty string
// means that it could not be created.
std::string MakeTemporaryBoardRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vexmor-sim-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// The repository's browser client, copied into the board's client directory each time the root
// is prepared, so that the simulated board serves the page as it is in the source. A missing
// source directory leaves the board without the page (the remote port then answers 404).
static void InstallClientFiles() {
#ifdef VEXMOR_CLIENT_SOURCE_DIR
  const std::string source = VEXMOR_CLIENT_SOURCE_DIR;
  const std::string target = BoardPath("/opt/Vexmor/www");
  DIR* dir = opendir(source.c_str());
  // The source is opened first, so without it no empty target directory is made.
  if (dir == nullptr || !MakeDirs(target)) {
    if (dir != nullptr) closedir(dir);
    fprintf(stderr, "vexmor-sim: no browser client installed (%s)\n", source.c_str());
    return;
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string from = source + "/" + entry->d_name;
    struct stat st;
    // stat follows links, so a linked file is copied by content. Subdirectories are skipped: the
    // copy is flat.
    if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(target + "/" + entry->d_name, std::ios::binary | std::ios::trunc);
    // An empty source file sets the stream's fail bit here, but opening out has already created
    // the empty copy.
    out << in.rdbuf();
  }
  closedir(dir);
#endif
}

// Can be run again on an existing root: what is there stays, except the client files, which are
// copied anew. The directories come first because the links and files below are created inside
// them.
bool PrepareBoardRoot(std::string* message, int ampModelWatts) {
  for (const char* dir : {"/opt/set", "/opt/fonts", "/opt/Vexmor", "/dev", "/tmp",
                          "/usr/share/fonts/truetype"}) {
    if (!MakeDirs(BoardPath(dir))) {
      *message = std::string("cannot create ") + BoardPath(dir) + ": " + strerror(errno);
      return false;
    }
  }
  LinkHostFile("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/dejavu");
  LinkHostFile("/opt/fonts/PTS55F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS55F.ttf");
  LinkHostFile("/opt/fonts/PTS75F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS75F.ttf");

  if (!ShipAmplifierFiles(ampModelWatts, message)) return false;
  InstallClientFiles();
  if (!InstallSimBoardProbes(message)) return false;

  // An existing setup file ends the work here, so settings changed in an earlier run are kept.
  if (access(BoardPath(kSetupPath).c_str(), F_OK) == 0) return true;
  // Everything keeps its defaults, the service keyboard and the sound devices too: the simulated
  // board has both (sim/sim_audio.h).
  auto works = std::make_unique<Works>();
  SetupText setup{};
  // works only points to setup, so setup must outlive both calls below.
  works->setup = &setup;
  initSetup(works.get());
  writeSetup(works.get());
  // Success is judged by whether the file now exists.
  if (access(BoardPath(kSetupPath).c_str(), F_OK) != 0) {
    *message = "cannot write " + BoardPath(kSetupPath);
    return false;
  }
  return true;
}

// Needs the setup file that PrepareBoardRoot creates. Without a "Passphrase:" line, *passphrase
// keeps the caller's value; without "TcpPort:", the port is 6666.
bool ConfigureRemoteServer(std::string* passphrase, int* settingsPort, std::string* message) {
  std::ifstream in(BoardPath(kSetupPath));
  if (!in) {
    *message = "cannot read " + BoardPath(kSetupPath);
    return false;
  }
  std::string text, line;
  bool changed = false;
  *settingsPort = 6666;
  while (std::getline(in, line)) {
    // rfind with position 0 tests only the start of the line. If a key is repeated, the last line
    // wins.
    if (line.rfind("TcpPort:", 0) == 0) {
      *settingsPort = atoi(line.c_str() + strlen("TcpPort:"));
    } else if (line.rfind("Passphrase:", 0) == 0) {
      std::string value = line.substr(strlen("Passphrase:"));
      // For a value of blanks only, find_first_not_of gives npos and erase clears the whole
      // string, so it counts as empty.
      value.erase(0, value.find_first_not_of(' '));
      if (value.empty()) {
        value = kSimPassphrase;
        line = std::string("Passphrase: ") + kSimPassphrase;
        changed = true;
      }
      *passphrase = value;
    }
    // Every line is collected, changed or not, because the file is replaced as a whole.
    text += line + "\n";
  }
  if (changed && !WriteSettingsFile(kSetupPath, text.data(), text.size())) {
    *message = "cannot write " + BoardPath(kSetupPath);
    return false;
  }
  return true;
}

// remove handles files and empty directories alike. A nonzero result ends the walk and becomes
// nftw's own result.
static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Refuses an empty root, which is what MakeTemporaryBoardRoot returns on failure. True means that
// every entry, the root included, is gone.
bool RemoveBoardRootTree(const std::string& root) {
  // Depth first and without following links: the root's links to the host's fonts and to the
  // simulated lines' terminals go, never what they point to.
  return !root.empty() && nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}
