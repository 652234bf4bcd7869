// The library's devices against the private PulseAudio server: "speaker"
// (default sink), "micfeed", and the sources "mic" (default, 997 Hz at -6 dBFS,
// stereo 48 kHz) and "mic_mono", plus the sinks' monitors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <iostream>
#include <mutex>
#include <numbers>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_backend.h"
#include "recording/audio_library.h"
#include "test_support.h"
#include "tone_reference.h"

namespace {

using namespace std::chrono_literals;

// Walks device numbers upward from 0 and returns the first whose name matches exactly. The walk
// ends at the first number that GetDeviceInfo rejects, so no match in that run gives nullopt.
std::optional<std::uint32_t> FindDevice(const std::string& name) {
  BASS_WASAPI_DEVICEINFO info;
  for (std::uint32_t i = 0; BASS_WASAPI_GetDeviceInfo(i, &info); ++i)
    if (info.name == name) return i;
  return std::nullopt;
}

// Shared between the test thread and the capture callback. `samples` and `limit` are read and
// written only under `mutex`, while `calls` and `inside` are atomics the test reads without
// locking.
struct Capture {
  std::mutex mutex;
  std::vector<float> samples;
  // Counted in interleaved floats, not frames: 2 * 48000 * 2 is two seconds of stereo at 48 kHz.
  std::size_t limit = 0;  // samples wanted
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
};

// Called by the library for each captured block. It stores only as much as `limit` still wants and
// returns 1 every time, so calls keep being counted after the capture is full. `inside` is raised
// around the body so a test can tell whether a callback is running at that moment.
std::int32_t CaptureProc(void* buffer, std::uint32_t length, void* user) {
  auto* c = static_cast<Capture*>(user);
  c->inside = true;
  ++c->calls;
  {
    std::lock_guard lock(c->mutex);
    auto* f = static_cast<float*>(buffer);
    const std::size_t n = length / sizeof(float);
    // The inner min keeps `limit - size` from wrapping below zero. For example, with limit 192000,
    // 191000 held and a block of 2048 floats, only 1000 are taken.
    const std::size_t take = std::min(n, c->limit - std::min(c->limit, c->samples.size()));
    c->samples.insert(c->samples.end(), f, f + take);
  }
  c->inside = false;
  return 1;
}

// Waits (bounded) until the capture holds what it wants.
bool WaitFull(Capture& c, std::chrono::milliseconds timeout) {
  // Polls every 10 ms, checking the count under the lock. It returns true as soon as `limit` is
  // reached and false at the deadline.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(c.mutex);
      if (c.samples.size() >= c.limit) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Deinterleaves by taking every `channels`-th sample, starting at offset `c`.
std::vector<float> Channel(const std::vector<float>& s, std::uint32_t channels, std::uint32_t c) {
  std::vector<float> out;
  for (std::size_t i = c; i < s.size(); i += channels) out.push_back(s[i]);
  return out;
}

// Amplitude and phase of one frequency over a window (a single DFT bin).
std::complex<double> Bin(const float* x, std::size_t n, double freq, double rate) {
  // Correlates the window with e^(-2πi·f·t) and scales by 2/n. When the window holds close to
  // whole cycles, a sine of amplitude A gives a magnitude near A; 480 samples of 997 Hz at 48 kHz
  // hold about 9.97 cycles.
  std::complex<double> acc;
  for (std::size_t i = 0; i < n; ++i)
    acc += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate);
  return acc * (2.0 / static_cast<double>(n));
}

// Averages the squares over the samples from `from` to the end, then takes the root.
double Rms(const std::vector<float>& x, std::size_t from = 0) {
  double sum = 0;
  for (std::size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// Clears the library's backend before and after each test, so a backend installed by one test does
// not carry over into the next.
class PulseDevice : public ::testing::Test {
 protected:
  void SetUp() override { AudioLibrary_UseBackend(nullptr); }
  void TearDown() override { AudioLibrary_UseBackend(nullptr); }
};

TEST_F(PulseDevice, ListsSourcesAndSinksWithDefaultAndLoopbackFlags) {
  REQUIRE_PULSE();
  // `set` bits must all be on, `clear` bits all off, and `channels` is the expected mixchans.
  struct Want {
    const char* name;
    std::uint32_t set, clear;
    std::uint32_t channels;
  };
  constexpr auto E = BASS_DEVICE_ENABLED, D = BASS_DEVICE_DEFAULT, I = BASS_DEVICE_INPUT, L = BASS_DEVICE_LOOPBACK;
  const Want wants[] = {
      {"VirtualMic", E | D | I, L, 2},
      {"VirtualMicMono", E | I, D | L, 1},
      {"Speaker", E | D, I | L, 2},
      {"MicFeed", E, D | I | L, 2},
      {"Monitor of Speaker", E | I | L, D, 2},
      {"Monitor of MicFeed", E | I | L, D, 2},
  };
  // Keeps each device's number so the second listing can be checked against it.
  std::vector<std::uint32_t> numbers;
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    const auto n = FindDevice(w.name);
    ASSERT_TRUE(n.has_value());
    BASS_WASAPI_DEVICEINFO info;
    ASSERT_EQ(BASS_WASAPI_GetDeviceInfo(*n, &info), 1);
    EXPECT_EQ(info.flags & w.set, w.set);
    EXPECT_EQ(info.flags & w.clear, 0u);
    EXPECT_EQ(info.mixfreq, 48000u);
    EXPECT_EQ(info.mixchans, w.channels);
    numbers.push_back(*n);
  }
  // A second listing keeps every number.
  for (std::size_t i = 0; i < std::size(wants); ++i) EXPECT_EQ(FindDevice(wants[i].name), numbers[i]);
}

// Two seconds from the virtual microphone: the 997 Hz tone at amplitude 0.5,
// running on from block to block without a break of ours (the rig's own
// breaks are told apart by a reference capture beside it).
TEST_F(PulseDevice, CapturesTheMicrophoneToneWithoutGaps) {
  REQUIRE_PULSE();
  const auto mic = FindDevice("VirtualMic");
  ASSERT_TRUE(mic);
  test::ToneReference reference;
  ASSERT_TRUE(reference.ok()) << reference.error();
  Capture c;
  // Two seconds of stereo at 48 kHz, in floats.
  c.limit = 2 * 48000 * 2;
  ASSERT_EQ(BASS_WASAPI_Init(static_cast<int>(*mic), 0, 0, 0, 1.0f, 0.1f, CaptureProc, &c), 1);
  BASS_WASAPI_INFO info;
  ASSERT_EQ(BASS_WASAPI_GetInfo(&info), 1);
  EXPECT_EQ(info.freq, 48000u);
  EXPECT_EQ(info.chans, 2u);
  ASSERT_EQ(BASS_WASAPI_Start(), 1);
  // Taken right after Start so the reference can line its own capture up in time with this one.
  const auto started = test::ToneClock::now();
  const bool full = WaitFull(c, 8s);
  // Freed before `full` is asserted, so a timeout still releases the device.
  ASSERT_EQ(BASS_WASAPI_Free(), 1);
  ASSERT_TRUE(full);

  std::lock_guard lock(c.mutex);
  for (std::uint32_t ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const auto x = Channel(c.samples, 2, ch);
    // 4800 samples is 100 ms at 48 kHz.
    const std::size_t settle = 4800;  // the stream's first 100 ms
    const test::ToneVerdict tone = reference.Check(x, 48000.0, started, settle, x.size());
    EXPECT_TRUE(tone.ok()) << "a gap or a repeat in the capture: " << tone;
    // Level and phase in 10 ms windows where the tone is unbroken.
    const auto [begin, end] = tone.LongestUnbroken();
    // Requires at least half a second (24000 samples) without a break.
    ASSERT_GT(end - begin, 24000u) << tone;
    constexpr std::size_t kWin = 480;
    // The phase advance per 480-sample window: 2π·997·480/48000 ≈ 62.6 rad. Window k is expected
    // at the first window's phase plus k steps, and `remainder` wraps the difference into [-π, π].
    const double step = 2.0 * std::numbers::pi * 997.0 * kWin / 48000.0;
    const std::complex<double> first = Bin(x.data() + begin, kWin, 997.0, 48000.0);
    double worstPhase = 0, worstAmp = 0;
    for (std::size_t k = 0; begin + (k + 1) * kWin <= end; ++k) {
      const auto b = Bin(x.data() + begin + k * kWin, kWin, 997.0, 48000.0);
      const double expected = std::arg(first) + step * static_cast<double>(k);
      worstPhase = std::max(worstPhase, std::abs(std::remainder(std::arg(b) - expected, 2.0 * std::numbers::pi)));
      worstAmp = std::max(worstAmp, std::abs(std::abs(b) - 0.5));
    }
    EXPECT_LT(worstPhase, 0.05);
    EXPECT_LT(worstAmp, 0.02);
    const std::vector<float> unbroken(x.begin() + static_cast<std::ptrdiff_t>(begin), x.begin() + static_cast<std::ptrdiff_t>(end));
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354.
    EXPECT_NEAR(Rms(unbroken), 0.5 / std::sqrt(2.0), 0.01);  // -6 dBFS sine
    if (!tone.breaks.empty()) std::cout << "[ tone     ] " << tone;
  }
}

TEST_F(PulseDevice, MonoMicrophoneGivesOneChannel) {
  REQUIRE_PULSE();
  const auto mono = FindDevice("VirtualMicMono");
  ASSERT_TRUE(mono);
  Capture c;
  // One second of mono audio.
  c.limit = 48000;
  ASSERT_EQ(BASS_WASAPI_Init(static_cast<int>(*mono), 0, 0, 0, 1.0f, 0.1f, CaptureProc, &c), 1);
  BASS_WASAPI_INFO info;
  ASSERT_EQ(BASS_WASAPI_GetInfo(&info), 1);
  EXPECT_EQ(info.chans, 1u);
  ASSERT_EQ(BASS_WASAPI_Start(), 1);
  const bool full = WaitFull(c, 5s);
  BASS_WASAPI_Free();
  ASSERT_TRUE(full);
  std::lock_guard lock(c.mutex);
  // The level 100 ms after the tone comes: on PipeWire a stream's first
  // quantum (171 ms here) can be silence.
  std::size_t first = 0;
  while (first < c.samples.size() && std::abs(c.samples[first]) < 0.05f) ++first;
  // Needs 100 ms after the tone's onset plus a 200 ms window.
  ASSERT_LT(first + 4800 + 9600, c.samples.size()) << "no tone";
  // 9600 samples of 997 Hz hold 199.4 cycles, close enough to whole for the bin's magnitude to
  // read the amplitude.
  EXPECT_NEAR(std::abs(Bin(c.samples.data() + first + 4800, 9600, 997.0, 48000.0)), 0.5, 0.02);
}

// A tone played on the default output (Init -1) comes back through the
// speaker's monitor; the program's drain-then-stop lets all of it be heard.
TEST_F(PulseDevice, OutputToneComesBackThroughTheMonitorToItsEnd) {
  REQUIRE_PULSE();
  const auto monitor = FindDevice("Monitor of Speaker");
  ASSERT_TRUE(monitor);
  Capture c;
  c.limit = 2 * 48000 * 2;  // 2 s
  ASSERT_EQ(BASS_WASAPI_Init(static_cast<int>(*monitor), 0, 0, 0, 1.0f, 0.1f, CaptureProc, &c), 1);
  ASSERT_EQ(BASS_WASAPI_Start(), 1);

  // Statics, because a lambda that converts to WASAPIPROC cannot capture. They are reset by hand
  // because statics keep their values from one run of the test to the next.
  static std::atomic<std::size_t> given;
  static std::atomic<int> stopped;
  given = 0;
  stopped = 0;
  constexpr std::size_t kToneFrames = 24000;  // 0.5 s of 440 Hz at amplitude 0.25
  WASAPIPROC out = [](void* buffer, std::uint32_t length, void*) -> std::int32_t {
    auto* f = static_cast<float*>(buffer);
    // `length` is in bytes, and a stereo float frame is 8 bytes. The frame count is capped by what
    // is left of the tone.
    const std::size_t frames = std::min<std::size_t>(length / 8, kToneFrames - given);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(given + i) / 48000.0;
      f[2 * i] = f[2 * i + 1] = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    }
    given += frames;
    // While tone remains, returns the bytes written. After that it returns -1 as long as GetData
    // reports data available, and only then calls Stop(0) and returns 0.
    if (frames > 0) return static_cast<std::int32_t>(frames * 8);
    int zero = 0;
    if (BASS_WASAPI_GetData(&zero, BASS_DATA_AVAILABLE) > 0) return -1;
    stopped = BASS_WASAPI_Stop(0);
    return 0;
  };
  ASSERT_EQ(BASS_WASAPI_Init(-1, 0, 0, 0, 0.4f, 0.05f, out, nullptr), 1);
  // The device that Init -1 opened, which is checked by name to be the default sink.
  const int speaker = BASS_WASAPI_GetDevice();
  BASS_WASAPI_DEVICEINFO dinfo;
  ASSERT_EQ(BASS_WASAPI_GetDeviceInfo(static_cast<std::uint32_t>(speaker), &dinfo), 1);
  EXPECT_EQ(dinfo.name, "Speaker");
  ASSERT_EQ(BASS_WASAPI_Start(), 1);
  const bool full = WaitFull(c, 8s);
  EXPECT_EQ(stopped.load(), 1);          // the callback found the device empty and stopped it
  EXPECT_EQ(BASS_WASAPI_IsStarted(), 0);
  BASS_WASAPI_Free();
  // Both the monitor and the speaker were initialized, so after the speaker is freed the monitor
  // is selected and freed as well.
  ASSERT_EQ(BASS_WASAPI_SetDevice(*monitor), 1);
  BASS_WASAPI_Free();
  ASSERT_TRUE(full);

  std::lock_guard lock(c.mutex);
  const auto x = Channel(c.samples, 2, 0);
  // `firstLoud` starts at the size to mean that nothing loud has been found yet.
  std::size_t firstLoud = x.size(), lastLoud = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::abs(x[i]) > 0.05f) {
      firstLoud = std::min(firstLoud, i);
      lastLoud = i;
    }
  ASSERT_LT(firstLoud, x.size()) << "nothing came back";
  // All 0.5 s came back (ends found to within a period of the sine).
  EXPECT_NEAR(static_cast<double>(lastLoud - firstLoud), static_cast<double>(kToneFrames), 120.0);
  // Centres a 100 ms window on the tone's middle: firstLoud + 12000 - 2400.
  const std::size_t mid = firstLoud + kToneFrames / 2 - 2400;
  EXPECT_NEAR(std::abs(Bin(x.data() + mid, 4800, 440.0, 48000.0)), 0.25, 0.01);
}

