// Attaches the tuner to the amplifier link: a tuning step on the status replies, the tune value prepared before each MT command.
#pragma once

// Called by the controller's start-up before the link thread starts (and by test fixtures).
void AttachTunerToLink();
