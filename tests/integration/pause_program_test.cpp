// Two pauses in a real recording: the real executable on the test display,
// driven by clicks, records the private server's tone. The file is as long as
// the stretches recorded, with no silence where they join and the tone
// unbroken within each.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tone_reference.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 22050;  // the first start's rate
constexpr double kPeak = test::kTonePeak * 32768;
constexpr std::size_t kConverterEdge = static_cast<std::size_t>(kRate / 20);

// The pause button ("暂停" / "继续") above "播放" on the record tab.
void ClickPauseButton(unsigned long window) { test::ClickInWindow(window, 360 + 72 / 2, 118 + 30 / 2); }

TEST(PauseProgram, TwoPausesGiveOneRecordingAsLongAsTheStretchesRecorded) {
  REQUIRE_PULSE();
  if (!test::XDoToolAvailable()) GTEST_SKIP() << "no test display (TAVRIN_TEST_DISPLAY) or no xdotool";
  test::TempFolder folder;
  const fs::path temp = folder.fs() / "temp.wav";
  test::ToneReference reference;
  ASSERT_TRUE(reference.ok()) << reference.error();
  test::ProgramProcess program(folder.path(), true);
  ASSERT_TRUE(program.Start());
  const unsigned long main = test::WaitForWindow(program.pid(), test::kMainCaption, 15000);
  ASSERT_NE(main, 0u) << program.output();

  // Record 1.5 s, pause 1 s, record 1.2 s, pause 0.8 s, record 1.3 s.
  const double stretches[] = {1.5, 1.2, 1.3};
  const double pauses[] = {1.0, 0.8};
  // A click's moment is known only within the time xdotool takes to make it
  // (on a busy machine that can be a few tenths of a second): the middle of
  // that time, give or take half of it. `unsure` sums those halves, so far.
  double unsure = 0;
  std::vector<double> clickSeconds;
  auto click = [&](const std::function<void()>& press) {
    const auto before = Clock::now();
    press();
    const auto took = Clock::now() - before;
    clickSeconds.push_back(std::chrono::duration<double>(took).count());
    unsure += clickSeconds.back() / 2;
    return before + took / 2;
  };
  double recorded = 0;
  std::vector<double> joints;       // where the stretches meet, in recorded time
  std::vector<double> jointUnsure;  // and how unsure each is
  auto from = click([&] { test::ClickRecordButton(main); });
  const auto started = from;
  for (int k = 0; k < 3; ++k) {
    std::this_thread::sleep_for(std::chrono::duration<double>(stretches[k]));
    if (k < 2) {
      recorded += std::chrono::duration<double>(click([&] { ClickPauseButton(main); }) - from).count();
      joints.push_back(recorded);
      jointUnsure.push_back(unsure);
      const std::uintmax_t held = test::FileSize(temp);
      std::this_thread::sleep_for(std::chrono::duration<double>(pauses[k]));
      // Nothing more arrives while paused (the mirror may still be catching up).
      EXPECT_LE(test::FileSize(temp), held + 4 * static_cast<std::uintmax_t>(kRate / 5)) << "pause " << k;
      from = click([&] { ClickPauseButton(main); });
    } else {
      recorded += std::chrono::duration<double>(click([&] { test::ClickRecordButton(main); }) - from).count();
    }
  }
  const fs::path storage = folder.fs() / "录音存储";
  const fs::path file = test::WaitForOneRecording(storage);
  ASSERT_FALSE(file.empty()) << "no single recording";
  EXPECT_EQ(program.Signal(SIGTERM), 0);

  const QByteArray wav = test::ReadAll(file);
  const double length = static_cast<double>(wav.size() - 44) / 4 / kRate;
  std::printf("[pause] %.3f s recorded in three stretches, the file holds %.3f s; the clicks took", recorded, length);
  for (double c : clickSeconds) std::printf(" %.3f", c);
  std::printf(" s\n");
  EXPECT_NEAR(length, recorded, 0.1 + test::ServerQuantumSeconds() + unsure);
  const auto x = test::WavChannel16(wav, 0);
  // No silence where the stretches join: no run of 5 ms near zero after the start.
  const std::size_t begin = test::ToneStart(x, kPeak);
  std::size_t run = 0, longest = 0;
  for (std::size_t i = begin; i < x.size(); ++i) {
    run = std::abs(x[i]) < 300 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, static_cast<std::size_t>(kRate / 200)) << "silence in the recording";
  // The tone runs on unbroken but where two stretches join (the sound itself
  // jumps there, where the pauses were, in recorded time) and where the
  // reference breaks too. The reference runs in wall time, so it is compared
  // stretch by stretch.
  // Not the converter's last 2 ms, which follow the stop's abrupt end.
  const test::ToneVerdict tone =
      reference.Check(test::Normalized(x), kRate, started, begin + kConverterEdge, x.size() - static_cast<std::size_t>(kRate / 500));
  int own = 0;
  std::printf("[pause] the tone starts at %.3f s; the pauses were at", static_cast<double>(begin) / kRate);
  for (double j : joints) std::printf(" %.3f", j);
  std::printf(" s of recorded time\n");
  for (const test::ToneBreak& b : tone.breaks) {
    if (b.inReference) continue;
    ++own;
    // The silence before the tone (the device's start) may place the
    // stretches that much later than the clicks say.
    bool atAJoint = false;
    for (std::size_t k = 0; k < joints.size(); ++k)
      atAJoint |= std::abs(b.at - joints[k]) < 0.15 + jointUnsure[k] + static_cast<double>(begin) / kRate;
    EXPECT_TRUE(atAJoint) << "a break at " << b.at << " s is not where a pause was: " << tone;
  }
  EXPECT_LE(own, static_cast<int>(joints.size())) << tone;
}

}  // namespace
