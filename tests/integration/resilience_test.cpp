// The whole program on a real sound server that fails as desktops' servers
// do: the microphone unplugged and plugged in again, the server restarted,
// the server hung, the disk under the program folder stalled. Each time the
// recording goes on, is as long as the time between the presses, keeps the
// tone around the fault, and the user is told in the status bar.
// Every case but the disk runs on a server of its own.
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <future>
#include <sstream>

#include "audio/pulse_backend.h"
#include "e2e_fixture.h"
#include "tone_reference.h"
#include "recording/input_recovery.h"
#include "util/program_texts.h"
#include "util/unscramble_text.h"

namespace e2e {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kPeak = kAmplitude * 32768;
constexpr std::size_t kConverterStart = kRate / 20;
constexpr std::size_t kConverterEnd = kRate / 500;
// A recording is as long as the time between its presses to within 0.1 s,
// and one server quantum (PipeWire on this rig hands out 171 ms at a time).
const double kLengthSlack = 0.1 + test::ServerQuantumSeconds();

// Every text the status bar shows, in order, as the user would see them.
class StatusLog {
 public:
  explicit StatusLog(QLabel& label) : label_(label) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(20);
    Look();
  }
  bool Saw(const std::string& text) const { return std::find(seen_.begin(), seen_.end(), text) != seen_.end(); }
  std::string All() const {
    std::string out;
    for (const auto& t : seen_) out += "\n  " + t;
    return out;
  }

 private:
  void Look() {
    const std::string now = label_.text().toStdString();
    if (seen_.empty() || seen_.back() != now) seen_.push_back(now);
  }
  QLabel& label_;
  QTimer timer_;
  std::vector<std::string> seen_;
};

// The longest time the window thread went without handling its events.
class StallWatch {
 public:
  StallWatch() {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      worst_ = std::max(worst_, clock_.restart());
    });
    timer_.start(10);
  }
  double WorstSeconds() const { return static_cast<double>(worst_) / 1000.0; }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 worst_ = 0;
};

// The module that provides a source, from `pactl list short modules`.
std::string ModuleOfSource(const test::PrivatePulse& pulse, const std::string& source) {
  std::istringstream lines(pulse.Pactl("list short modules"));
  for (std::string line; std::getline(lines, line);)
    if (line.find("source_name=" + source + " ") != std::string::npos) return line.substr(0, line.find('\t'));
  return {};
}

// The longest run of silence in [from, to): its first and one-past-last sample.
Span LongestSilence(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to) {
  Span best{from, from};
  std::size_t runStart = from;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) {
    if (std::abs(x[i]) > 300) {
      runStart = i + 1;
    } else if (i + 1 - runStart > best.size()) {
      best = {runStart, i + 1};
    }
  }
  return best;
}

class ResilienceOnPulse : public ProgramOnPulse {
 protected:
  test::PrivatePulse pulse;
  Clock::time_point started{};

  // Start-up as the program does it, on the test's own server.
  void LaunchOnOwnServer() {
    ASSERT_TRUE(pulse.ok()) << "scripts/pulse-private did not start a server";
    AudioLibrary_UseBackend(std::make_shared<audio::PulseBackend>(pulse.server()));
    window = test::OpenProgramWindow();
    ASSERT_NE(State().InputDevice, -1) << "no microphone on the test's server";
    ASSERT_TRUE(ChooseItem(*w().cmbRate, QString::number(kRate)));
  }
  void Start() {
    PressRecord();
    started = Clock::now();
    ASSERT_NE(State().RecordMixer, 0u) << "the recording did not start";
  }
  double Since() const { return Seconds(Clock::now() - started); }
  // Stops; returns the time between the presses.
  double Stop() {
    const double pressed = Since();
    PressRecord();
    ++recordings;
    return pressed;
  }
  static std::string NormalStatus() { return UnscrambleText(StoredStatusText(), KeyText()); }
  // The tone runs unbroken over [from, to) of channel 0 but where the
  // reference, recording the same source, breaks too.
  void ExpectTone(test::ToneReference& against, const std::vector<std::int16_t>& x, std::size_t from, std::size_t to,
                  const char* what) {
    ASSERT_TRUE(against.ok()) << what << ": " << against.error();
    const test::ToneVerdict tone = against.Check(test::Normalized(x), kRate, started, from, std::min(to, x.size()));
    EXPECT_TRUE(tone.ok()) << what << ": " << tone;
  }
};

