// Recording through the whole program: the record button, the capture
// callback, the final file, the mirror file, the list row and the timer.
#include <QDateTime>
#include <QRegularExpression>

#include <set>

#include "program_fixture.h"
#include "recording/recording_parts.h"
#include "recording/record_button.h"
#include "recording/recording_timer.h"
#include "util/program_texts.h"
#include "util/unscramble_text.h"

using namespace program_test;

namespace {

// Builds the idle caption at run time from the stored caption and key through UnscrambleText. The
// tray tip and the window title are compared against this result, not against a literal.
std::string IdleTip() { return UnscrambleText(StoredCaptionText(), KeyText()); }

// Adds nothing to ProgramFixture. It groups these tests under one name and is the base of
// RecordingInParts below.
class Recording : public ProgramFixture {};

}  // namespace

TEST_F(Recording, EndToEndWritesTheFileTheMirrorAndTheRow) {
  Launch();
  // The expected frame count and the 0.3 MB size further down rest on this 22050 Hz default.
  ASSERT_EQ(w().cmbRate->currentText(), "22050") << "first start without a configuration file";
  const std::uint32_t rate = 22050;
  // This is thirty and a half capture periods. The trailing comment gives 3.05 s, so one period is
  // a tenth of a second of microphone data.
  const std::size_t pushed = 30 * kMicPeriod + kMicPeriod / 2;  // 3.05 s

  PressRecord();
  // While recording, the record button reads "停止" and the recording timer ticks every 1000 ms.
  EXPECT_EQ(w().按钮1->text(), "停止");
  EXPECT_TRUE(w().记录时间->isActive());
  EXPECT_EQ(w().记录时间->interval(), 1000);
  PushTone(mic, 30 * kMicPeriod);
  // The last half period is still waiting in the library when the stop is
  // pressed: it belongs to the recording all the same.
  ASSERT_EQ(vb->Push(mic, kMicPeriod / 2), kMicPeriod / 2);
  PressRecord();
  // The second press stops the recording: the button text returns, the timer stops and the tray
  // tip goes back to the idle caption.
  EXPECT_EQ(w().按钮1->text(), "录制");
  EXPECT_FALSE(w().记录时间->isActive());
  EXPECT_EQ(State().trayIcon->Tip(), IdleTip());

  // Only one file may be in the storage folder after a single record and stop.
  const auto files = WavFiles(Storage());
  ASSERT_EQ(files.size(), 1u);
  const QByteArray wav = test::ReadAll(files[0]);
  ASSERT_GE(wav.size(), 44);
  EXPECT_EQ(wav.left(4), "RIFF");
  EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
  // The header is the plain 44-byte layout. The RIFF size at offset 4 counts everything after its
  // first 8 bytes, and the data size at offset 40 counts everything after byte 44.
  EXPECT_EQ(LE32At(wav, 4), static_cast<std::uint32_t>(wav.size() - 8));
  EXPECT_EQ(LE32At(wav, 24), rate);
  // The byte rate is four times the sample rate, so each frame takes 4 bytes.
  EXPECT_EQ(LE32At(wav, 28), rate * 4);
  EXPECT_EQ(wav.mid(36, 4), "data");
  EXPECT_EQ(LE32At(wav, 40), static_cast<std::uint32_t>(wav.size() - 44));
  // Everything captured, including what the rate converter held at the stop.
  const double expectedFrames = static_cast<double>(pushed) * rate / kMicRate;
  EXPECT_NEAR(static_cast<double>(Frames(wav)), expectedFrames, kConversionSlack);
  // Skip the converter's settling at the start.
  EXPECT_NEAR(ToneFrequency(wav, rate, rate / 10, Frames(wav)), kMicTone, 1.0);
  EXPECT_EQ(TempFile(), wav) << "the mirror is the finished file byte for byte";

  QTreeWidget& list = w().RecordingsList();
  ASSERT_EQ(RowCount(list), 1);
  // Row numbers start at 0.
  EXPECT_EQ(CellText(list, 0, kColumnNumber), "0");
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)")
                  .match(QString::fromStdString(CellText(list, 0, kColumnCreated)))
                  .hasMatch());
  // The length column takes the timer label's text as it stood at the stop.
  EXPECT_EQ(CellText(list, 0, kColumnLength), w().透明标签10->text().toStdString());
  EXPECT_TRUE(QRegularExpression(R"(^\d\d:\d\d:\d\d$)").match(w().透明标签10->text()).hasMatch());
  // About 67252 frames of 4 bytes each, plus the header, round to one decimal as 0.3 MB.
  EXPECT_EQ(CellText(list, 0, kColumnSize), "0.3 MB");  // 264 KB
  EXPECT_EQ(CellText(list, 0, kColumnPath), files[0].string());
  // The name is a year followed by five dash-separated numbers of one or two digits.
  // RecordingFileName below drops leading zeros.
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}(-\d{1,2}){5}\.wav$)")
                  .match(QString::fromStdString(files[0].filename().string()))
                  .hasMatch());
  // The list tab's title carries the number of rows.
  EXPECT_EQ(w().高级选择夹1->tabText(1), "列表(1)");
}

