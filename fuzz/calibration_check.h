// What the calibration read from the files drives: threshold selection, factors and powers for frequencies of every row.
#pragma once

struct Works;

// For each row's start frequency, the frequency below it and the top of the range: the
// protection thresholds and their TS command, the four factors, and the powers of a few raw
// readings from 0 to 4095.
void ExerciseCalibration(Works* works);
