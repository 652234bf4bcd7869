// Recording through the whole program on the sound server: the record
// button, real capture from the virtual microphone, the stored file, its
// mirror, the list row; a device change during a recording.
#include <QRegularExpression>
#include <cstdio>

#include "e2e_fixture.h"

using namespace e2e;

namespace {

class RecordOnPulse : public ProgramOnPulse {};

std::string ExpectedSizeText(qsizetype bytes) {
  const double kib = std::ceil(static_cast<double>(bytes) / 1024.0);
  char text[32];
  std::snprintf(text, sizeof text, "%.13g MB", std::round(kib / 1024.0 * 10.0) / 10.0);
  return text;
}

}  // namespace

TEST_F(RecordOnPulse, RecordsTheMicrophoneWholeAtEachRate) {
  REQUIRE_PULSE();
  Launch();
  ASSERT_EQ(State().InputDevice, static_cast<int>(FindDevice("VirtualMic").value_or(0)));
  for (const std::uint32_t rate : {48000u, 44100u, 22050u}) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(ChooseItem(*w().cmbRate, QString::number(rate)));
    const double pressed = Record(2300);
    EXPECT_EQ(w().按钮1->text(), "录制");
    const QByteArray wav = LastRecording();
    ASSERT_GE(wav.size(), 44);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(LE32At(wav, 4), static_cast<std::uint32_t>(wav.size() - 8));
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(LE32At(wav, 16), 16u);
    EXPECT_EQ(LE16At(wav, 20), 1u);  // PCM
    EXPECT_EQ(LE16At(wav, 22), 2u);
    EXPECT_EQ(LE32At(wav, 24), rate);
    EXPECT_EQ(LE32At(wav, 28), rate * 4);
    EXPECT_EQ(LE16At(wav, 32), 4u);
    EXPECT_EQ(LE16At(wav, 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(LE32At(wav, 40), static_cast<std::uint32_t>(wav.size() - 44));
    EXPECT_EQ(TempFile(), wav) << "the mirror is the stored file byte for byte";

    const double length = static_cast<double>(Frames(wav)) / rate;
    EXPECT_NEAR(length, pressed, 0.2 + test::ServerQuantumSeconds()) << "recorded " << length << " s of " << pressed << " s";
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      const auto x = WavChannel(wav, c);
      // The converter's start, and its last 2 ms, which follow the stop's abrupt end.
      const std::size_t settle = LoudSpan(x).begin + rate / 10, end = x.size() - rate / 500;
      const test::ToneVerdict tone = CheckTone(x, rate, settle, end);
      EXPECT_TRUE(tone.ok()) << "audio lost or repeated: " << tone;
      // Pitch and level where the tone is unbroken (the rig's breaks aside).
      const auto [first, last] = tone.LongestUnbroken();
      EXPECT_GT(last - first, rate / 2) << tone;
      EXPECT_NEAR(ZeroCrossingFrequency(x, rate, first, last), kTone, 0.5);
      const ToneFit fit = FitTone(x, rate, first, last);
      EXPECT_LT(fit.worstPhase, 0.05);
      EXPECT_LT(fit.worstAmplitudeError, 0.02);
      std::printf("[e2e] %u Hz ch%d: %.3f s recorded, %.3f s between presses, %zu breaks (%d ours), worst phase %.1e rad, amp err %.1e\n",
                  rate, c, length, pressed, tone.breaks.size(), tone.Own(), fit.worstPhase, fit.worstAmplitudeError);
      // The same recording with one 10 ms block taken out must show a break of ours.
      auto cut = x;
      const auto middle = cut.begin() + static_cast<std::ptrdiff_t>(cut.size() / 2);
      cut.erase(middle, middle + rate / 100);
      const test::ToneVerdict cutTone = CheckTone(cut, rate, settle, end - rate / 100);
      EXPECT_GT(cutTone.Own(), tone.Own()) << cutTone;
    }
  }

  // The rows: numbered from 0, the stop moment's file, the timer's text.
  QTreeWidget& list = w().RecordingsList();
  ASSERT_EQ(RowCount(list), recordings);
  EXPECT_EQ(static_cast<int>(WavFiles(Storage()).size()), recordings);
  for (int r = 0; r < recordings; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(CellText(list, r, kColumnNumber), std::to_string(r));
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)")
                    .match(QString::fromStdString(CellText(list, r, kColumnCreated)))
                    .hasMatch());
    // 2.3 s of a one-second timer.
    EXPECT_EQ(CellText(list, r, kColumnLength), "00:00:02");
    const std::string path = CellText(list, r, kColumnPath);
    EXPECT_EQ(CellText(list, r, kColumnSize), ExpectedSizeText(test::ReadAll(path).size()));
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}(-\d{1,2}){5}\.wav$)")
                    .match(QString::fromStdString(std::filesystem::path(path).filename().string()))
                    .hasMatch());
  }
  EXPECT_EQ(w().高级选择夹1->tabText(1), QString("列表(%1)").arg(recordings));
}

