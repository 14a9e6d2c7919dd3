// The information file /opt/set/info.txt: versions, identity, measurements and supplies of the amplifier.
#pragma once

#include <cstddef>

struct Works;

// The text of the information file, in Celsius or Fahrenheit as TempMode says; returns its length.
size_t FormatInfoFile(Works* works, char* out, size_t size);

// Rewrites /opt/set/info.txt.
void WrInfoFile(Works* works);
