// The simulated board's sound devices: the ALSA configuration, inside the board root, that makes "hw:N" the simulated sound device.
#pragma once

#include <string>

// Where the simulated sound device writes what it plays: raw 16-bit little-endian stereo at
// 48 kHz, appended, as a listener at the transmitter's microphone input would hear it.
constexpr const char* kSimAudioOutPath = "/tmp/audio_out.raw";
// The board's ALSA configuration, written by ConfigureSimAudio.
constexpr const char* kSimAlsaConfigPath = "/etc/asound.conf";

// What the receiver delivers to the capture device: a sine of toneHz at levelDb full scale, or,
// when inputFile is given, that file's raw frames (the device's channel count) looped. With
// gateSeconds the tone sounds only while the board clock (BoardNowUs) is in an even period of
// that length.
struct SimAudioSignal {
  double toneHz = 1000.0;
  double levelDb = -6.0;
  std::string inputFile;
  double gateSeconds = 0;
};

// Writes the ALSA configuration into the board root, so that every "hw:N" device, capture and
// playback, is the simulated sound device and "null" is ALSA's null device. The plugin is loaded
// from pluginDir (the programs' folder). Call after the board root is set and before any device
// is opened. False, with the reason in message, when the file cannot be written.
bool WriteSimAudioConfig(const std::string& pluginDir, const SimAudioSignal& signal, std::string* message);

// Tests: writes the configuration and makes it the installed board's sound (SetSoundConfig).
bool ConfigureSimAudio(const std::string& pluginDir, const SimAudioSignal& signal, std::string* message);
