#pragma once
// The peak of the captured input, measured on the capture thread in the
// float samples the device delivered (before any conversion) and handed to
// the window thread for the level meter through one atomic: no lock, no
// allocation, nothing the capture thread could wait on.
#include <cstddef>
#include <optional>

// The largest magnitude in a block of samples, all channels alike; 0 for an
// empty or silent block. NaN and infinities count as full scale (1.0): a
// device that delivers them is broken, and the meter must not look silent.
// Any thread; one pass, no allocation.
float BlockPeak(const float* samples, std::size_t count);

// A peak as dBFS: 20 log10(peak); minus infinity for 0.
float PeakDbfs(float peak);

// Whether a peak counts as clipping: at or above -0.1 dBFS.
bool PeakClips(float peak);

// Capture thread: a block's peak; kept as the highest since the last take.
void OfferInputPeak(float peak);
// Capture thread: measures a block of float samples (bytes as delivered)
// and offers its peak, unless the meter is switched off.
void MeasureInputBlock(const void* samples, std::size_t bytes);
// Window thread: the highest peak offered since the last take; none when no
// block came in between (nothing delivered, e.g. a lost device).
std::optional<float> TakeInputPeak();

// The meter can be switched off for the whole run (the benchmark's program
// without it measures nothing on the capture thread and never starts the
// meter's timer). Set before the window is made.
void SetInputMeterEnabled(bool enabled);
bool InputMeterEnabled();
