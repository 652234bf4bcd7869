// The tone check that tells the test rig's breaks from ours, on made-up
// signals: a source whose tone stops for a while (as the rig's does), a
// reference that recorded it, and "ours" recorded from it with or without a
// loss of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tone_reference.h"

namespace {

// `seconds` of the 997 Hz tone at `rate` from source time `start`. At source
// time `breakAt` the rig breaks it: `silence` seconds without it, after which
// it goes on from where it stopped, or (silence < 0) it skips that much.
// Rounded to 16 bits when asked, as our recordings are.
std::vector<float> Source(double rate, double start, double seconds, double breakAt, double silence, bool round16) {
  std::vector<float> x;
  for (std::size_t n = 0; static_cast<double>(n) < seconds * rate; ++n) {
    const double t = start + static_cast<double>(n) / rate;
    double v = 0;
    if (t < breakAt || t >= breakAt + silence) {
      const double toneTime = t < breakAt ? t : t - silence;
      v = test::kTonePeak * std::sin(2.0 * std::numbers::pi * test::kToneFrequency * toneTime);
    }
    x.push_back(round16 ? static_cast<float>(std::lround(v * 32767.0)) / 32768.0f : static_cast<float>(v));
  }
  return x;
}

// Removes `seconds` of ours from source time `at`.
void Lose(std::vector<float>& x, double rate, double start, double at, double seconds) {
  const auto first = x.begin() + static_cast<std::ptrdiff_t>(std::lround((at - start) * rate));
  x.erase(first, first + static_cast<std::ptrdiff_t>(std::lround(seconds * rate)));
}

TEST(ToneReference, TellsTheRigsBreaksFromOurs) {
  constexpr double kRefRate = 48000;
  // The reference records source time 0..6 s; the rig's tone stops for 37 ms at 2.5 s.
  const std::vector<float> reference = Source(kRefRate, 0.0, 6.0, 2.5, 0.037, false);
  const struct {
    const char* name;
    double rate;
    double lossAt, loss;  // source time and length of a loss of ours; 0 for none
    int own;              // breaks of ours expected
  } cases[] = {
      {"only the rig's break, 48000", 48000, 0, 0, 0},
      {"only the rig's break, 22050", 22050, 0, 0, 0},
      {"10 ms lost at 3.5 s, 48000", 48000, 3.5, 0.010, 1},
      {"10 ms lost at 3.5 s, 22050", 22050, 3.5, 0.010, 1},
      {"10 ms lost at 3.5 s, 44100", 44100, 3.5, 0.010, 1},
      {"one frame lost at 3.5 s, 48000", 48000, 3.5, 1.0 / 48000, 1},
      // A loss of ours right beside the rig's break changes its phase step.
      {"10 ms lost 15 ms before the rig's break", 48000, 2.485, 0.010, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ours starts 1.2 s into the reference; its start is known to 0.3 s only.
    constexpr double kOursStart = 1.2;
    std::vector<float> ours = Source(c.rate, kOursStart, 4.0, 2.5, 0.037, true);
    if (c.loss > 0) Lose(ours, c.rate, kOursStart, c.lossAt, c.loss);
    const auto from = static_cast<std::size_t>(c.rate / 10);
    const test::ToneVerdict verdict =
        test::CompareTone(ours, c.rate, reference, kRefRate, kOursStart + 0.3, from, ours.size());
    EXPECT_TRUE(verdict.problem.empty()) << verdict.problem;
    EXPECT_EQ(verdict.Own(), c.own) << verdict;
    EXPECT_EQ(verdict.referenceBreaks, 1) << verdict;
    EXPECT_EQ(verdict.ok(), c.own == 0);
  }
}

// The rig skipping 10 ms moves the phase just as a 10 ms loss of ours does:
// a loss of ours a little before it must not be taken for it.
TEST(ToneReference, OneRigBreakExplainsOneBreakOfOurs) {
  constexpr double kRate = 48000;
  const std::vector<float> reference = Source(kRate, 0.0, 5.0, 2.5, -0.010, false);
  std::vector<float> ours = Source(kRate, 1.0, 3.0, 2.5, -0.010, true);
  Lose(ours, kRate, 1.0, 2.24, 0.010);
  const test::ToneVerdict verdict = test::CompareTone(ours, kRate, reference, kRate, 1.0, 4800, ours.size());
  ASSERT_EQ(verdict.breaks.size(), 2u) << verdict;
  EXPECT_FALSE(verdict.breaks[0].inReference) << verdict;
  EXPECT_TRUE(verdict.breaks[1].inReference) << verdict;
}

// A loss falling on the sine's peak moves the samples least; at every place
// within one period it is still found.
TEST(ToneReference, FindsATenMillisecondLossWhereverItFallsInThePeriod) {
  constexpr double kRate = 48000;
  const std::vector<float> reference = Source(kRate, 0.0, 3.0, 10.0, 0.0, false);
  const auto period = static_cast<int>(std::ceil(kRate / test::kToneFrequency));
  for (int shift = 0; shift < period; ++shift) {
    SCOPED_TRACE(shift);
    std::vector<float> ours = Source(kRate, 0.5, 2.0, 10.0, 0.0, true);
    Lose(ours, kRate, 0.5, 1.5 + shift / kRate, 0.010);
    const test::ToneVerdict verdict = test::CompareTone(ours, kRate, reference, kRate, 0.5, 4800, ours.size());
    EXPECT_EQ(verdict.Own(), 1) << verdict;
  }
}

}  // namespace