// Two presses with nothing pushed still leave a final file holding only the header.
TEST_F(Recording, StopBeforeAnyDataGivesAHeaderOnlyFile) {
  Launch();
  PressRecord();
  PressRecord();
  const auto files = WavFiles(Storage());
  ASSERT_EQ(files.size(), 1u);
  const QByteArray wav = test::ReadAll(files[0]);
  ASSERT_EQ(wav.size(), 44);
  // 36 is the 44-byte header less the first 8 bytes. The in-memory WaveHeader must match, and the
  // mirror is closed after the stop.
  EXPECT_EQ(LE32At(wav, 4), 36u);
  EXPECT_EQ(LE32At(wav, 40), 0u);
  EXPECT_EQ(State().WaveHeader.riffSize, 36u);
  EXPECT_EQ(State().WaveHeader.dataSize, 0u);
  EXPECT_EQ(TempFile(), wav);
  EXPECT_FALSE(State().TempRecording.IsOpen());
  EXPECT_EQ(CellText(w().RecordingsList(), 0, kColumnSize), "0 MB");
}

TEST_F(Recording, SecondRecordingReplacesTheMirror) {
  Launch();
  PressRecord();
  PushTone(mic, 20 * kMicPeriod);
  PressRecord();
  const QByteArray first = TempFile();
  const HSTREAM firstPlayback = State().PlaybackStream;
  ASSERT_NE(firstPlayback, 0u);
  // Starting again frees the first recording's playback stream and clears PlaybackStream to 0.
  PressRecord();
  EXPECT_EQ(State().PlaybackStream, 0u);
  // For a freed handle, BASS_ChannelGetLength gives its error value, which is all bits set.
  EXPECT_EQ(BASS_ChannelGetLength(firstPlayback, BASS_POS_BYTE), ~QWORD64{0}) << "freed with the first image";
  // The mirror's header sizes stay 0 while a recording runs. They are filled in at the stop.
  EXPECT_EQ(LE32At(TempFile(), 40), 0u) << "a running recording's mirror has sizes 0";
  PushTone(mic, 5 * kMicPeriod);
  PressRecord();
  const QByteArray second = TempFile();
  // Five periods against twenty, so the second image is smaller. It replaced the first mirror
  // rather than being appended to it.
  EXPECT_LT(second.size(), first.size());
  // Rows are appended in order, so row 1 belongs to the second recording.
  const std::string lastPath = CellText(w().RecordingsList(), 1, kColumnPath);
  EXPECT_EQ(test::ReadAll(lastPath), second);
  EXPECT_EQ(w().高级选择夹1->tabText(1), "列表(2)");
}

