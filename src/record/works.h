// The works record: the one state object shared by every thread, assembled from each subsystem's fields.
#pragma once

#include "record/amp_state.h"
#include "record/core_state.h"
#include "record/supervisor_state.h"
#include "record/display_state.h"
#include "record/panel_state.h"
#include "record/remote_state.h"
#include "record/system_state.h"
#include "record/transceiver_state.h"
#include "record/auto_tune_state.h"
#include "record/bank_state.h"
#include "record/tuner_state.h"

// Every field keeps its flat name (works->pwrFwd). Fields touched by more than one thread are
// atomic; value-initialisation (Works{}) zero-fills the record.
struct Works : CoreState, SupervisorState, AmpState, TunerState, BankState, DisplayState, PanelState, TransceiverState,
               RemoteState, SystemState, AutoTuneState {};
