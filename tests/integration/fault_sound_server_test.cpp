// The sound server killed during a recording, and the recording source
// removed, under the real executable: the program neither crashes nor hangs,
// the recording goes on (the time after the fault is kept), temp.wav keeps
// the audio from before the fault, and a click stops the recording into one
// file as long as the time between the clicks.
// Each case runs on a server of its own, so the suite's server is untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>

#include "test_support.h"
#include "tone_reference.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 22050;
constexpr std::size_t kConverterStart = static_cast<std::size_t>(kRate / 20);
constexpr double kPeak = test::kTonePeak * 32768;  // the tone in 16-bit units
constexpr std::uintmax_t kSecond = 22050 * 4;

// The module that provides a source, from `pactl list short modules`.
std::string ModuleOfSource(const test::PrivatePulse& pulse, const std::string& source) {
  std::istringstream lines(pulse.Pactl("list short modules"));
  for (std::string line; std::getline(lines, line);)
    if (line.find("source_name=" + source + " ") != std::string::npos ||
        line.find("source_name=" + source + "\t") != std::string::npos)
      return line.substr(0, line.find('\t'));
  return {};
}

struct Case {
  const char* name;
  // Makes the fault; true when it was made.
  std::function<bool(test::PrivatePulse&)> fault;
};

class FaultSoundServer : public ::testing::TestWithParam<Case> {};

TEST_P(FaultSoundServer, RecordingSurvivesAndStopsIntoItsFile) {
  if (!test::XDoToolAvailable()) GTEST_SKIP() << "no test display (TAVRIN_TEST_DISPLAY) or no xdotool";
  test::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok()) << "no private " << pulse.kind() << " server: " << pulse.startOutput();
  // The microphone as another recorder gets it, up to the fault.
  test::ToneReference reference(pulse.server());
  ASSERT_TRUE(reference.ok()) << reference.error();
  test::TempFolder folder;
  const fs::path temp = folder.fs() / "temp.wav";
  const fs::path storage = folder.fs() / "录音存储";

  test::ProgramProcess program(folder.path(), true);
  program.SetEnvironment("PULSE_SERVER", pulse.server());
  ASSERT_TRUE(program.Start());
  const unsigned long main = test::WaitForWindow(program.pid(), test::kMainCaption, 15000);
  ASSERT_NE(main, 0u) << program.output();
  test::ClickRecordButton(main);
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::WaitUntil([&] { return test::FileSize(temp) >= 44; }, 15000)) << "no recording";
  const auto started = test::ToneClock::now();
  ASSERT_TRUE(test::WaitUntil([&] { return test::FileSize(temp) >= 44 + kSecond; }, 15000)) << "no audio";

  const std::uintmax_t before = test::FileSize(temp);
  ASSERT_TRUE(GetParam().fault(pulse));
  // The recording goes on past the fault: the mirror keeps growing.
  ASSERT_TRUE(test::WaitUntil([&] { return test::FileSize(temp) >= before + kSecond; }, 15000))
      << "the recording stopped growing at the fault";
  ASSERT_TRUE(program.running()) << "the program ended: " << program.output();
  const QByteArray mirror = test::ReadAll(temp);
  ASSERT_GE(static_cast<std::uintmax_t>(mirror.size()), before);

  // The user stops, and gets the file: everything up to the fault.
  test::ClickRecordButton(main);
  const double pressed = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  const fs::path file = test::WaitForOneRecording(storage);
  ASSERT_FALSE(file.empty()) << "the stop gave no file; running: " << program.running();
  const QByteArray wav = test::ReadAll(file);
  const test::WavHeader h = test::ParseWavHeader(wav);
  EXPECT_EQ(h.riffSize, static_cast<std::uint32_t>(wav.size() - 8));
  EXPECT_EQ(h.dataSize, static_cast<std::uint32_t>(wav.size() - 44));
  EXPECT_GE(static_cast<std::uintmax_t>(wav.size()), before);
  // As long as the recording was: the time after the fault is kept (as
  // silence, or as another input's sound). The clicks take their way through
  // the display, hence the margin.
  EXPECT_NEAR(static_cast<double>(wav.size() - 44) / kSecond, pressed, 0.2 + test::ServerQuantumSeconds());
  EXPECT_TRUE(wav.mid(44).startsWith(mirror.mid(44))) << "the file does not hold what temp.wav held";
  for (int channel = 0; channel < 2; ++channel) {
    const auto x16 = test::WavChannel16(wav, channel);
    const auto x = test::Normalized(x16);
    const auto upToFault = static_cast<std::size_t>((before - 44) / 4);
    const std::size_t from = test::ToneStart(x16, kPeak) + kConverterStart;
    const test::ToneVerdict tone = reference.Check(x, kRate, started, from, upToFault);
    EXPECT_TRUE(tone.ok()) << "channel " << channel << ": " << tone;
    if (channel == 0 && !tone.breaks.empty()) std::cout << "[ tone     ] " << tone;
  }
  // No hang at the end either.
  EXPECT_EQ(program.Signal(SIGTERM), 0) << program.output();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultSoundServer,
    ::testing::Values(Case{"ServerKilled",
                           [](test::PrivatePulse& pulse) {
                             return pulse.serverPid() > 0 && ::kill(static_cast<pid_t>(pulse.serverPid()), SIGKILL) == 0;
                           }},
                      Case{"SourceRemoved",
                           [](test::PrivatePulse& pulse) {
                             const std::string module = ModuleOfSource(pulse, "mic");
                             if (module.empty()) return false;
                             int code = -1;
                             pulse.Pactl("unload-module " + module, &code);
                             return code == 0;
                           }}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