// A device picked during a recording continues the same file.
TEST_F(Recording, AnotherDeviceDuringARecordingContinuesTheFile) {
  AddStandardDevices();
  // The added microphone is mono at 44100 Hz with a 440 Hz tone, so its part can be told apart
  // from the other microphone's tone.
  const std::uint32_t usb = vb->Add({"USB Microphone", BASS_DEVICE_ENABLED | BASS_DEVICE_INPUT, 44100, 1, {{440.0, 0.5}}});
  Launch(false);
  ASSERT_EQ(w().cmbInput->count(), 2);
  w().cmbRate->setCurrentIndex(1);  // 48000
  PressRecord();
  PushTone(mic, 10 * kMicPeriod);
  // Still in the library at the change: it stays in the recording.
  ASSERT_EQ(vb->Push(mic, kMicPeriod / 2), kMicPeriod / 2);
  // setCurrentIndex alone does not emit activated. The explicit emit stands in for the user's
  // pick, which is what switches the capture device.
  w().cmbInput->setCurrentIndex(1);
  emit w().cmbInput->activated(1);
  EXPECT_EQ(State().InputDevice, static_cast<int>(usb));
  // After the switch the previous device is stopped.
  EXPECT_FALSE(DeviceStarted(mic));
  PushTone(usb, 44100, 4410);
  PressRecord();

  const auto files = WavFiles(Storage());
  ASSERT_EQ(files.size(), 1u);
  const QByteArray wav = test::ReadAll(files[0]);
  // One second from each device gives 96000 frames at 48000 Hz, plus the half period that was
  // still held at the change.
  EXPECT_NEAR(static_cast<double>(Frames(wav)), 96000.0 + kMicPeriod / 2, kConversionSlack);
  // 4800 to 50400 is 0.1 s to 1.05 s, inside the first microphone's second. 55200 runs to 50 ms
  // before the end, inside the USB part. The span around the switch is left out.
  EXPECT_NEAR(ToneFrequency(wav, 48000, 4800, 50400), kMicTone, 1.0);
  EXPECT_NEAR(ToneFrequency(wav, 48000, 55200, Frames(wav) - 2400), 440.0, 1.0);
}

TEST_F(Recording, AStartThatCannotStartTheDeviceReturnsToIdle) {
  Launch();
  // A left-over temp.wav sits in the program folder while the start fails. No final file may
  // result from it, as checked below.
  test::WriteAll(folder.fs() / "temp.wav", "left over");
  // Set so that the microphone's start fails, which produces the box expected below.
  vb->SetFailures(mic, false, true);
  {
    // The answerer records every message box shown while it is in scope. Exactly one box must
    // appear.
    test::MessageBoxAnswerer answerer;
    PressRecord();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "信息：");
    EXPECT_EQ(answerer.seen()[0].text, "无法启动录音设备，录音未开始！");
  }
  EXPECT_EQ(w().按钮1->text(), "录制");
  // The icons are compared as 72-pixel images, since QIcon objects themselves are not comparable
  // by content.
  EXPECT_EQ(w().按钮1->icon().pixmap(72).toImage(), IdlePicture().pixmap(72).toImage());
  EXPECT_FALSE(w().记录时间->isActive());
  EXPECT_EQ(State().trayIcon->Tip(), IdleTip());
  // A RecordMixer of 0 means that no recording was left half started.
  EXPECT_EQ(State().RecordMixer, 0u);
  EXPECT_TRUE(WavFiles(Storage()).empty());

  // The next press starts again once the device can start.
  vb->SetFailures(mic, false, false);
  // Once the failure is cleared, the same button starts normally, and a stop writes one file.
  PressRecord();
  EXPECT_NE(State().RecordMixer, 0u);
  PushTone(mic, kMicPeriod);
  PressRecord();
  EXPECT_EQ(WavFiles(Storage()).size(), 1u);
}

// With no capture device the rest of the start-up still runs.
TEST_F(Recording, NoCaptureDevice) {
  // The only device is an output, because it lacks BASS_DEVICE_INPUT. No input can be listed.
  speaker = vb->Add({"Speakers", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT, 48000, 2, {}});
  Launch(false);
  // -1 marks that no input device is in use. The storage folder, the close-check setting, the
  // rate, the title, the tray icon and the tab title are still set up.
  EXPECT_EQ(State().InputDevice, -1);
  EXPECT_EQ(w().cmbInput->count(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder.fs() / "录音存储"));
  EXPECT_EQ(State().StorageFolder, DefaultStorageFolder());
  EXPECT_EQ(Setting(kKeyCloseCheck), "开启");
  EXPECT_EQ(w().cmbRate->currentText(), "22050");
  EXPECT_EQ(w().windowTitle().toStdString(), IdleTip());
  EXPECT_TRUE(State().trayIcon->IsAdded());
  EXPECT_EQ(w().高级选择夹1->tabText(1), "列表(0)");
  {
    test::MessageBoxAnswerer answerer;
    PressRecord();
    ASSERT_EQ(answerer.seen().size(), 1u);
    // The press only shows this box. The button and the timer stay idle.
    EXPECT_EQ(answerer.seen()[0].text, "未找到录音设备，无法录音！");
  }
  EXPECT_EQ(w().按钮1->text(), "录制");
  EXPECT_FALSE(w().记录时间->isActive());
}

