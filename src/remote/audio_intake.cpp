// Where microphone audio from the remote client goes until the audio playback is built: it is dropped.
#include "remote/audio_intake.h"

void RemoteAudioIntake(Works*, const uint8_t*, int) {}
