// The simulated board's sound devices: the ALSA configuration, inside the board root, that makes "hw:N" the simulated sound device.
#include "sim/sim_audio.h"

#include <cstdio>
#include <sys/stat.h>

#include "platform/board.h"
#include "platform/board_root.h"

namespace {

// A path as an ALSA configuration string: quoted, with its quotes and backslashes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Unescaped, a quote in the path would end the string early; a"b comes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool WriteSimAudioConfig(const std::string& pluginDir, const SimAudioSignal& signal, std::string* message) {
  char numbers[128];
  snprintf(numbers, sizeof numbers, "  tone %.3f\n  level %.3f\n  gate %.3f\n", signal.toneHz, signal.levelDb,
           signal.gateSeconds);
  std::string text =
      "# The simulated board's sound devices: every hw:N is the simulated sound device, paced like a\n"
      "# sound card; it plays into the board's /tmp/audio_out.raw and captures the receiver's signal.\n"
      "pcm_type.vexmorsim {\n  lib " + Quoted(pluginDir + "/libasound_module_pcm_vexmorsim.so") + "\n}\n"
      "pcm.hw {\n"
      "  @args [ CARD DEV SUBDEV ]\n"
      "  @args.CARD { type string default \"0\" }\n"
      "  @args.DEV { type integer default 0 }\n"
      "  @args.SUBDEV { type integer default -1 }\n"
      "  type vexmorsim\n"
      "  file " + Quoted(BoardPath(kSimAudioOutPath)) + "\n" + numbers +
      (signal.inputFile.empty() ? "" : "  infile " + Quoted(signal.inputFile) + "\n") +
      "}\n"
      "pcm.null {\n  type null\n}\n";
  mkdir(BoardPath("/etc").c_str(), 0755);
  mkdir(BoardPath("/tmp").c_str(), 01777);
  std::string path = BoardPath(kSimAlsaConfigPath);
  FILE* f = fopen(path.c_str(), "w");
  bool written = f != nullptr && fputs(text.c_str(), f) >= 0;
  if (f != nullptr && fclose(f) != 0) written = false;
  if (!written) {
    *message = "cannot write " + path;
    return false;
  }
  return true;
}

bool ConfigureSimAudio(const std::string& pluginDir, const SimAudioSignal& signal, std::string* message) {
  if (!WriteSimAudioConfig(pluginDir, signal, message)) return false;
  SetSoundConfig(BoardPath(kSimAlsaConfigPath));
  return true;
}