TEST_F(Recording, WithoutADefaultFlagTheFirstEnabledDeviceIsOpened) {
  // This device lacks BASS_DEVICE_ENABLED, so it must be neither listed nor opened even though it
  // is added first.
  const std::uint32_t off = vb->Add({"Unplugged", BASS_DEVICE_INPUT, 48000, 2, {{kMicTone, 0.5}}});
  mic = vb->Add({"Line In", BASS_DEVICE_ENABLED | BASS_DEVICE_INPUT, 48000, 2, {{kMicTone, 0.5}, {kMicTone, 0.5}}});
  speaker = vb->Add({"Speakers", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT, 48000, 2, {}});
  Launch(false);
  (void)off;
  ASSERT_EQ(w().cmbInput->count(), 1);
  EXPECT_EQ(State().InputDevice, static_cast<int>(mic));
  PressRecord();
  PushTone(mic, 5 * kMicPeriod);
  PressRecord();
  const auto files = WavFiles(Storage());
  ASSERT_EQ(files.size(), 1u);
  // Five periods are half a second, about 11025 frames at 22050 Hz, which comfortably exceeds the
  // 10000-frame bound.
  EXPECT_GT(Frames(test::ReadAll(files[0])), 10000u);
}

// A final file that cannot be written: reported, no row, and the recording
// stays in memory and in the mirror.
TEST_F(Recording, AFinalFileThatCannotBeWrittenIsReported) {
  // A plain file takes the name of the storage folder, so no file can be created inside it.
  test::WriteAll(folder.fs() / "not-a-folder", "x");
  WriteSetting(kConfigSection, kKeyStorageFolder, (folder.fs() / "not-a-folder").string() + "/");
  Launch();
  PressRecord();
  PushTone(mic, 5 * kMicPeriod);
  {
    test::MessageBoxAnswerer answerer;
    PressRecord();
    ASSERT_EQ(answerer.seen().size(), 1u);
    // The box text is this prefix followed by the file name, which must match the usual name
    // pattern.
    const QString prefix = "录音文件保存失败：" + QString::fromStdString(State().StorageFolder);
    ASSERT_TRUE(answerer.seen()[0].text.startsWith(prefix)) << answerer.seen()[0].text.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}(-\d{1,2}){5}\.wav$)")
                    .match(answerer.seen()[0].text.mid(prefix.size()))
                    .hasMatch());
  }
  EXPECT_EQ(RowCount(w().RecordingsList()), 0);
  const QByteArray temp = TempFile();
  // The mirror still holds the whole recording, with its data size filled in.
  EXPECT_GT(Frames(temp), 10000u);
  EXPECT_EQ(LE32At(temp, 40), static_cast<std::uint32_t>(temp.size() - 44));
  // Save As still has the image.
  const auto copy = folder.fs() / "copy.wav";
  // TestAnswer replaces the file dialog and answers it with the copy's path. 按钮3 then writes the
  // image held in memory.
  CommonDialog::TestAnswer() = [&](const CommonDialog&) { return QString::fromStdString(copy.string()); };
  w().按钮3->click();
  EXPECT_EQ(test::ReadAll(copy), temp);
}

// A recording past the size limit goes on in parts: every part is a file of
// its own with its row, and the parts joined are exactly what was captured.
class RecordingInParts : public Recording {
 protected:
  // Parts are cut at this many frames, and at 48000 Hz they pass unconverted, so samples can be
  // compared exactly.
  static constexpr std::size_t kPartFrames = 48000;  // the test's limit: one second at 48000 Hz
  std::size_t pushed = 0;

