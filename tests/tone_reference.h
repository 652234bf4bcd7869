#pragma once
// Tone checks that tell the test rig's breaks from ours.
//
// The virtual microphone's 997 Hz tone breaks by itself now and then: on
// these machines the sound server's threads are sometimes woken 50-140 ms
// late, and the clocked source then loses or inserts a stretch (about twice a
// minute; parecord records the same breaks). Any recorder of the source gets
// those breaks, at the same moment. So a test records the same source beside
// ours (the reference: parec with a low latency request) and fails only on
// the breaks of ours that the reference does not have at the same moment with
// the same jump of the tone's phase.
//
// Usage, recording "mic" of the suite's server:
//
//   test::ToneReference reference;               // ("mic_mono"), or (pulse.server()) for a test's own server
//   ASSERT_TRUE(reference.ok()) << reference.error();
//   ... start our recording ...
//   const auto started = test::ToneClock::now();  // within half a second of our first sample
//   ... record, stop ...
//   const test::ToneVerdict tone = reference.Check(ours, ourRate, started, from, to);
//   EXPECT_TRUE(tone.ok()) << tone;              // prints our own breaks, and the rig's it excused
//
// `ours` is one channel in [-1, 1) (test::Normalized() converts 16-bit
// samples); [from, to) are our sample indices to check, leaving out the rate
// converter's start and end. A reference ends when its source or server goes
// away (a fault test checks the span before the fault; after a restart, start
// another reference). For a played tone, the reference is what was given to
// play: test::CompareTone(heard, heardRate, given, givenRate, offset, ...).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace test {

using ToneClock = std::chrono::steady_clock;
inline constexpr double kToneFrequency = 997.0;  // the virtual microphone's tone
inline constexpr double kTonePeak = 0.5;         // -6 dBFS

struct ToneBreak {
  double at = 0;             // s from the first sample
  double length = 0;         // s from the first to the last disturbed sample
  double phaseStep = 0;      // rad, the tone after against before; NaN where the tone is too short to tell
  bool inReference = false;  // the reference breaks at the same moment, with the same step
  double referenceAt = 0;    // s, that break's moment in the reference's own time
};

struct ToneVerdict {
  std::vector<ToneBreak> breaks;  // ours in [from, to), in order
  // Our unbroken stretches between them, as sample spans [first, second).
  std::vector<std::pair<std::size_t, std::size_t>> unbroken;
  int referenceBreaks = 0;  // the reference's, over the time compared
  std::string problem;      // why the check could not be made; empty when it was

  int Own() const;  // our breaks the reference does not explain
  bool ok() const { return problem.empty() && Own() == 0; }
  std::pair<std::size_t, std::size_t> LongestUnbroken() const;
};
std::ostream& operator<<(std::ostream& out, const ToneVerdict& verdict);

// 16-bit samples as [-1, 1).
std::vector<float> Normalized(const std::vector<std::int16_t>& x);

// The breaks of the steady tone in x[from, to): a sample that does not follow
// from the two before it as a sine does (by more than `tolerance` of the
// peak), or a period without its peak. Breaks less than 30 ms apart are one.
// A jump of the phase by d falling on the sine's peak moves the two samples
// beside it by only peak * d * sin(w / 2) (w: the tone's step per sample,
// 0.13 rad at 48 kHz): 1.2 % of the peak for a 10 ms loss, 0.8 % for one lost
// frame. Hence 0.25 %, still twenty times what 16-bit rounding and the rate
// converter give.
std::vector<ToneBreak> FindToneBreaks(const std::vector<float>& x, double rate, std::size_t from, std::size_t to,
                                      double tolerance = 0.0025);

// Our breaks in ours[from, to) against the reference's. `offset` is the time
// in the reference of ours[0]; a break of the reference within `slack`
// seconds of that moment with the same phase step explains ours.
ToneVerdict CompareTone(const std::vector<float>& ours, double ourRate, const std::vector<float>& reference,
                        double referenceRate, double offset, std::size_t from, std::size_t to, double slack = 0.75);

// A reference capture of one source: parec, 48 kHz mono float, into a file.
class ToneReference {
 public:
  static constexpr double kRate = 48000;

  // Starts it and waits until its data flows. `server` is a PULSE_SERVER
  // value (empty: the suite's server).
  explicit ToneReference(const std::string& server = {}, const std::string& source = "mic");
  ~ToneReference();
  ToneReference(const ToneReference&) = delete;
  ToneReference& operator=(const ToneReference&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Ends the capture (by PID) and reads what it recorded.
  void Stop();
  const std::vector<float>& samples() const { return samples_; }  // as last read
  // The reference's own time (s) of a moment of the steady clock.
  double TimeOf(ToneClock::time_point moment) const;
  // CompareTone against this reference; `oursStarted` is the moment of
  // ours[0]. The reference may go on running, for later checks.
  ToneVerdict Check(const std::vector<float>& ours, double ourRate, ToneClock::time_point oursStarted,
                    std::size_t from, std::size_t to, double slack = 0.75);

 private:
  bool Running();
  void Read();
  std::filesystem::path folder_;
  long long pid_ = 0;
  std::string error_;
  std::vector<float> samples_;
  ToneClock::time_point firstData_{};  // when the first `firstFrames_` had arrived
  std::size_t firstFrames_ = 0;
};

}  // namespace test
