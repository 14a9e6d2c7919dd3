// Conversions of the amplifier's raw readings into powers, SWR and temperatures.
#pragma once

// SWR from forward and reflected power: 0 without power, 100 when the reflection is total or
// cannot be measured, else (1 + k) / (1 - k) with k = sqrt(refl / fwd), at most 100.
float CalcolaSWR(float pwrFwd, float pwrRefl);
