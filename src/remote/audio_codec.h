// How the Opus encoder of the receiver's audio is tuned beyond its bitrate.
#pragma once

struct OpusEncoder;

// Tells the encoder that it codes a receiver's audio: speech and CW tones in a narrow band.
// With this hint Opus keeps a steady tone about 40 dB clean at 30 kbit/s stereo; coded as
// general audio the same tone comes out 1 dB too loud with artefacts only 18 dB below it.
// Returns the codec's result (OPUS_OK).
int TuneOpusEncoder(OpusEncoder* encoder);