TEST_F(PulseDevice, NoCaptureCallbackRunsAfterStopOrFree) {
  REQUIRE_PULSE();
  const auto mic = FindDevice("VirtualMic");
  ASSERT_TRUE(mic);
  // Runs once ending with Stop(1) and once ending with Free.
  for (const bool useFree : {false, true}) {
    Capture c;
    c.limit = 48000 * 2 * 10;
    ASSERT_EQ(BASS_WASAPI_Init(static_cast<int>(*mic), 0, 0, 0, 1.0f, 0.1f, CaptureProc, &c), 1);
    ASSERT_EQ(BASS_WASAPI_Start(), 1);
    while (c.calls.load() < 3) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(useFree ? BASS_WASAPI_Free() : BASS_WASAPI_Stop(1), 1);
    // No callback may still be running once Stop or Free has returned.
    EXPECT_FALSE(c.inside.load());
    const int calls = c.calls.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(c.calls.load(), calls);
    // A stopped device still has to be freed before the next pass initializes it again.
    if (!useFree) BASS_WASAPI_Free();
  }
}

TEST_F(PulseDevice, SetVolumeIsTheSourceVolumeOnTheServer) {
  REQUIRE_PULSE();
  const auto mic = FindDevice("VirtualMic");
  ASSERT_TRUE(mic);
  Capture c;
  // `limit` stays 0, so the callback stores nothing; only the volume is under test.
  ASSERT_EQ(BASS_WASAPI_Init(static_cast<int>(*mic), 0, 0, 0, 1.0f, 0.1f, CaptureProc, &c), 1);
  ASSERT_EQ(BASS_WASAPI_SetVolume(BASS_WASAPI_CURVE_WINDOWS, 0.5f), 1);
  const std::string shown = test::Run("pactl get-source-volume mic");
  EXPECT_NE(shown.find("32768"), std::string::npos) << shown;  // PA_VOLUME_NORM / 2
  EXPECT_NEAR(BASS_WASAPI_GetVolume(BASS_WASAPI_CURVE_WINDOWS), 0.5f, 1e-4f);
  ASSERT_EQ(BASS_WASAPI_SetVolume(BASS_WASAPI_CURVE_WINDOWS, 1.0f), 1);
  // 1.0 shows as the full source volume of 65536.
  EXPECT_NE(test::Run("pactl get-source-volume mic").find("65536"), std::string::npos);
  BASS_WASAPI_Free();
}

}  // namespace