// Unplugged for two seconds, then back. Without another input the gap is
// silence; with one, the gap holds its sound.
class UnpluggedOnPulse : public ResilienceOnPulse, public ::testing::WithParamInterface<bool> {};

TEST_P(UnpluggedOnPulse, TheRecordingGoesOnAndComesBackToTheMicrophone) {
  const bool standIn = GetParam();
  if (!standIn) {
    // No other microphone: only the outputs' monitors are left, which never stand in.
    int code = -1;
    pulse.Pactl("unload-module " + ModuleOfSource(pulse, "mic_mono"), &code);
    ASSERT_EQ(code, 0);
  }
  LaunchOnOwnServer();
  if (standIn) pulse.Pactl("set-default-source mic_mono");
  StatusLog status(*w().statusText);
  test::ToneReference beforeLoss(pulse.server(), "mic");
  std::unique_ptr<test::ToneReference> standInReference;
  if (standIn) standInReference = std::make_unique<test::ToneReference>(pulse.server(), "mic_mono");
  Start();
  Wait(2000);
  int code = -1;
  pulse.Pactl("unload-module " + ModuleOfSource(pulse, "mic"), &code);
  ASSERT_EQ(code, 0);
  const double lost = Since();
  Wait(2000);
  pulse.Pactl("load-module module-remap-source source_name=mic master=micfeed.monitor "
              "source_properties=device.description=VirtualMic",
              &code);
  ASSERT_EQ(code, 0);
  const double back = Since();
  test::ToneReference afterReturn(pulse.server(), "mic");
  Wait(2000);
  const double pressed = Stop();
  Wait(100);

  const QByteArray wav = LastRecording();
  const double length = static_cast<double>(Frames(wav)) / kRate;
  EXPECT_NEAR(length, pressed, kLengthSlack) << "the file is not as long as the recording";
  const auto x = test::WavChannel16(wav, 0);
  const Span gap = LongestSilence(x, 0, x.size());
  std::printf("[resilience] unplugged%s: %.3f s recorded of %.3f s; device away %.3f-%.3f s, silence %.3f-%.3f s\n",
              standIn ? " (stand-in)" : "", length, pressed, lost, back, static_cast<double>(gap.begin) / kRate,
              static_cast<double>(gap.end) / kRate);
  if (standIn) {
    EXPECT_LT(gap.size(), kRate / 2) << "the stand-in's sound should fill the gap";
    const auto from = static_cast<std::size_t>((lost + 0.5) * kRate);
    const auto to = static_cast<std::size_t>((back - 0.1) * kRate);
    ExpectTone(*standInReference, x, from, to, "the stand-in");
    EXPECT_TRUE(status.Saw(std::string(kTextInputLostUsing) + "VirtualMicMono")) << status.All();
  } else {
    EXPECT_NEAR(static_cast<double>(gap.begin) / kRate, lost, 0.25) << "the silence is not where the device went";
    EXPECT_NEAR(static_cast<double>(gap.end) / kRate, back + 0.25, 0.3) << "the silence is not where it came back";
    EXPECT_TRUE(status.Saw(kTextInputLostSilence)) << status.All();
  }
  ExpectTone(beforeLoss, x, test::ToneStart(x, kPeak) + kConverterStart, static_cast<std::size_t>((lost - 0.2) * kRate),
             "before the loss");
  ExpectTone(afterReturn, x, static_cast<std::size_t>((back + 0.7) * kRate), x.size() - kConverterEnd, "after the return");
  EXPECT_TRUE(status.Saw(kTextInputBack)) << status.All();
  EXPECT_EQ(w().statusText->text().toStdString(), NormalStatus());
}

INSTANTIATE_TEST_SUITE_P(Resilience, UnpluggedOnPulse, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "StandIn" : "Silence"; });