  void StartAt48k() {
    Launch();
    w().cmbRate->setCurrentIndex(1);  // 48000: no conversion, samples pass exactly
    // 44 + 4 × 48000 = 192044 bytes: one header plus one second of 4-byte frames. The buffer
    // starts a new part at this size.
    State().RecordBuffer.SetLimitForTesting(44 + 4 * kPartFrames);
    PressRecord();
    ASSERT_NE(State().RecordMixer, 0u);
  }
  // Pushes `frames` of the counter, as the device delivers it.
  void Capture(std::size_t frames) {
    // Pushes in chunks of at most five periods. Each chunk continues the counter at pushed, and
    // WaitDelivered makes sure the capture callback has taken the chunk before the next one goes.
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(frames - done, 5 * kMicPeriod);
      ASSERT_EQ(vb->PushSamples(mic, Counter(pushed, n)), n);
      ASSERT_TRUE(vb->WaitDelivered(mic));
      pushed += n;
      done += n;
    }
  }
  std::string Status() { return w().statusText->text().toStdString(); }
};

// 3.5 parts: three are saved while recording, and the half part is saved at the stop.
TEST_F(RecordingInParts, EachPartIsAFileOfItsOwnAndTogetherTheyAreTheRecording) {
  test::MessageBoxAnswerer answerer;
  StartAt48k();
  const QString shownBefore = w().透明标签10->text();
  Capture(kPartFrames * 7 / 2);  // three whole parts and half of a fourth
  // Rows appear as parts are saved, so the test waits up to 10000 ms for the third.
  ASSERT_TRUE(test::WaitUntil([&] { return RowCount(w().RecordingsList()) == 3; }, 10000)) << "the parts' rows";
  EXPECT_NE(State().RecordMixer, 0u) << "the recording goes on";
  EXPECT_TRUE(DeviceStarted(mic)) << "the capture device never stops";
  EXPECT_TRUE(w().记录时间->isActive());
  EXPECT_EQ(w().透明标签10->text(), shownBefore) << "the timer counts the whole recording";
  EXPECT_EQ(w().高级选择夹1->tabText(1), "列表(3)");
  const std::string third = CellText(w().RecordingsList(), 2, kColumnPath);
  // The status line names the last part saved, between the texts' prefix and tail.
  EXPECT_EQ(Status(), kTextPartSaved + third + kTextPartSavedTail);
  PressRecord();
  ASSERT_EQ(RowCount(w().RecordingsList()), 4);
  EXPECT_TRUE(answerer.seen().empty()) << "no box: nobody may be there to answer it";

  // Joined, the parts are the counter as pushed, sample for sample.
  std::size_t frame = 0;
  std::set<std::string> paths;
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    const std::string path = CellText(w().RecordingsList(), row, kColumnPath);
    paths.insert(path);
    const QByteArray wav = test::ReadAll(path);
    const test::WavHeader h = test::ParseWavHeader(wav);
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.rate, 48000u);
    EXPECT_EQ(h.riffSize, static_cast<std::uint32_t>(wav.size() - 8));
    EXPECT_EQ(h.dataSize, static_cast<std::uint32_t>(wav.size() - 44));
    EXPECT_EQ(Frames(wav), row < 3 ? kPartFrames : kPartFrames / 2);
    // Both branches read "00:00:01": the half-second last part is not shown as zero.
    EXPECT_EQ(CellText(w().RecordingsList(), row, kColumnLength), row < 3 ? "00:00:01" : "00:00:01");
    for (std::size_t i = 0; i < Frames(wav); ++i, ++frame) {
      const int expected = CounterAt(frame);
      ASSERT_EQ(SampleAt(wav, i, 0), expected) << "frame " << frame;
      ASSERT_EQ(SampleAt(wav, i, 1), -expected) << "frame " << frame;
    }
  }
  EXPECT_EQ(frame, pushed) << "every captured frame once";
  // Names have a resolution of one second, yet the four parts must still have distinct paths.
  EXPECT_EQ(paths.size(), 4u) << "no part replaced another (they may end within one second)";
  EXPECT_EQ(WavFiles(Storage()).size(), 4u);
  // The mirror file moved on part by part: it is the last part, not all of them.
  EXPECT_EQ(TempFile(), test::ReadAll(CellText(w().RecordingsList(), 3, kColumnPath)));
}

