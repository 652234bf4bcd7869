#include "recording/input_peak.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>

namespace {

// -1: no block since the last take. The capture thread only raises it.
std::atomic<float> gPeak{-1.0f};
static_assert(std::atomic<float>::is_always_lock_free);

std::atomic<bool> gEnabled{true};

}  // namespace

float BlockPeak(const float* samples, std::size_t count) {
  // On the bit patterns: with the sign cleared, a larger magnitude has a
  // larger pattern (below 2^31, so signed compares serve), and infinities and
  // NaN lie above every finite value. An integer maximum needs no special
  // case for them, and the compiler takes four samples at a time.
  constexpr std::uint32_t kMagnitude = 0x7fffffffu;
  constexpr std::int32_t kInfinity = 0x7f800000;
  std::int32_t all = 0, finite = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto u = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(samples[i]) & kMagnitude);
    all = std::max(all, u);
    finite = std::max(finite, u < kInfinity ? u : 0);
  }
  const float peak = std::bit_cast<float>(finite);
  return all >= kInfinity && peak < 1.0f ? 1.0f : peak;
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