// A restarted server: the recording goes on, and Play, the level slider and
// a second recording work without a restart of the program.
TEST_F(ResilienceOnPulse, ARestartedServerIsReconnectedWithoutARestartOfTheProgram) {
  LaunchOnOwnServer();
  StatusLog status(*w().statusText);
  test::ToneReference beforeRestart(pulse.server());
  Start();
  Wait(2000);
  const double gone = Since();
  // The window keeps handling its events meanwhile, as it would on a desktop.
  auto restarted = std::async(std::launch::async, [&] { return pulse.Start(); });
  ASSERT_TRUE(test::WaitUntil([&] { return restarted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
  ASSERT_TRUE(restarted.get()) << pulse.startOutput();
  test::ToneReference afterRestart(pulse.server());
  Wait(3000);
  const double pressed = Stop();
  Wait(100);
  QByteArray wav = LastRecording();
  const double length = static_cast<double>(Frames(wav)) / kRate;
  auto x = test::WavChannel16(wav, 0);
  const Span quiet = LongestSilence(x, test::ToneStart(x, kPeak), x.size());
  std::printf("[resilience] restart at %.3f s: %.3f s recorded of %.3f s, silence %.3f-%.3f s\n", gone, length, pressed,
              static_cast<double>(quiet.begin) / kRate, static_cast<double>(quiet.end) / kRate);
  EXPECT_NEAR(length, pressed, kLengthSlack);
  ExpectTone(beforeRestart, x, test::ToneStart(x, kPeak) + kConverterStart, static_cast<std::size_t>((gone - 0.2) * kRate),
             "before the restart");
  ExpectTone(afterRestart, x, x.size() - kRate, x.size() - kConverterEnd, "after the restart");
  EXPECT_TRUE(status.Saw(kTextServerGone)) << status.All();
  EXPECT_TRUE(status.Saw(kTextServerBack)) << status.All();

  {
    SCOPED_TRACE("play");
    MonitorCapture capture;
    ASSERT_TRUE(capture.ok()) << "no monitor on the restarted server";
    PressPlay();
    ASSERT_TRUE(test::WaitUntil([] { return !DeviceStarted(State().OutputDevice); }, 15000));
    Wait(300);
    capture.Stop();
    const Span heard = LoudSpan(capture.Channel(0));
    const Span own = LoudSpan(WavChannel(wav, 0));
    // All of it is played on the restarted server: nothing cut. (Gaps in the
    // playback itself are the playback tests' concern, told from the rig's.)
    std::printf("[resilience] played after the restart: heard %.3f s of %.3f s\n",
                static_cast<double>(heard.size()) / capture.rate(), static_cast<double>(own.size()) / kRate);
    EXPECT_GE(static_cast<double>(heard.size()) / capture.rate(), static_cast<double>(own.size()) / kRate - 0.05)
        << "heard " << heard.size() << " of " << own.size() << " frames";
  }
  {
    SCOPED_TRACE("a second recording");
    Start();
    Wait(1500);
    const double second = Stop();
    Wait(100);
    wav = LastRecording();
    EXPECT_NEAR(static_cast<double>(Frames(wav)) / kRate, second, kLengthSlack);
    x = test::WavChannel16(wav, 0);
    ExpectTone(afterRestart, x, test::ToneStart(x, kPeak) + kConverterStart, x.size() - kConverterEnd,
               "the second recording");
  }
  {
    SCOPED_TRACE("level");
    w().sldInputLevel->setValue(37);
    EXPECT_TRUE(test::WaitUntil([&] { return pulse.Pactl("get-source-volume mic").find("37%") != std::string::npos; }, 3000));
  }
}

// A hung server (stopped for 3 s) never freezes the window, also not while
// the level slider moves; the hung time becomes silence.
TEST_F(ResilienceOnPulse, AHungServerNeverFreezesTheWindow) {
  LaunchOnOwnServer();
  StatusLog status(*w().statusText);
  const auto server = static_cast<pid_t>(pulse.serverPid());
  ASSERT_GT(server, 0);
  test::ToneReference beforeHang(pulse.server());
  Start();
  Wait(1500);
  StallWatch watch;
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  for (int step = 0; step < 6; ++step) {
    w().sldInputLevel->setValue(90 - 10 * step);
    Wait(500);
  }
  ::kill(server, SIGCONT);
  const double hungStall = watch.WorstSeconds();
  test::ToneReference afterHang(pulse.server());
  Wait(1500);
  // Full level again for the last second, so the tone can be checked there.
  w().sldInputLevel->setValue(100);
  Wait(1500);
  const double pressed = Stop();
  w().sldInputLevel->setValue(37);
  const double worst = watch.WorstSeconds();
  Wait(100);
  std::printf("[resilience] hang: longest window stall %.3f s (during the hang %.3f s)\n", worst, hungStall);
  EXPECT_LE(worst, 1.0) << "the window froze";
  EXPECT_GE(w().透明标签10->text().toStdString(), std::string("00:00:07")) << "the timer stopped";
  const QByteArray wav = LastRecording();
  const double length = static_cast<double>(Frames(wav)) / kRate;
  const auto x = test::WavChannel16(wav, 0);
  const Span quiet = LongestSilence(x, test::ToneStart(x, kPeak), x.size());
  std::printf("[resilience] hang for 3 s at 1.5 s: %.3f s recorded of %.3f s, silence %.3f-%.3f s\n", length, pressed,
              static_cast<double>(quiet.begin) / kRate, static_cast<double>(quiet.end) / kRate);
  EXPECT_NEAR(length, pressed, kLengthSlack);
  ExpectTone(beforeHang, x, test::ToneStart(x, kPeak) + kConverterStart, static_cast<std::size_t>(1.3 * kRate),
             "before the hang");
  ExpectTone(afterHang, x, x.size() - kRate, x.size() - kConverterEnd, "after the hang");
  EXPECT_TRUE(status.Saw(kTextServerGone)) << status.All();
  EXPECT_TRUE(status.Saw(kTextServerBack)) << status.All();
  EXPECT_TRUE(test::WaitUntil([&] { return pulse.Pactl("get-source-volume mic").find("37%") != std::string::npos; }, 3000))
      << "the slider does not reach the server after the hang";
}

// The disk under the program folder stalls for 2 s (a frozen file system):
// not a sample is lost, in the image or in the final file.
class StalledDiskOnPulse : public ProgramOnPulse {
 protected:
  std::string image, device, mount;
  bool frozen = false;

  void SetUp() override {
    ProgramOnPulse::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "a loop-mounted file system needs root";
    image = folder.path() + "/disk.img";
    mount = folder.path() + "/mnt";
    std::filesystem::create_directories(mount);
    int code = -1;
    test::Run("truncate -s 96M '" + image + "' && mkfs.ext4 -q -F '" + image + "' 2>&1", &code);
    if (code != 0) GTEST_SKIP() << "mkfs.ext4 is not available";
    device = test::Run("losetup -f --show '" + image + "' 2>/dev/null", &code);
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (code != 0 || device.empty()) GTEST_SKIP() << "no loop device here (losetup failed)";
    test::Run("mount '" + device + "' '" + mount + "' 2>&1", &code);
    if (code != 0) {
      test::Run("losetup -d '" + device + "'");
      device.clear();
      GTEST_SKIP() << "cannot mount a loop device here";
    }
    SetProgramFolder(mount);
  }
  void TearDown() override {
    Thaw();
    ProgramOnPulse::TearDown();
    if (!device.empty()) {
      test::Run("umount '" + mount + "' 2>/dev/null; losetup -d '" + device + "' 2>/dev/null");
    }
  }
  void Freeze() {
    int code = -1;
    test::Run("fsfreeze -f '" + mount + "'", &code);
    frozen = code == 0;
  }
  void Thaw() {
    if (frozen) test::Run("fsfreeze -u '" + mount + "'");
    frozen = false;
  }
};

TEST_F(StalledDiskOnPulse, AStalledDiskCostsNoAudio) {
  REQUIRE_PULSE();
  Launch();
  ASSERT_TRUE(ChooseItem(*w().cmbRate, QString::number(kRate)));
  test::ToneReference microphone;
  ASSERT_TRUE(microphone.ok()) << microphone.error();
  PressRecord();
  const auto started = Clock::now();
  Wait(1500);
  Freeze();
  ASSERT_TRUE(frozen) << "fsfreeze failed";
  Wait(2000);
  Thaw();
  Wait(1500);
  const double pressed = Seconds(Clock::now() - started);
  PressRecord();
  Wait(100);
  const QByteArray wav = LastRecording();
  ASSERT_GT(Frames(wav), 0u);
  EXPECT_TRUE(wav == QByteArray(reinterpret_cast<const char*>(State().RecordBuffer.Bytes()),
                                State().RecordBuffer.AvailableBytes()))
      << "the final file is not the image";
  const double length = static_cast<double>(Frames(wav)) / kRate;
  std::printf("[resilience] stalled disk: %.3f s recorded of %.3f s\n", length, pressed);
  EXPECT_NEAR(length, pressed, kLengthSlack) << "audio was lost while the disk stalled";
  const auto x = test::WavChannel16(wav, 0);
  const test::ToneVerdict tone = microphone.Check(test::Normalized(x), kRate, started,
                                                  test::ToneStart(x, kPeak) + kConverterStart, x.size() - kConverterEnd);
  EXPECT_TRUE(tone.ok()) << "audio lost while the disk stalled: " << tone;
  EXPECT_TRUE(test::ReadAll(std::filesystem::path(mount) / "temp.wav") == wav) << "the mirror file did not catch up";
}

}  // namespace
}  // namespace e2e
