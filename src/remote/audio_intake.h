// Where microphone audio from the remote client ("SO" frames) goes for local playback.
#pragma once

#include <cstdint>

struct Works;

// Hands one audio packet (Opus-coded or raw, as AudioCompress says) of length bytes to the
// playback ring. Called only while playback is switched on, runs and the transceiver allows audio.
void RemoteAudioIntake(Works* works, const uint8_t* data, int length);
