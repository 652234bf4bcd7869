// Minimizing on a real desktop (the real executable, openbox, trayer, input
// through xdotool): with a tray host the window goes to the tray and a click
// on the icon brings it back; without one it stays minimized in the taskbar
// as any window does; a tray host that goes away gives a hidden window back;
// one that comes later gets the icon.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include "desktop_session.h"
#include "settings/config_file.h"

namespace {

class DesktopTray : public ::testing::Test {
 protected:
  test::TempFolder folder;

  void SetUp() override { REQUIRE_PULSE(); }

  // Waits for the window manager's state of the window, and that it is
  // mapped exactly when it is in its normal state.
  static bool Becomes(const test::DesktopSession& desk, unsigned long window, const std::string& state) {
    return test::WaitUntil(
        [&] { return desk.WmState(window) == state && desk.Viewable(window) == (state == test::kNormal); }, 10000);
  }
  static void Minimize(const test::DesktopSession& desk, unsigned long window) {
    desk.X("xdotool windowminimize " + std::to_string(window));
  }
  static void Click(const test::DesktopSession& desk, unsigned long icon) {
    desk.X("xdotool mousemove --window " + std::to_string(icon) + " 8 8 click 1");
  }
  static void Shot(const test::DesktopSession& desk, const std::string& name) {
    std::cout << "[ screen   ] " << desk.Screenshot(name) << "\n";
  }
};

}  // namespace

TEST_F(DesktopTray, WithATrayHostTheWindowGoesToTheTrayAndComesBack) {
  test::DesktopSession desk(true);
  ASSERT_TRUE(desk.ok()) << desk.why();
  test::ProgramProcess program(folder.path(), true);
  const unsigned long main = desk.Start(program);
  ASSERT_NE(main, 0u) << program.output();
  const unsigned long icon = desk.TrayIconWindow(program.pid(), main, 15000);
  ASSERT_NE(icon, 0u) << "the tray host shows no icon";
  Shot(desk, "tray-host-icon.png");

  Minimize(desk, main);
  EXPECT_TRUE(Becomes(desk, main, test::kWithdrawn)) << "hidden, with only its icon left";
  EXPECT_FALSE(desk.Listed(main));
  Shot(desk, "tray-host-hidden.png");
  Click(desk, icon);
  EXPECT_TRUE(Becomes(desk, main, test::kNormal)) << "a click on the icon brings it back";

  // Hidden to the tray, the window also comes back when the program is
  // started again (the second start then ends).
  Minimize(desk, main);
  ASSERT_TRUE(Becomes(desk, main, test::kWithdrawn));
  {
    test::ProgramProcess second(folder.path(), true);
    desk.Prepare(second);
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.WaitForEnd(15000), 0);
  }
  EXPECT_TRUE(Becomes(desk, main, test::kNormal)) << "a second start shows the window hidden to the tray";

  // The tray host goes away while the window is hidden: it comes back at once.
  Minimize(desk, main);
  ASSERT_TRUE(Becomes(desk, main, test::kWithdrawn));
  desk.KillTrayHost();
  EXPECT_TRUE(Becomes(desk, main, test::kNormal)) << "hidden to a tray that is gone";
  Shot(desk, "tray-host-gone.png");
  // From now on minimizing keeps it in the taskbar.
  Minimize(desk, main);
  EXPECT_TRUE(Becomes(desk, main, test::kIconic));
  EXPECT_TRUE(desk.Listed(main));
  EXPECT_EQ(program.Signal(SIGTERM), 0) << program.output();
}

TEST_F(DesktopTray, WithoutATrayHostTheWindowStaysInTheTaskbar) {
  test::DesktopSession desk(false);
  ASSERT_TRUE(desk.ok()) << desk.why();
  test::ProgramProcess program(folder.path(), true);
  const unsigned long main = desk.Start(program);
  ASSERT_NE(main, 0u) << program.output();

  // Minimized as any window: the window manager keeps it listed, and
  // activating it (what a taskbar click does) restores it.
  test::ClickRecordButton(main);
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(folder.fs() / "temp.wav"); }, 10000));
  Minimize(desk, main);
  EXPECT_TRUE(Becomes(desk, main, test::kIconic));
  EXPECT_TRUE(desk.Listed(main)) << "a taskbar lists it";
  Shot(desk, "no-tray-minimized.png");
  desk.X("xdotool windowactivate " + std::to_string(main));
  EXPECT_TRUE(Becomes(desk, main, test::kNormal));
  // The recording can be stopped and the program ended as usual.
  test::ClickRecordButton(main);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder.fs() / "录音存储", ec))
          if (e.path().extension() == ".wav") return true;
        return false;
      },
      10000));

  // A tray host that starts later gets the icon, and then minimizing hides.
  ASSERT_TRUE(desk.StartTrayHost());
  const unsigned long icon = desk.TrayIconWindow(program.pid(), main, 15000);
  ASSERT_NE(icon, 0u) << "the icon was not added to the new tray host";
  Minimize(desk, main);
  EXPECT_TRUE(Becomes(desk, main, test::kWithdrawn));
  Click(desk, icon);
  EXPECT_TRUE(Becomes(desk, main, test::kNormal));
  EXPECT_EQ(program.Signal(SIGTERM), 0) << program.output();
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyCloseCheck, folder.path() + "/录音配置.ini"), "正常关闭");
}
