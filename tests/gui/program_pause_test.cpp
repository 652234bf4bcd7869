// Pause and resume on scripted devices: the recording goes on in the same
// image and file with nothing between the stretches, the device is closed
// while paused, the timer counts only what was recorded, and everything else
// behaves as during a recording.
#include <QTest>

#include "app/plain_message_box.h"
#include "program_fixture.h"
#include "recording/recording_timer.h"

namespace program_test {
namespace {

class Pause : public ProgramFixture {
 protected:
  std::size_t pushed = 0;

  // Recording at 48000 Hz from the 48 kHz microphone: samples pass unchanged.
  void StartAt48k() {
    Launch();
    w().cmbRate->setCurrentIndex(1);
    ASSERT_FALSE(w().按钮5->isEnabled()) << "nothing to pause while idle";
    PressRecord();
    ASSERT_NE(State().RecordMixer, 0u);
    ASSERT_TRUE(w().按钮5->isEnabled());
  }
  void Capture(std::size_t frames) {
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(frames - done, kMicPeriod);
      ASSERT_EQ(vb->PushSamples(mic, Counter(pushed, n)), n);
      ASSERT_TRUE(vb->WaitDelivered(mic));
      pushed += n;
      done += n;
    }
  }
  void PressPause() { w().按钮5->click(); }
  // The stopped recording holds the counter exactly as pushed.
  void ExpectWholeCounter() {
    const auto files = WavFiles(Storage());
    ASSERT_EQ(files.size(), 1u) << "one recording, one file";
    const QByteArray wav = test::ReadAll(files[0]);
    ASSERT_EQ(Frames(wav), pushed);
    for (std::size_t i = 0; i < pushed; ++i) {
      ASSERT_EQ(SampleAt(wav, i, 0), CounterAt(i)) << "frame " << i;
      ASSERT_EQ(SampleAt(wav, i, 1), -CounterAt(i)) << "frame " << i;
    }
  }
};

TEST_F(Pause, TheRecordingGoesOnInTheSameFileWithNothingBetweenTheStretches) {
  StartAt48k();
  Capture(5 * kMicPeriod);
  // Captured before the press, still in the library: it stays in the recording.
  ASSERT_EQ(vb->PushSamples(mic, Counter(pushed, kMicPeriod / 2)), kMicPeriod / 2);
  pushed += kMicPeriod / 2;
  PressPause();
  EXPECT_FALSE(DeviceStarted(mic)) << "the microphone is closed while paused";
  EXPECT_EQ(vb->Push(mic, kMicPeriod), 0u) << "nothing is taken in";
  EXPECT_EQ(w().按钮5->text(), "继续");
  EXPECT_EQ(w().分组框3->title(), "已暂停");
  EXPECT_EQ(w().按钮1->text(), "停止") << "still a recording";
  EXPECT_EQ(State().trayIcon->Tip(), "已暂停 " + w().透明标签10->text().toStdString());
  const std::int32_t held = State().RecordBuffer.RecordUsed();
  QTest::qWait(1300);  // the window's timers run meanwhile
  EXPECT_EQ(State().RecordBuffer.RecordUsed(), held) << "nothing appended while paused, not even silence";
  RecordingTimerTick();
  EXPECT_EQ(w().透明标签10->text(), "00:00:00") << "the timer counts only the time recorded";

  PressPause();
  EXPECT_TRUE(DeviceStarted(mic));
  EXPECT_EQ(w().按钮5->text(), "暂停");
  EXPECT_EQ(w().分组框3->title(), "录音计时");
  Capture(5 * kMicPeriod);
  PressPause();
  PressPause();
  Capture(3 * kMicPeriod);
  PressRecord();
  EXPECT_FALSE(w().按钮5->isEnabled());
  ExpectWholeCounter();
}

// While paused: the close query refuses, Save writes what is recorded, Play
// plays nothing, the storage folder waits for the next run, and the record
// button stops into one file.
TEST_F(Pause, WhilePausedEverythingElseBehavesAsDuringARecording) {
  StartAt48k();
  Capture(4 * kMicPeriod);
  PressPause();
  {
    SCOPED_TRACE("close");
    test::MessageBoxAnswerer answerer;
    w().close();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(w().isVisible()) << "the close is refused";
  }
  {
    SCOPED_TRACE("save");
    const auto copy = folder.fs() / "copy.wav";
    CommonDialog::TestAnswer() = [&](const CommonDialog&) { return std::optional<QString>(QString::fromStdString(copy.string())); };
    w().按钮3->click();
    const QByteArray saved = test::ReadAll(copy);
    EXPECT_EQ(Frames(saved), pushed);
    EXPECT_EQ(LE32At(saved, 40), 0u) << "a running recording's snapshot";
  }
  {
    SCOPED_TRACE("play");
    w().按钮2->click();
    EXPECT_EQ(vb->Play(speaker, kMicPeriod), 0u) << "something was played";
  }
  {
    SCOPED_TRACE("storage folder");
    test::MessageBoxAnswerer answerer;
    const test::TempFolder other;
    TestFolderBrowser() = [&] { return other.path(); };
    const std::string before = State().StorageFolder;
    w().按钮4->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text.toStdString(), "存储文件夹设置完毕！将在下次运行软件时候生效！");
    EXPECT_EQ(State().StorageFolder, before);
  }
  PressRecord();
  EXPECT_EQ(w().按钮1->text(), "录制");
  EXPECT_EQ(w().分组框3->title(), "录音计时");
  EXPECT_EQ(RowCount(w().RecordingsList()), 1);
  ExpectWholeCounter();
}

}  // namespace
}  // namespace program_test
