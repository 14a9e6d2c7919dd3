// Conversions of the amplifier's raw readings into powers, SWR and temperatures, and the meter helpers.
#pragma once

#include <cstdint>

struct Works;

// Factors used while no calibration table is loaded (W per count squared, and the share of the
// forward power that leaks into the reflected channel).
constexpr float kDefaultFwdFactor = 5.15657894e-6f;
constexpr float kDefaultReflFactor = 3.32627542e-6f;
constexpr float kDefaultInFactor = 5.50781033e-6f;
constexpr float kDefaultCorrection = -0.007f;

// What SearchK looks up.
enum FactorKind { kFactorForward = 0, kFactorReflected = 1, kFactorInput = 2, kFactorCorrection = 3 };

// Watts of a raw count: factor * (count + offset)^2 from count = offset on, and below it the
// straight line from zero that meets the square law there (4 * factor * offset * count).
float CalcolaWatt(int32_t offset, int32_t count, float factor);

// The factor of `kind` for freqHz: the built-in defaults while the table is empty, the row whose
// range holds freqHz otherwise, 1.0 when no row does.
float SearchK(Works* works, int kind);

// Whether SearchK finds a row for freqHz: always while the table is empty (the built-in factors
// apply) or the frequency is not known yet (0); otherwise false where it would return 1.0.
bool FrequencyHasCalibration(Works* works);

// Degrees C of a thermistor count (10 kOhm divider, 12-bit): -10 .. 100, or 101 over the range.
float CalcolaTemp(int count);

// SWR from forward and reflected power: 0 without power, 100 when the reflection is total or
// cannot be measured, else (1 + k) / (1 - k) with k = sqrt(refl / fwd), at most 100.
float SwrFromPowers(float pwrFwd, float pwrRefl);

// Meter step 0..60 of an SWR value on the SWR meter's scale.
float CalcolaSWR(float swr);

// Peak hold of the first and second peak meter: returns the held value after taking `value`.
float CalcolaPwrPeak(Works* works, float value);
float CalcolaPwrPeak2(Works* works, float value);

// 10 * log10(watts * 1000); minus infinity for no power.
float ConvertW_to_dBm(float watts);
float ConversionCelsius_to_Fahrenheit(float celsius);

// Volts of a supply reading of the power micro-controller (its low byte), scaled by the divider
// of the amplifier model.
float CalvTensVadcAmp(Works* works, int raw);

// Amperes of the raw drain-current reading.
float DrainCurrentAmperes(float raw);

// Input, forward and reflected power and the SWR from the three raw readings in works (adcIn,
// adcFwd, adcRefl), with the calibration of freqHz; the reflected power takes the forward
// power's correction share and is never negative.
void UpdatePowersFromReadings(Works* works);