// The disk refuses a finished part: the user is told, the part is kept (Save
// saves it), the recording goes on, and the stop tries again.
TEST_F(RecordingInParts, APartThatCannotBeWrittenIsToldKeptAndSavedLater) {
  StartAt48k();
  const std::string storage = State().StorageFolder;
  // No such folder exists, so each part's write fails until it is created below.
  State().StorageFolder = folder.path() + "/gone/";  // no such folder: every write fails
  Capture(kPartFrames * 3 / 2);
  // rfind with position 0 tests whether the status starts with kTextPartFailed.
  ASSERT_TRUE(test::WaitUntil([&] { return Status().rfind(kTextPartFailed, 0) == 0; }, 10000)) << Status();
  EXPECT_EQ(RowCount(w().RecordingsList()), 0);
  EXPECT_NE(State().RecordMixer, 0u) << "the recording goes on";

  // "保存" saves the part that is at risk.
  const auto saved = folder.fs() / "saved.wav";
  CommonDialog::TestAnswer() = [&](const CommonDialog&) { return std::optional<QString>(QString::fromStdString(saved.string())); };
  w().按钮3->click();
  const QByteArray copy = test::ReadAll(saved);
  // The saved copy is the first part: exactly kPartFrames frames counting from 0.
  ASSERT_EQ(Frames(copy), kPartFrames);
  for (std::size_t i = 0; i < kPartFrames; ++i) ASSERT_EQ(SampleAt(copy, i, 0), CounterAt(i)) << i;
  EXPECT_EQ(Status(), kTextPartSavedAs + saved.string());

  // A second part fails too; at the stop the disk has room again.
  Capture(kPartFrames);
  ASSERT_TRUE(test::WaitUntil([&] { return Status().rfind(kTextPartFailed, 0) == 0; }, 10000)) << Status();
  // The folder is created only now, so the stop's retry succeeds. The part copied with 按钮3 gets no
  // row.
  std::filesystem::create_directories(folder.fs() / "gone");
  PressRecord();
  EXPECT_EQ(RowCount(w().RecordingsList()), 2) << "the second part and the last one";
  State().StorageFolder = storage;
}
TEST_F(Recording, TimerTextFollowsTheClock) {
  Launch();
  const struct {
    std::int64_t ms;
    const char* text;
  } table[] = {
      {59000, "00:00:59"}, {60000, "00:01:00"}, {3600000, "01:00:00"}, {360000000, "100:00:00"},
  };
  for (const auto& row : table) {
    // The elapsed counters are zeroed so that no earlier row carries over into the next one.
    State().ElapsedHours = State().ElapsedMinutes = State().ElapsedSeconds = 0;
    RecordingTimerTickAt(row.ms);
    EXPECT_EQ(w().透明标签10->text(), row.text);
    EXPECT_EQ(State().trayIcon->Tip(), row.text);
  }
}

// The name is the moment of the stop press, not of the start.
TEST_F(Recording, TheFileIsNamedAfterTheStopPress) {
  Launch();
  PressRecord();
  // The name as it would be at the start. The wait below lasts until the clock gives a different
  // name, that is, into a new second.
  const std::string startName = RecordingFileName(QDateTime::currentDateTime());
  PushTone(mic, 2 * kMicPeriod);
  ASSERT_TRUE(test::WaitUntil([&] { return RecordingFileName(QDateTime::currentDateTime()) != startName; }, 3000));
  // before and after bracket the stop press. The file's name must be one of them and not
  // startName.
  const std::string before = RecordingFileName(QDateTime::currentDateTime());
  PressRecord();
  const std::string after = RecordingFileName(QDateTime::currentDateTime());
  const auto files = WavFiles(Storage());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_NE(name, startName);
  EXPECT_TRUE(name == before || name == after) << name;
}

// For example, 2024-03-05 09:07:02 gives "2024-3-5-9-7-2.wav", with each field printed without
// padding.
TEST(RecordingFileName, IsTheStopMomentWithoutLeadingZeros) {
  const struct {
    QDateTime moment;
    const char* name;
  } table[] = {
      {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)), "2023-12-31-23-59-58.wav"},
      {QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0)), "2024-1-1-0-0-0.wav"},
      {QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2)), "2024-3-5-9-7-2.wav"},
  };
  for (const auto& row : table) EXPECT_EQ(RecordingFileName(row.moment), row.name);
}

