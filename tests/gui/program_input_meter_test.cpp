// The live input meter through the whole program on scripted devices: it
// shows the captured level while recording, lights and keeps its clip mark,
// rests empty otherwise and never opens the microphone by itself. Also how
// the meter reads in a light and a dark palette.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QStyle>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "app/level_meter.h"
#include "program_fixture.h"
#include "recording/input_recovery.h"

using namespace program_test;

namespace {

class InputMeter : public ProgramFixture {
 protected:
  LevelMeter& Meter() { return *w().inputLevelMeter; }
  bool Empty() { return Meter().LevelDb() < LevelMeter::kFloorDb && Meter().HoldDb() < LevelMeter::kFloorDb; }

  // Returns once the meter's timer has fired and its tick has run.
  bool OneRepaint() {
    QSignalSpy tick(w().meterTimer, &QTimer::timeout);
    return tick.wait(1000);
  }

  // Starts a recording of the microphone's tone and waits until the meter shows it.
  void RecordUntilTheToneShows() {
    Launch();
    PressRecord();
    PushTone(mic, 5 * kMicPeriod);
    ASSERT_TRUE(OneRepaint());
    ASSERT_GT(Meter().LevelDb(), -7.0f);
  }

  // A block of a quiet tone (-40 dBFS) on both channels, with one sample at full scale.
  static std::vector<float> QuietWithOneClip() {
    std::vector<float> block;
    for (std::size_t i = 0; i < kMicPeriod; ++i) {
      const auto s = static_cast<float>(0.01 * std::sin(2 * M_PI * 997.0 * double(i) / kMicRate));
      block.insert(block.end(), {s, s});
    }
    block[2 * 1234 + 1] = -1.0f;
    return block;
  }
};

TEST_F(InputMeter, AToneShowsItsLevelWithinOneRepaint) {
  Launch();  // the microphone's tone peaks at 0.5: -6.02 dBFS
  PressRecord();
  ASSERT_TRUE(w().meterTimer->isActive());
  EXPECT_EQ(w().meterTimer->interval(), 40) << "about 25 repaints a second";
  PushTone(mic, kMicPeriod);
  ASSERT_TRUE(OneRepaint());
  EXPECT_NEAR(Meter().LevelDb(), -6.0, 0.1);
  EXPECT_NEAR(Meter().HoldDb(), -6.0, 0.1);
  EXPECT_FALSE(Meter().Clipped());

  // What a screen reader finds.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&Meter());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), "输入电平");
  EXPECT_EQ(a->text(QAccessible::Value), "-6 dB");
  ASSERT_NE(a->valueInterface(), nullptr);
  EXPECT_EQ(a->valueInterface()->currentValue().toInt(), -6);
  EXPECT_EQ(a->valueInterface()->minimumValue().toInt(), -60);
  EXPECT_EQ(a->valueInterface()->maximumValue().toInt(), 0);

  // The recording timer is untouched.
  EXPECT_EQ(w().记录时间->interval(), 1000);
  PressRecord();
  EXPECT_TRUE(Empty()) << "empty after the stop";
  EXPECT_FALSE(w().meterTimer->isActive());
  EXPECT_EQ(a->text(QAccessible::Value), "低于 -60 dB");
}

// While the picture stands still the meter looks only a few times a second,
// and a change brings it back to about 25 Hz.
TEST_F(InputMeter, ASteadyLevelSlowsTheRepaintsAndAChangeQuickensThem) {
  Launch();
  PressRecord();
  for (int i = 0; i < 8 && w().meterTimer->interval() == 40; ++i) {
    PushTone(mic, kMicPeriod);
    ASSERT_TRUE(OneRepaint());
  }
  EXPECT_EQ(w().meterTimer->interval(), 200) << "a steady tone";
  EXPECT_NEAR(Meter().LevelDb(), -6.0, 0.1);

  std::vector<float> louder;  // -1 dBFS
  for (std::size_t i = 0; i < kMicPeriod; ++i) {
    const auto s = static_cast<float>(0.89 * std::sin(2 * M_PI * 997.0 * double(i) / kMicRate));
    louder.insert(louder.end(), {s, s});
  }
  ASSERT_EQ(vb->PushSamples(mic, louder), kMicPeriod);
  ASSERT_TRUE(vb->WaitDelivered(mic));
  ASSERT_TRUE(OneRepaint());
  EXPECT_NEAR(Meter().LevelDb(), -1.0, 0.1);
  EXPECT_EQ(w().meterTimer->interval(), 40);
  PressRecord();
}

TEST_F(InputMeter, ASilentInputShowsEmpty) {
  vb->Add({"Silent Microphone", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT | BASS_DEVICE_INPUT, kMicRate, 2, {}});
  Launch(false);
  PressRecord();
  for (int i = 0; i < 5; ++i) {
    PushTone(0, kMicPeriod);
    ASSERT_TRUE(OneRepaint());
    EXPECT_TRUE(Empty()) << "block " << i;
  }
  PressRecord();
}

// A lost device: the recording goes on with silence, and the meter says so.
TEST_F(InputMeter, ALostDeviceShowsEmptyWhileTheRecordingGoesOn) {
  RecordUntilTheToneShows();
  if (HasFatalFailure()) return;
  vb->Remove(mic);
  // The device watch notices within a fifth of a second and records silence.
  ASSERT_TRUE(test::WaitUntil([&] { return w().statusText->text() == kTextInputLostSilence; }, 2000));
  EXPECT_TRUE(test::WaitUntil([&] { return Empty(); }, 5000)) << "level " << Meter().LevelDb();
  EXPECT_EQ(w().按钮1->text(), "停止");
  EXPECT_TRUE(w().meterTimer->isActive());
  PressRecord();
}

// Paused, nothing is recorded: the meter empties, and moves again on resume.
TEST_F(InputMeter, APauseEmptiesTheMeterAndTheResumeBringsItBack) {
  RecordUntilTheToneShows();
  if (HasFatalFailure()) return;
  w().按钮5->click();
  ASSERT_EQ(w().按钮5->text(), "继续");
  EXPECT_TRUE(test::WaitUntil([&] { return Empty(); }, 5000)) << "level " << Meter().LevelDb();
  w().按钮5->click();
  PushTone(mic, kMicPeriod);
  ASSERT_TRUE(OneRepaint());
  EXPECT_NEAR(Meter().LevelDb(), -6.0, 0.1);
  PressRecord();
}

TEST_F(InputMeter, ClippingLightsTheMarkUntilTheNextRecordingStarts) {
  Launch();
  PressRecord();
  PushTone(mic, 2 * kMicPeriod);
  ASSERT_TRUE(OneRepaint());
  EXPECT_FALSE(Meter().Clipped()) << "-6 dBFS does not clip";
  ASSERT_EQ(vb->PushSamples(mic, QuietWithOneClip()), kMicPeriod);
  ASSERT_TRUE(vb->WaitDelivered(mic));
  ASSERT_TRUE(OneRepaint());
  EXPECT_TRUE(Meter().Clipped());
  EXPECT_NEAR(Meter().LevelDb(), 0.0, 0.01);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&Meter());
  EXPECT_EQ(a->text(QAccessible::Description), "已削波");

