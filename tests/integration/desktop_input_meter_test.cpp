// The real program on a desktop, recording the test server's microphone (a
// 997 Hz tone at -6 dBFS): the meter under the time shows about -6 dB while
// recording, and is empty again after the stop. Its screenshots are kept.
#include <gtest/gtest.h>

#include <QImage>
#include <csignal>
#include <iostream>
#include <optional>

#include "desktop_session.h"

namespace {

// The meter in the main window's client area: group box 分组框3 at (112, 48)
// and the meter at (16, 75) inside it, 201 x 10, a 1-pixel frame and a
// 12-pixel clip cell with its separator at the right end.
constexpr int kMeterX = 112 + 16;
constexpr int kMeterY = 48 + 75;
constexpr int kTrackLeft = kMeterX + 1;
constexpr int kTrackWidth = 201 - 2 - 1 - 12;
constexpr int kRow = kMeterY + 5;

QImage Grab(const test::DesktopSession& desk, unsigned long window, const std::string& path) {
  desk.X("import -window " + std::to_string(window) + " '" + path + "'");
  return QImage(QString::fromStdString(path));
}

// The level the meter's bar (with its hold mark) shows, read from the pixels
// that differ from the idle meter; none when it is empty.
std::optional<double> ShownDb(const QImage& now, const QImage& idle) {
  if (now.isNull() || idle.isNull() || now.size() != idle.size()) return std::nullopt;
  int last = -1, changed = 0;
  for (int x = kTrackLeft; x < kTrackLeft + kTrackWidth; ++x)
    if (now.pixel(x, kRow) != idle.pixel(x, kRow)) {
      last = x;
      ++changed;
    }
  if (last < 0) return std::nullopt;
  // A bar, not a stray pixel: most of the way from the left has changed (a
  // break in the test tone lets the bar fall back from its hold mark).
  if (changed < (last - kTrackLeft + 1) / 2) return std::nullopt;
  return -60.0 + 60.0 * (last + 1 - kTrackLeft) / kTrackWidth;
}

}  // namespace

TEST(DesktopInputMeter, ShowsTheMicrophonesToneWhileRecordingAndRestsAfterTheStop) {
  REQUIRE_PULSE();
  test::DesktopSession desk(false);
  ASSERT_TRUE(desk.ok()) << desk.why();
  test::TempFolder folder;
  test::ProgramProcess program(folder.path(), true);
  const unsigned long main = desk.Start(program);
  ASSERT_NE(main, 0u) << program.output();
  const QImage idle = Grab(desk, main, folder.path() + "/idle.png");
  ASSERT_FALSE(idle.isNull());

  test::ClickRecordButton(main);
  std::optional<double> shown;
  const bool moved = test::WaitUntil(
      [&] {
        shown = ShownDb(Grab(desk, main, folder.path() + "/now.png"), idle);
        return shown && *shown > -9.0;
      },
      15000);
  ASSERT_TRUE(moved) << "the meter does not show the tone";
  EXPECT_NEAR(*shown, -6.0, 2.0);
  // It keeps showing it while the recording runs.
  for (int i = 0; i < 6; ++i) {
    test::WaitUntil([] { return false; }, 300);
    shown = ShownDb(Grab(desk, main, folder.path() + "/now.png"), idle);
    ASSERT_TRUE(shown) << "look " << i;
    EXPECT_NEAR(*shown, -6.0, 2.0) << "look " << i;
  }
  std::cout << "[ screen   ] " << desk.Screenshot("input-meter-recording.png") << "\n";

  test::ClickRecordButton(main);
  ASSERT_TRUE(test::WaitUntil([&] { return !ShownDb(Grab(desk, main, folder.path() + "/now.png"), idle); }, 5000))
      << "the meter is not empty after the stop";
  std::cout << "[ screen   ] " << desk.Screenshot("input-meter-after-stop.png") << "\n";
  EXPECT_EQ(program.Signal(SIGTERM), 0) << program.output();
}
