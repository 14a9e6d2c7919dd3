// How the Opus encoder of the receiver's audio is tuned beyond its bitrate.
#include "remote/audio_codec.h"

#include <opus/opus.h>

int TuneOpusEncoder(OpusEncoder* encoder) { return opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)); }