  PushTone(mic, 5 * kMicPeriod);
  ASSERT_TRUE(OneRepaint());
  EXPECT_TRUE(Meter().Clipped()) << "still lit when the level is back";
  PressRecord();
  EXPECT_TRUE(Meter().Clipped()) << "still lit after the stop";
  EXPECT_TRUE(Empty());
  w().按钮2->click();  // playing the recording
  EXPECT_TRUE(Meter().Clipped());

  PressRecord();
  EXPECT_FALSE(Meter().Clipped()) << "the next recording starts unlit";
  PushTone(mic, kMicPeriod);
  ASSERT_TRUE(OneRepaint());
  EXPECT_FALSE(Meter().Clipped());
  PressRecord();
}

TEST_F(InputMeter, IdleAndPlaybackShowNothingAndOpenNoDevice) {
  Launch();
  EXPECT_FALSE(w().meterTimer->isActive());
  EXPECT_TRUE(Empty());
  test::WaitUntil([] { return false; }, 300);
  EXPECT_FALSE(vb->StreamOpen(mic)) << "the microphone stays closed while idle";
  EXPECT_TRUE(Empty());

  PressRecord();
  EXPECT_TRUE(vb->StreamOpen(mic));
  PushTone(mic, 10 * kMicPeriod);
  ASSERT_TRUE(OneRepaint());
  EXPECT_FALSE(Empty());
  PressRecord();
  EXPECT_FALSE(vb->StreamOpen(mic));

  w().按钮2->click();
  for (int i = 0; i < 10; ++i) vb->Play(speaker, 4800);
  test::WaitUntil([] { return false; }, 200);
  EXPECT_FALSE(w().meterTimer->isActive()) << "not while playing";
  EXPECT_TRUE(Empty());
  EXPECT_FALSE(vb->StreamOpen(mic));
}

