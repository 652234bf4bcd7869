#include "recording/input_peak.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// -1: no block since the last take. The capture thread only raises it.
std::atomic<float> gPeak{-1.0f};
static_assert(std::atomic<float>::is_always_lock_free);

std::atomic<bool> gEnabled{true};

}  // namespace

float BlockPeak(const float* samples, std::size_t count) {
  float peak = 0.0f;
  bool broken = false;
  for (std::size_t i = 0; i < count; ++i) {
    const float a = std::fabs(samples[i]);
    const bool finite = a <= FLT_MAX;  // false for NaN and infinities
    peak = (finite && a > peak) ? a : peak;
    broken |= !finite;
  }
  return broken && peak < 1.0f ? 1.0f : peak;
}

float PeakDbfs(float peak) {
  return peak > 0.0f ? 20.0f * std::log10(peak) : -std::numeric_limits<float>::infinity();
}

bool PeakClips(float peak) {
  // 10^(-0.1 / 20)
  constexpr float kClipPeak = 0.98855309f;
  return peak >= kClipPeak;
}

void OfferInputPeak(float peak) {
  float held = gPeak.load(std::memory_order_relaxed);
  while (peak > held && !gPeak.compare_exchange_weak(held, peak, std::memory_order_relaxed)) {
  }
}

void MeasureInputBlock(const void* samples, std::size_t bytes) {
  if (!gEnabled.load(std::memory_order_relaxed)) return;
  OfferInputPeak(BlockPeak(static_cast<const float*>(samples), bytes / sizeof(float)));
}

std::optional<float> TakeInputPeak() {
  const float peak = gPeak.exchange(-1.0f, std::memory_order_relaxed);
  if (peak < 0.0f) return std::nullopt;
  return peak;
}

void SetInputMeterEnabled(bool enabled) { gEnabled.store(enabled, std::memory_order_relaxed); }
bool InputMeterEnabled() { return gEnabled.load(std::memory_order_relaxed); }
