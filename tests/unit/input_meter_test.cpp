// The level meter's measuring and movement: the peak of a captured block,
// its hand-over from the capture thread, and how the bar, the hold mark and
// the clip mark follow the blocks over time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "recording/input_meter.h"
#include "recording/input_peak.h"

namespace {

// The -inf level stands for "no sound at all" in the rows and readings below.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// This is the linear amplitude of -6 dBFS, 10^(-6/20), about 0.501.
const float kMinus6 = std::pow(10.0f, -6.0f / 20.0f);

// `frames` of a 997 Hz sine at 48 kHz with the given peak per channel.
std::vector<float> Sine(std::size_t frames, std::vector<float> peaks) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i)
    for (float p : peaks) out.push_back(p * static_cast<float>(std::sin(2 * M_PI * 997.0 * double(i) / 48000.0)));
  return out;
}

// Returns a copy with one sample replaced, so a single block can be varied per row.
std::vector<float> With(std::vector<float> block, std::size_t at, float value) {
  block[at] = value;
  return block;
}

// BlockPeak takes the largest absolute sample over all channels, and PeakDbfs is 20·log10 of it.
// For example, 0.98856 gives about -0.1 dBFS, which clips, and 0.97724 gives -0.2, which does not.
// The value 1.5 gives 3.52. A NaN or infinite sample counts as 1.0 (0 dBFS) unless a larger finite
// sample is present.
TEST(InputPeak, BlockPeakAsDbfsAndClipping) {
  const std::vector<float> quiet = Sine(4800, {0.01f});  // -40 dBFS
  struct Row {
    const char* what;
    std::vector<float> block;
    float dbfs;  // -inf: nothing
    bool clips;
  };
  const Row rows[] = {
      {"empty block", {}, -kInf, false},
      {"silence", std::vector<float>(9600, 0.0f), -kInf, false},
      {"-6 dBFS sine, mono", Sine(4800, {kMinus6}), -6.0f, false},
      {"-6 dBFS sine, stereo", Sine(4800, {kMinus6, kMinus6}), -6.0f, false},
      {"stereo, only the right channel sounds", Sine(4800, {0.0f, kMinus6}), -6.0f, false},
      {"stereo, a louder right channel", Sine(4800, {0.01f, kMinus6}), -6.0f, false},
      {"full-scale sine", Sine(4800, {1.0f, 1.0f}), 0.0f, true},
      {"-0.1 dBFS is clipping", {0.0f, 0.98856f, -0.5f}, -0.1f, true},
      {"-0.2 dBFS is not", {0.0f, -0.97724f, 0.5f}, -0.2f, false},
      {"one clipped sample in a quiet block", With(quiet, 3001, 1.0f), 0.0f, true},
      {"one negative clipped sample", With(quiet, 17, -1.0f), 0.0f, true},
      {"beyond full scale", With(quiet, 5, 1.5f), 3.52f, true},
      {"NaN counts as full scale", With(std::vector<float>(960, 0.0f), 100, kNaN), 0.0f, true},
      {"+inf counts as full scale", With(quiet, 2000, kInf), 0.0f, true},
      {"-inf counts as full scale", With(quiet, 4799, -kInf), 0.0f, true},
      {"NaN beside a louder sample keeps it", With(With(quiet, 1, kNaN), 2, 1.5f), 3.52f, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // An empty block or silence gives a peak of 0, which PeakDbfs turns into -inf.
    const float peak = BlockPeak(r.block.data(), r.block.size());
    if (std::isinf(r.dbfs)) {
      EXPECT_EQ(PeakDbfs(peak), -kInf);
    } else {
      // A tolerance of 0.05 dB allows for sine samples that miss the exact crest.
      EXPECT_NEAR(PeakDbfs(peak), r.dbfs, 0.05f);
    }
    EXPECT_EQ(PeakClips(peak), r.clips);
  }
}

TEST(InputPeak, TheWindowTakesTheHighestPeakSinceItsLastLook) {
  // The offered peak is shared state, so any peak left by an earlier test is drained first.
  TakeInputPeak();
  EXPECT_FALSE(TakeInputPeak()) << "no block, no level";
  OfferInputPeak(0.2f);
  OfferInputPeak(0.7f);
  OfferInputPeak(0.3f);
  EXPECT_EQ(TakeInputPeak(), 0.7f);
  EXPECT_FALSE(TakeInputPeak());
  // A silent block is a block: the input delivers silence.
  const std::vector<float> silence(960, 0.0f);
  MeasureInputBlock(silence.data(), silence.size() * sizeof(float));
  EXPECT_EQ(TakeInputPeak(), 0.0f);
  // The block's length is in bytes: its last sample counts, nothing beyond it.
  std::vector<float> block(961, 0.0f);
  block[959] = 0.25f;
  block[960] = 0.9f;
  // The length is given in bytes: 960 × 4 bytes covers indexes 0 to 959 only, so 0.9 at index 960
  // is not counted.
  MeasureInputBlock(block.data(), 960 * sizeof(float));
  EXPECT_EQ(TakeInputPeak(), 0.25f);
}

// The meter ticks every 40 ms; blocks come every 100 ms. Times in ms.
struct Clock {
  // The meter under test, driven only through Update and queried through Reading.
  MeterBallistics meter;
  int now = 0;
  // The first block arrives at 100 ms and is first seen by the tick at 120 ms.
  int nextBlock = 100;
  std::vector<float> levels;
  Clock() { meter.Start(0.0); }
  // Ticks until `until` has been reached, with blocks of `peak` (none: no
  // blocks come).
  void Run(double until, std::optional<float> peak) {
    // The target is given in seconds and converted to whole milliseconds, so ticks stop at the
    // first multiple of 40 ms at or past it.
    while (now < static_cast<int>(std::lround(until * 1000))) {
      now += 40;
      std::optional<float> taken;
      // Collects every block due by this tick. Because blocks come every 100 ms and ticks every 40
      // ms, some ticks get none: blocks at 100 and 200 ms reach the ticks at 120 and 200 ms, while
      // the tick at 160 ms gets nothing.
      for (; nextBlock <= now; nextBlock += 100)
        if (peak) taken = std::max(taken.value_or(0.0f), *peak);
      meter.Update(taken, now / 1000.0);
      // Records every tick's level so a test can check how the bar moved, not just where it ended.
      levels.push_back(meter.Reading().levelDb);
    }
  }
  float Level() const { return meter.Reading().levelDb; }
  float Hold() const { return meter.Reading().holdDb; }
};

// The block-free ticks between blocks must not let a steady tone sag.
TEST(MeterBallistics, ASteadyToneStaysAtItsLevelBetweenBlocks) {
  Clock c;
  c.Run(0.08, std::nullopt);
  EXPECT_EQ(c.Level(), -kInf) << "nothing before the first block";
  c.Run(0.12, kMinus6);
  EXPECT_NEAR(c.Level(), -6.0f, 0.01f) << "up at the first tick after the block";
  c.levels.clear();
  c.Run(3.0, kMinus6);
  for (float db : c.levels) ASSERT_NEAR(db, -6.0f, 0.01f);
  EXPECT_NEAR(c.Hold(), -6.0f, 0.01f);
}

// Both kinds of loss must behave the same way: after kQuietSeconds the bar falls at
// kReleaseDbPerSecond, and 54 dB takes it from -6 down to -60 dBFS.
TEST(MeterBallistics, SilenceAndAnInputThatDeliversNothingFallToEmpty) {
  for (const bool silentBlocks : {true, false}) {
    SCOPED_TRACE(silentBlocks ? "silent blocks" : "no blocks (a lost device)");
    Clock c;
    c.Run(2.0, kMinus6);
    c.levels.clear();
    const std::optional<float> blocks = silentBlocks ? std::optional(0.0f) : std::nullopt;
    const double fall = 54.0 / MeterBallistics::kReleaseDbPerSecond;
    c.Run(2.0 + MeterBallistics::kQuietSeconds + fall + 0.1, blocks);
    // It falls steadily, never up, and is empty at the end.
    EXPECT_NEAR(c.levels.front(), -6.0f, 0.1f);
    for (std::size_t i = 1; i < c.levels.size(); ++i) ASSERT_LE(c.levels[i], c.levels[i - 1]);
    EXPECT_EQ(c.Level(), -kInf);
    // Waiting the extra kHoldSeconds also lets the hold mark expire.
    c.Run(2.0 + MeterBallistics::kQuietSeconds + MeterBallistics::kHoldSeconds + fall + 0.1, blocks);
    EXPECT_EQ(c.Level(), -kInf);
    EXPECT_EQ(c.Hold(), -kInf) << "the hold mark goes after its time";
  }
}

// A single -3 dB block sets the hold mark. The mark stays there for at least 1.4 s, then falls at
// the release rate, covering 17 dB down to the -20 dB bar.
TEST(MeterBallistics, TheHoldMarkKeepsAPeakForAboutOneAndAHalfSeconds) {
  Clock c;
  c.Run(1.0, std::pow(10.0f, -20.0f / 20.0f));
  c.Run(1.1, std::pow(10.0f, -3.0f / 20.0f));  // one loud block
  EXPECT_NEAR(c.Hold(), -3.0f, 0.01f);
  c.Run(1.1 + 1.4, std::pow(10.0f, -20.0f / 20.0f));
  EXPECT_NEAR(c.Level(), -20.0f, 0.01f);
  EXPECT_NEAR(c.Hold(), -3.0f, 0.01f) << "still held after 1.4 s";
  c.Run(1.1 + 1.6 + 17.0 / MeterBallistics::kReleaseDbPerSecond, std::pow(10.0f, -20.0f / 20.0f));
  EXPECT_NEAR(c.Hold(), -20.0f, 0.01f) << "fallen back to the bar";
}

// Repaints may slow down only while nothing that shows would change.
TEST(MeterBallistics, AtRestOnlyWhileThePictureStandsStill) {
  Clock c;
  EXPECT_FALSE(c.meter.AtRest()) << "a recording starts lively";
  c.Run(1.0, kMinus6);
  EXPECT_TRUE(c.meter.AtRest()) << "a steady tone";
  c.Run(1.1, std::pow(10.0f, -20.0f / 20.0f));
  EXPECT_FALSE(c.meter.AtRest()) << "the level drops";
  c.Run(1.6, std::pow(10.0f, -20.0f / 20.0f));
  EXPECT_FALSE(c.meter.AtRest()) << "the hold mark has yet to fall";
  c.Run(3.5, std::pow(10.0f, -20.0f / 20.0f));
  EXPECT_TRUE(c.meter.AtRest());
  c.Run(3.6, 0.0f);
  EXPECT_FALSE(c.meter.AtRest()) << "silence: falling to empty";
  c.Run(3.6 + 1.5 + 40.0 / MeterBallistics::kReleaseDbPerSecond + 0.2, 0.0f);
  EXPECT_EQ(c.Level(), -kInf);
  EXPECT_TRUE(c.meter.AtRest()) << "empty and still";
  c.Run(c.now / 1000.0 + 0.1, 1.0f);
  EXPECT_FALSE(c.meter.AtRest()) << "clipping lights the mark";
}

// Clipping latches: it survives silence and Rest, which empties the bar, and only Start clears it.
TEST(MeterBallistics, TheClipMarkStaysUntilTheNextStart) {
  Clock c;
  c.Run(0.5, kMinus6);
  EXPECT_FALSE(c.meter.Reading().clipped);
  c.Run(0.6, 1.0f);
  EXPECT_TRUE(c.meter.Reading().clipped);
  c.Run(10.0, std::nullopt);
  EXPECT_TRUE(c.meter.Reading().clipped) << "after the sound has gone";
  c.meter.Rest();
  EXPECT_TRUE(c.meter.Reading().clipped) << "after the stop";
  EXPECT_EQ(c.Level(), -kInf);
  c.meter.Start(20.0);
  EXPECT_FALSE(c.meter.Reading().clipped);
}

}  // namespace