// Choosing the mono microphone during a recording: the same file goes on,
// with the tone from both devices, the mono one on both channels.
TEST_F(RecordOnPulse, AnotherDeviceDuringARecordingContinuesTheFile) {
  REQUIRE_PULSE();
  Launch();
  constexpr std::uint32_t rate = 48000;
  ASSERT_TRUE(ChooseItem(*w().cmbRate, "48000"));
  const auto stereo = FindDevice("VirtualMic"), mono = FindDevice("VirtualMicMono");
  ASSERT_TRUE(stereo && mono);
  // The second half comes from mic_mono: a reference of its own.
  test::ToneReference monoReference("", "mic_mono");
  ASSERT_TRUE(monoReference.ok()) << monoReference.error();
  const double pressed = Record(
      3000,
      [&] {
        ASSERT_TRUE(ChooseItem(*w().cmbInput, "VirtualMicMono"));
        EXPECT_EQ(State().InputDevice, static_cast<int>(*mono));
        EXPECT_TRUE(DeviceStarted(State().InputDevice)) << "the new device records at once";
      },
      [&] {
        ASSERT_TRUE(ChooseItem(*w().cmbInput, "VirtualMic"));
        ASSERT_EQ(State().InputDevice, static_cast<int>(*stereo));
      });
  // The stereo device ends where the change began, the mono one starts once
  // it has ended (the change itself may take a while under a sanitizer).
  std::printf("[e2e] the change took %.3f-%.3f s of the recording\n", midwayBegan, midwayEnded);
  // One recording, one file.
  EXPECT_EQ(RowCount(w().RecordingsList()), recordings);
  EXPECT_EQ(static_cast<int>(WavFiles(Storage()).size()), recordings);
  const QByteArray wav = LastRecording();
  EXPECT_EQ(TempFile(), wav);
  EXPECT_EQ(LE32At(wav, 40), static_cast<std::uint32_t>(wav.size() - 44));
  const double length = static_cast<double>(Frames(wav)) / rate;
  // The time the change takes is kept (as silence). As for any recording,
  // the device's start-up before its first audio is silence too.
  EXPECT_NEAR(length, pressed, 0.2 + test::ServerQuantumSeconds());
  std::printf("[e2e] device change: %.3f s recorded, %.3f s between presses\n", length, pressed);

  const auto left = WavChannel(wav, 0), right = WavChannel(wav, 1);
  const auto at = [&](double s) { return static_cast<std::size_t>(s * rate); };
  // Each half away from the change (the new device's start), in both
  // channels. The change costs some audio, so the mono half's first sample is
  // found back from the stop press, which comes right after its last. The
  // stereo half begins after the converter's start on the first audio (the
  // device's start-up before it is silence).
  const auto monoStarted = recordStopped - std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(static_cast<double>(left.size()) / rate));
  const struct {
    const char* name;
    std::size_t from, to;
    test::ToneReference* reference;
    Clock::time_point started;
  } halves[] = {{"stereo microphone", LoudSpan(left).begin + at(0.1), at(midwayBegan - 0.25), reference.get(), recordStarted},
                {"mono microphone", at(midwayEnded + 0.25), left.size(), &monoReference, monoStarted}};
  for (const auto& half : halves) {
    SCOPED_TRACE(half.name);
    ASSERT_LT(half.from + rate / 2, half.to);
    for (const auto* x : {&left, &right}) {
      const test::ToneVerdict tone = half.reference->Check(*x, rate, half.started, half.from, half.to);
      EXPECT_TRUE(tone.ok()) << tone;
      const auto [begin, end] = tone.LongestUnbroken();
      EXPECT_NEAR(ZeroCrossingFrequency(*x, rate, begin, end), kTone, 0.5);
      const ToneFit fit = FitTone(*x, rate, begin, end);
      EXPECT_LT(fit.worstPhase, 0.05);
      EXPECT_LT(fit.worstAmplitudeError, 0.02);
      std::printf("[e2e] %s: %zu breaks (%d ours), worst phase %.1e rad, amp err %.1e\n", half.name, tone.breaks.size(),
                  tone.Own(), fit.worstPhase, fit.worstAmplitudeError);
    }
  }
  // The mono device lands on both channels alike.
  double worst = 0;
  for (std::size_t i = halves[1].from; i < left.size(); ++i) worst = std::max(worst, double(std::abs(left[i] - right[i])));
  EXPECT_LT(worst, 1.5 / 32768.0);
}