// The meter in its place: under the time, inside the group box.
TEST_F(InputMeter, SitsUnderTheTimeInsideTheGroupBox) {
  Launch();
  w().show();
  const QRect meter = Meter().geometry();
  EXPECT_EQ(Meter().parentWidget(), w().分组框3);
  EXPECT_TRUE(w().分组框3->contentsRect().contains(meter)) << meter.x() << "," << meter.y();
  EXPECT_FALSE(meter.intersects(w().透明标签10->geometry()));
  EXPECT_LE(meter.height(), 12) << "slim";
  EXPECT_GT(meter.width(), 3 * meter.height()) << "horizontal";
}

// Relative luminance contrast of two colours (1 to 21).
double Contrast(QColor a, QColor b) {
  auto lum = [](QColor c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(LevelMeterLooks, BarMarksAndClipReadInLightAndDarkPalettes) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
  dark.setColor(QPalette::WindowText, QColor(0xef, 0xf0, 0xf1));
  dark.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
  dark.setColor(QPalette::Text, QColor(0xef, 0xf0, 0xf1));
  dark.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
  dark.setColor(QPalette::Mid, QColor(0x4d, 0x53, 0x5a));
  dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
  const struct {
    const char* name;
    QPalette palette;
  } themes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", dark}};
  for (const auto& t : themes) {
    SCOPED_TRACE(t.name);
    LevelMeter meter;
    meter.setPalette(t.palette);
    meter.resize(meter.sizeHint());
    meter.SetReading(-30.0f, -12.0f, true);
    const QImage img = meter.grab().toImage();
    std::filesystem::create_directories("screenshots");
    img.scaled(img.size() * 4).save(QString("screenshots/level-meter-%1.png").arg(t.name));
    const int y = meter.height() / 2;
    const QColor bar = img.pixelColor(meter.XForDb(-45.0f), y);
    const QColor track = img.pixelColor(meter.XForDb(-20.0f), y);
    const QColor hold = img.pixelColor(meter.XForDb(-12.0f) - 1, y);
    const QColor clip = img.pixelColor(meter.width() - 1 - LevelMeter::kClipCellWidth / 2, y);
    EXPECT_GE(Contrast(bar, track), 3.0) << bar.name().toStdString() << " on " << track.name().toStdString();
    EXPECT_GE(Contrast(hold, track), 3.0) << hold.name().toStdString() << " on " << track.name().toStdString();
    EXPECT_GE(Contrast(clip, track), 3.0) << clip.name().toStdString() << " beside " << track.name().toStdString();
    EXPECT_EQ(meter.ValueText(), "-30 dB");
  }
}

}  // namespace
