// Attaches the tuner to the amplifier link: a tuning step on the status replies, the tune value prepared before each MT command.
#include "tuner/link_attach.h"

#include "amplifier/tuner_hooks.h"
#include "tuner/auto_tune.h"
#include "tuner/tune_actions.h"
#include "tuner/tune_value.h"

void AttachTunerToLink() { AttachTuner(TuneTask, PrepareTuneValueCommand); }