namespace {

// The module that provides a source, from `pactl list short modules`.
std::string ModuleOf(const test::PrivatePulse& pulse, const std::string& source) {
  // Finds the first "source_name=<source> " in the listing, steps back to the start of its line,
  // and returns the text up to the first tab, which is the module's index. If there is no match it
  // returns an empty string.
  const std::string modules = pulse.Pactl("list short modules");
  const auto at = modules.find("source_name=" + source + " ");
  if (at == std::string::npos) return {};
  const auto line = modules.rfind('\n', at);
  const auto begin = line == std::string::npos ? 0 : line + 1;
  return modules.substr(begin, modules.find('\t', begin) - begin);
}

bool Enabled(std::uint32_t device) {
  BASS_WASAPI_DEVICEINFO info;
  // A device number that GetDeviceInfo rejects also counts as not enabled.
  return BASS_WASAPI_GetDeviceInfo(device, &info) == 1 && (info.flags & BASS_DEVICE_ENABLED);
}

}  // namespace

// A source that goes away while it records: the device reports itself
// stopped and loses BASS_DEVICE_ENABLED; back under the same name it has its
// old number again and records. On a server of the test's own.
TEST_F(PulseDevice, ALostSourceIsNoticedAndComesBackUnderItsNumber) {
  // Uses a server of its own, so it needs no REQUIRE_PULSE. The backend is pointed at that server,
  // and the fixture's TearDown clears it afterwards.
  test::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  AudioLibrary_UseBackend(std::make_shared<audio::PulseBackend>(pulse.server()));
  const auto mic = FindDevice("VirtualMic");
  ASSERT_TRUE(mic);
  Capture c;
  c.limit = 48000 * 2 * 60;
  ASSERT_EQ(BASS_WASAPI_Init(static_cast<int>(*mic), 0, 0, 0, 1.0f, 0.1f, CaptureProc, &c), 1);
  ASSERT_EQ(BASS_WASAPI_Start(), 1);
  // Waits until data flows before the source is removed.
  ASSERT_TRUE(test::WaitUntil([&] { return c.calls > 2; }, 5000));

  int code = -1;
  pulse.Pactl("unload-module " + ModuleOf(pulse, "mic"), &code);
  ASSERT_EQ(code, 0);
  const auto gone = std::chrono::steady_clock::now();
  // SetDevice selects the microphone each round so that IsStarted reports on it.
  ASSERT_TRUE(test::WaitUntil([&] { return BASS_WASAPI_SetDevice(*mic) == 1 && BASS_WASAPI_IsStarted() == 0; }, 5000))
      << "the library still reports the device as running";
  const double noticed = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
  EXPECT_TRUE(test::WaitUntil([&] { return !Enabled(*mic); }, 5000)) << "the device is still listed as enabled";
  std::printf("[pulse] a lost source was noticed after %.3f s\n", noticed);
  EXPECT_EQ(BASS_WASAPI_Start(), 0) << "a gone device cannot start";

  // Recreates the source under the name "mic", with the description VirtualMic that FindDevice
  // looks for.
  pulse.Pactl("load-module module-remap-source source_name=mic master=micfeed.monitor "
              "source_properties=device.description=VirtualMic",
              &code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(test::WaitUntil([&] { return Enabled(*mic); }, 5000)) << "not back under its old number";
  EXPECT_EQ(FindDevice("VirtualMic"), mic);
  // Calls counted from here on show data arriving after the restart.
  const int before = c.calls;
  ASSERT_EQ(BASS_WASAPI_SetDevice(*mic), 1);
  ASSERT_EQ(BASS_WASAPI_Start(), 1);
  EXPECT_TRUE(test::WaitUntil([&] { return c.calls > before + 2; }, 5000)) << "no data after the return";
  BASS_WASAPI_Free();
}
