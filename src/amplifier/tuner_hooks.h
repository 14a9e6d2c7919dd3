// What the amplifier link leaves to the tuner above it: the tuning step on a status reply and the tune value of the MT commands, attached at start-up.
#pragma once

struct Works;

// One step of the automatic tuning (the tuner's TuneTask).
using TuneStepHook = void (*)(Works* works);
// What a tune value command code does to TuneVal before the word goes out (the tuner's
// PrepareTuneValueCommand).
using TuneValueHook = void (*)(Works* works, int code);

// Attaches the tuner to the link; the controller's start-up does it before the link thread
// starts. Without a tuner the status replies run no tuning step and the tune value commands send
// TuneVal as it is.
void AttachTuner(TuneStepHook step, TuneValueHook prepare);

// Run by the link: the attached tuner's step and tune value preparation, nothing without one.
void RunTuneStep(Works* works);
void PrepareTuneValue(Works* works, int code);
