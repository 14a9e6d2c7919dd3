// The works record: the one state object shared by every thread, assembled from each subsystem's fields.
#pragma once

#include "amplifier/amp_state.h"
#include "core/core_state.h"
#include "core/supervisor_state.h"
#include "display/display_state.h"
#include "panel/panel_state.h"
#include "remote/remote_state.h"
#include "system/system_state.h"
#include "transceiver/transceiver_state.h"
#include "tuner/auto_tune_state.h"
#include "tuner/bank_state.h"
#include "tuner/tuner_state.h"

// Every field keeps its flat name (works->pwrFwd). Fields touched by more than one thread are
// atomic; value-initialisation (Works{}) zero-fills the record.
struct Works : CoreState, SupervisorState, AmpState, TunerState, BankState, DisplayState, PanelState, TransceiverState,
               RemoteState, SystemState, AutoTuneState {};

// Sets every default of the record and of the program-wide variables. Called before anything
// else, by every settings load and by the restore-defaults action.
void InitGlobalVar(Works* works);
