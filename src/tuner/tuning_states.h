// The states of automatic tuning's state machine (autoTuneStep): the complete search's coarse scan and fine walk, the fine search and the recovery stage, by the numbers the tuning has always used.
#pragma once

// The step travels as a plain integer in autoTuneStep and its log lines, so this is an unscoped
// enumeration; "next" in a state's description is the state numbered one higher.
enum TuningState : int {
  // Fine search: unit steps of C and L around the current setting.
  kTuneFineStart = 200,     // clears the history from the current setting
  kTuneFineWaitTx = 201,    // waits for the transceiver's transmission (EXT IO)
  kTuneFineWaitDrive = 202, // waits for three readings with input power
  kTuneFineBegin = 203,     // the history again, now with the carrier
  kTuneFineCUp = 204,       // C walk upwards at the start L
  kTuneFineCDown = 205,     // C walk downwards at the start L
  kTuneFineLDown = 206,     // one L step down, then C walks again (204)
  kTuneFineLUp = 207,       // one L step up, then C walks again (208)
  kTuneFineCUpAbove = 208,  // C walk upwards above the start L
  kTuneFineCDownAbove = 209,  // C walk downwards above the start L, back to 207
  kTuneFinePause = 210,     // the pauses after the search
  kTuneFineEnd = 211,       // ends the tuning, or goes on with the recovery stage

  // Recovery stage after a search that ended above its stop target.
  kTuneRecoveryStart = 300,  // plans the starts from what the search has seen
  kTuneRecoveryRead = 301,   // evaluates a reading and chooses the next setting

  // Estimate search (AutoTuneTipo '2'): a few readings estimate the load, the network's model
  // gives its match, readings refine it.
  kTuneEstimateStart = 350,      // clears the records
  kTuneEstimateWaitTx = 351,     // waits for the transceiver's transmission (EXT IO)
  kTuneEstimateWaitDrive = 352,  // waits for three readings with input power
  kTuneEstimateRead = 353,       // evaluates a reading and chooses the next setting

  // Complete search, coarse scan over powers of two of C and L in both networks.
  kTuneCompleteStart = 400,     // clears the tables
  kTuneCompleteWaitTx = 401,    // waits for the transceiver's transmission (EXT IO)
  kTuneCompleteWaitDrive = 402, // waits for three readings with input power
  kTuneCoarseStartLC = 403,     // network LC, C = L = 0
  kTuneCoarseFirstLC = 404,     // the reading at C = L = 0, then C 1, L 4
  kTuneCoarseScanLC = 405,      // the scan of network LC
  kTuneCoarseStartCL = 406,     // network CL, C = L = 0
  kTuneCoarseFirstCL = 407,     // as 404 in network CL
  kTuneCoarseScanCL = 408,      // the scan of network CL
  kTuneCoarsePause = 409,       // a pause after the scan
  kTuneCoarseSort = 410,        // sorts the coarse table

  // Complete search, fine walk around the three best coarse points.
  kTuneWalkStart = 450,   // from the candidate applied last
  kTuneWalkCUp = 451,
  kTuneWalkCDown = 452,
  kTuneWalkLUp = 453,
  kTuneWalkLDown = 454,
  kTuneWalkNext = 455,    // the next candidate, or the best of the three
  kTuneWalkAgain = 456,   // back to 450 for the next candidate
  kTuneWalkDone = 457,    // on with the fine search (200)
};
