// A recording that outlives its device and the sound server, on scripted
// devices: the stand-in, the silence, the way back, and the words the user
// gets. The watch is called directly (the window's timer calls it a few times
// a second), so every step is deterministic; pushes run ahead of the clock,
// so no silence is due unless a test waits for it.
#include <QStandardItemModel>
#include <QTest>

#include "program_fixture.h"
#include "recording/input_recovery.h"
#include "settings/input_device_list.h"
#include "util/program_texts.h"
#include "util/unscramble_text.h"

namespace program_test {
namespace {

constexpr std::uint32_t kUsbRate = 44100;
constexpr double kUsbTone = 440.0;

class Recovery : public ProgramFixture {
 protected:
  std::uint32_t usb = 0;

  // The standard devices and a mono USB microphone that is not the default.
  void LaunchWithUsb() {
    AddStandardDevices();
    usb = vb->Add({"USB Microphone", BASS_DEVICE_ENABLED | BASS_DEVICE_INPUT, kUsbRate, 1, {{kUsbTone, 0.5}}});
    Launch(false);
  }
  std::string Status() { return w().statusText->text().toStdString(); }
  static std::string NormalStatus() { return UnscrambleText(StoredStatusText(), KeyText()); }
  QByteArray Finished() {
    const auto files = WavFiles(Storage());
    return files.size() == 1 ? test::ReadAll(files[0]) : QByteArray();
  }
};

TEST_F(Recovery, ALostDeviceGivesWayToTheDefaultInputAndIsTakenBackWhenItReturns) {
  LaunchWithUsb();
  PressRecord();
  PushTone(mic, 5 * kMicPeriod);
  // Still in the library when the device goes: it stays in the recording.
  ASSERT_EQ(vb->Push(mic, kMicPeriod / 2), kMicPeriod / 2);
  vb->Remove(mic);
  vb->SetDefault(usb);
  EXPECT_FALSE(DeviceStarted(mic)) << "the library reports the lost device as stopped";
  WatchRecordingInput();
  EXPECT_EQ(State().InputDevice, static_cast<int>(usb));
  EXPECT_TRUE(DeviceStarted(usb));
  EXPECT_EQ(Status(), std::string(kTextInputLostUsing) + "USB Microphone");
  EXPECT_EQ(State().ChosenInputDevice, static_cast<int>(mic)) << "the choice is kept";
  PushTone(usb, 5 * (kUsbRate / 10), kUsbRate / 10);

  // Back under its old number: the recording returns to it.
  vb->Restore(mic);
  WatchRecordingInput();
  EXPECT_EQ(State().InputDevice, static_cast<int>(mic));
  EXPECT_FALSE(DeviceStarted(usb));
  EXPECT_EQ(Status(), kTextInputBack);
  PushTone(mic, 5 * kMicPeriod);
  PressRecord();
  EXPECT_EQ(Status(), NormalStatus()) << "the usual text returns with the stop";

  // One file: the microphone, the stand-in, the microphone again, in order
  // (the recording runs at 22050 Hz; each part is at least 0.5 s long).
  const QByteArray wav = Finished();
  ASSERT_FALSE(wav.isEmpty());
  const std::uint32_t rate = 22050;
  const std::size_t part = rate / 2;
  ASSERT_GE(Frames(wav), 3 * part);
  EXPECT_NEAR(ToneFrequency(wav, rate, rate / 20, part), kMicTone, 2.0);
  EXPECT_NEAR(ToneFrequency(wav, rate, part + part / 5 + rate / 20, 2 * part), kUsbTone, 2.0);
  EXPECT_NEAR(ToneFrequency(wav, rate, Frames(wav) - part + rate / 20, Frames(wav) - rate / 50), kMicTone, 2.0);
}

TEST_F(Recovery, WithNoInputLeftTheTimeIsRecordedAsSilenceUntilOneReturns) {
  Launch();
  PressRecord();
  PushTone(mic, 2 * kMicPeriod);
  vb->Remove(mic);
  QTest::qWait(600);  // the watch's own timer runs meanwhile
  WatchRecordingInput();
  EXPECT_EQ(Status(), kTextInputLostSilence);
  // The recording is as long as the time since its start, and what the
  // device did not deliver is silence.
  const double due = static_cast<double>(FramesDueNow()) / 22050;
  const QByteArray during = TempFile();
  const double held = static_cast<double>(Frames(during)) / 22050;
  EXPECT_NEAR(held, due, 0.05);
  for (std::size_t i = Frames(during) - 2205; i < Frames(during); ++i) ASSERT_EQ(SampleAt(during, i, 0), 0) << i;

  vb->Restore(mic);
  WatchRecordingInput();
  EXPECT_TRUE(DeviceStarted(mic));
  EXPECT_EQ(Status(), kTextInputBack);
  PushTone(mic, 2 * kMicPeriod);
  PressRecord();
  const QByteArray wav = Finished();
  EXPECT_NEAR(ToneFrequency(wav, 22050, Frames(wav) - 2 * 2205 + 200, Frames(wav) - 100), kMicTone, 2.0);
}

TEST_F(Recovery, AGoneServerIsToldAndTheRecordingGoesOnWhenItIsBack) {
  LaunchWithUsb();
  PressRecord();
  PushTone(mic, 2 * kMicPeriod);
  vb->SetAvailable(false);
  WatchRecordingInput();
  EXPECT_EQ(Status(), kTextServerGone);
  EXPECT_EQ(State().RecordMixer != 0, true) << "the recording goes on";
  WatchRecordingInput();  // nothing to open yet; still the same words
  EXPECT_EQ(Status(), kTextServerGone);

  vb->SetAvailable(true);
  WatchRecordingInput();
  EXPECT_EQ(Status(), kTextServerBack);
  EXPECT_TRUE(DeviceStarted(mic)) << "the chosen device, not the other input";
  PushTone(mic, 2 * kMicPeriod);
  PressRecord();
  EXPECT_EQ(Status(), NormalStatus());
  EXPECT_FALSE(Finished().isEmpty());
}

TEST_F(Recovery, AStartAfterTheDeviceWentAwayWhileIdleUsesTheDefaultInput) {
  LaunchWithUsb();
  vb->Remove(mic);
  vb->SetDefault(usb);
  PressRecord();
  ASSERT_NE(State().RecordMixer, 0u) << "the recording started";
  EXPECT_EQ(State().InputDevice, static_cast<int>(usb));
  EXPECT_EQ(Status(), std::string(kTextInputLostUsing) + "USB Microphone");
  PushTone(usb, 2 * (kUsbRate / 10), kUsbRate / 10);
  PressRecord();
  EXPECT_FALSE(Finished().isEmpty());
}

TEST_F(Recovery, TheDeviceListFollowsDevicesThatComeAndGo) {
  LaunchWithUsb();
  QComboBox& list = *w().cmbInput;
  ASSERT_EQ(list.count(), 2);
  const int shown = list.currentIndex();
  auto enabled = [&](int row) {
    return qobject_cast<QStandardItemModel*>(list.model())->item(row)->isEnabled();
  };
  vb->Remove(usb);
  FollowCaptureDevices(list);
  EXPECT_FALSE(enabled(1)) << "a device that went away cannot be picked";
  EXPECT_EQ(list.itemText(1), "USB Microphone") << "it keeps its place";
  const std::uint32_t headset = vb->Add({"Headset", BASS_DEVICE_ENABLED | BASS_DEVICE_INPUT, 48000, 1, {}});
  vb->Add({"HDMI", BASS_DEVICE_ENABLED, 48000, 2, {}});  // an output: never listed
  FollowCaptureDevices(list);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.itemText(2), "Headset");
  EXPECT_EQ(list.itemData(2).toInt(), static_cast<int>(headset));
  vb->Restore(usb);
  FollowCaptureDevices(list);
  EXPECT_TRUE(enabled(1));
  vb->SetAvailable(false);
  FollowCaptureDevices(list);
  EXPECT_FALSE(enabled(0));
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.currentIndex(), shown) << "what the list shows does not change by itself";
}

}  // namespace
}  // namespace program_test
