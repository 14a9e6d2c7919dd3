// Conversions of the amplifier's raw readings into powers, SWR and temperatures.
#include "amplifier/telemetry.h"

#include <cmath>

float CalcolaSWR(float fwd, float refl) {
  float swr = 0;
  if (fwd > 0.3f) {
    if (fwd < refl) {
      swr = 100;
    } else {
      float k = std::sqrt(refl / fwd);
      swr = k == 1.0f ? 100.0f : (1 + k) / (1 - k);
    }
  } else if (refl > 0.5f) {
    swr = 100;
  }
  return swr > 100 ? 100 : swr;
}