TEST_F(Recording, FirstStartWithoutAConfigurationFile) {
  test::MessageBoxAnswerer answerer;
  Launch();
  EXPECT_TRUE(answerer.seen().empty()) << "no question at a first start";
  EXPECT_EQ(w().cmbRate->currentText(), "22050");
  EXPECT_EQ(w().cmbInput->currentIndex(), 0);
  EXPECT_EQ(Setting(kKeyCloseCheck), "开启");
  EXPECT_TRUE(std::filesystem::is_directory(folder.fs() / "录音存储"));
  EXPECT_EQ(State().StorageFolder, folder.path() + "/录音存储/");
  EXPECT_EQ(w().编辑框1->text().toStdString(), State().StorageFolder);
  EXPECT_EQ(w().高级选择夹1->currentIndex(), 0);
  // Destroying the window sets the close check to "正常关闭", which marks the end as normal.
  Destroy();
  EXPECT_EQ(Setting(kKeyCloseCheck), "正常关闭");
}

// With no device saved yet the list shows the device that records, also when
// it is not the first one listed; a saved index keeps its meaning.
TEST_F(Recording, FirstStartShowsTheDeviceThatRecords) {
  const struct {
    const char* name;
    const char* saved;  // nullptr: not in the file
    int shown;          // index shown
  } table[] = {{"nothing saved", nullptr, 1}, {"0 saved", "0", 0}, {"-1 saved", "-1", -1}};
  int n = 0;
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Each row runs in its own program folder and ends with TearDown, so no saved setting leaks
    // into the next row.
    FreshRun(std::to_string(n++));
    vb->Add({"Monitor of Speakers", BASS_DEVICE_ENABLED | BASS_DEVICE_INPUT | BASS_DEVICE_LOOPBACK, 48000, 2, {}});
    AddStandardDevices();
    if (row.saved) WriteSetting(kConfigSection, kKeyDefaultDevice, row.saved);
    Launch(false);
    ASSERT_EQ(w().cmbInput->count(), 2);
    EXPECT_EQ(w().cmbInput->currentIndex(), row.shown);
    EXPECT_EQ(State().InputDevice, static_cast<int>(mic)) << "the default device records";
    if (row.shown == 1) {
      EXPECT_EQ(w().cmbInput->currentText(), "Built-in Microphone");
    }
    TearDown();
  }
}

TEST_F(Recording, SavedDeviceIsShownButTheDefaultDeviceRecords) {
  const std::uint32_t usb = vb->Add({"USB Microphone", BASS_DEVICE_ENABLED | BASS_DEVICE_INPUT, 48000, 2, {}});
  AddStandardDevices();
  // Index 0 is the USB device, added before the standard ones. It is only shown, while the default
  // microphone records. Quality index 1 selects 48000.
  WriteSetting(kConfigSection, kKeyDefaultDevice, "0");
  WriteSetting(kConfigSection, kKeyDefaultQuality, "1");
  Launch(false);
  ASSERT_EQ(w().cmbInput->count(), 2);
  EXPECT_EQ(w().cmbInput->currentIndex(), 0);
  EXPECT_EQ(w().cmbInput->currentData().toInt(), static_cast<int>(usb));
  EXPECT_EQ(State().InputDevice, static_cast<int>(mic));
  EXPECT_EQ(w().cmbRate->currentText(), "48000");
  PressRecord();
  PushTone(mic, 10 * kMicPeriod);
  PressRecord();
  const auto files = WavFiles(Storage());
  ASSERT_EQ(files.size(), 1u);
  const QByteArray wav = test::ReadAll(files[0]);
  EXPECT_NEAR(ToneFrequency(wav, 48000, 4800, Frames(wav)), kMicTone, 1.0);
}

// A storage folder read without its trailing "/" gets one.
TEST_F(Recording, StorageFolderReadWithoutTrailingSeparatorGetsOne) {
  const auto mine = folder.fs() / "mine";
  std::filesystem::create_directory(mine);
  WriteSetting(kConfigSection, kKeyStorageFolder, mine.string());
  Launch();
  // The separator is added once on reading, and the recording lands inside the folder.
  EXPECT_EQ(State().StorageFolder, mine.string() + "/");
  PressRecord();
  PressRecord();
  EXPECT_EQ(WavFiles(mine).size(), 1u);
}
