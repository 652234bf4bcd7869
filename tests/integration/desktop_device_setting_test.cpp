// The capture device setting through real input on a desktop: "默认设备" is
// written when the user closes the list he opened, with the index he chose;
// switching tabs or hiding the window writes nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include "desktop_session.h"
#include "settings/config_file.h"

namespace {

// Places in the main window's client area (the tab control starts at its
// origin): the tabs "录音" and "设置", and cmbInput on the settings tab.
constexpr int kTabY = 13;
constexpr int kRecordTabX = 24;
constexpr int kSettingsTabX = 134;
constexpr int kDeviceListX = 50 + 312 / 2;
constexpr int kDeviceListY = 70 + 20 / 2;

class DesktopDeviceSetting : public ::testing::Test {
 protected:
  test::TempFolder folder;

  void SetUp() override { REQUIRE_PULSE(); }

  std::string Ini() const { return folder.path() + "/录音配置.ini"; }
  bool Written() const { return test::ReadAll(Ini()).contains("默认设备"); }
  std::string Saved() const { return ReadSetting(kConfigSection, kKeyDefaultDevice, Ini()); }
  bool SavedBecomes(const std::string& index) const {
    return test::WaitUntil([&] { return Saved() == index; }, 5000);
  }

  // The opened list: a window of the program as wide as cmbInput.
  static unsigned long WaitForList(const test::DesktopSession& desk, long long pid, unsigned long main) {
    unsigned long found = 0;
    test::WaitUntil(
        [&] {
          for (const std::string& line : Lines(desk.X("xdotool search --onlyvisible --pid " + std::to_string(pid)))) {
            const unsigned long w = std::stoul(line);
            if (w != main && desk.X("xdotool getwindowgeometry --shell " + line).find("WIDTH=312") != std::string::npos) {
              found = w;
              return true;
            }
          }
          return false;
        },
        5000);
    return found;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty()) out.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }
  static int Height(const test::DesktopSession& desk, unsigned long w) {
    const std::string shell = desk.X("xdotool getwindowgeometry --shell " + std::to_string(w));
    const auto at = shell.find("HEIGHT=");
    return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + 7);
  }
};

}  // namespace

TEST_F(DesktopDeviceSetting, TheIndexSavedIsTheOneChosenOrNone) {
  test::DesktopSession desk(false);
  ASSERT_TRUE(desk.ok()) << desk.why();
  test::ProgramProcess program(folder.path(), true);
  const unsigned long main = desk.Start(program);
  ASSERT_NE(main, 0u) << program.output();
  ASSERT_TRUE(test::WaitUntil([&] { return Saved().empty() && test::ReadAll(Ini()).contains("开启"); }, 15000));

  // Never opened: switching tabs, minimizing and restoring write nothing.
  test::ClickInWindow(main, kSettingsTabX, kTabY);
  test::ClickInWindow(main, kRecordTabX, kTabY);
  test::ClickInWindow(main, kSettingsTabX, kTabY);
  desk.X("xdotool windowminimize " + std::to_string(main));
  ASSERT_TRUE(test::WaitUntil([&] { return desk.WmState(main) == test::kIconic; }, 10000));
  desk.X("xdotool windowactivate " + std::to_string(main));
  ASSERT_TRUE(test::WaitUntil([&] { return desk.WmState(main) == test::kNormal && desk.Viewable(main); }, 10000));
  test::ClickInWindow(main, kRecordTabX, kTabY);
  test::WaitUntil([] { return false; }, 500);  // time for a write that must not come
  EXPECT_FALSE(Written()) << "the list was never opened";

  // The mouse: open the list, click its second item.
  test::ClickInWindow(main, kSettingsTabX, kTabY);
  test::ClickInWindow(main, kDeviceListX, kDeviceListY);
  unsigned long list = WaitForList(desk, program.pid(), main);
  ASSERT_NE(list, 0u) << "the list did not open";
  std::cout << "[ screen   ] " << desk.Screenshot("device-list-open.png") << "\n";
  const int items = 4;  // the test server's capture devices
  const int itemHeight = Height(desk, list) / items;
  test::ClickInWindow(list, 40, itemHeight + itemHeight / 2);
  EXPECT_TRUE(SavedBecomes("1")) << "saved: " << Saved();

  // The keyboard: open, one down, Enter.
  test::PressKeys(main, "alt+Down");
  list = WaitForList(desk, program.pid(), main);
  ASSERT_NE(list, 0u);
  desk.X("xdotool key Down Return");
  EXPECT_TRUE(SavedBecomes("2")) << "saved: " << Saved();

  // Opened and closed without a choice: the unchanged index is written again.
  ASSERT_TRUE(WriteSetting(kConfigSection, kKeyDefaultDevice, "9", Ini()));
  test::PressKeys(main, "alt+Down");
  ASSERT_NE(WaitForList(desk, program.pid(), main), 0u);
  desk.X("xdotool key Escape");
  EXPECT_TRUE(SavedBecomes("2")) << "saved: " << Saved();
  EXPECT_EQ(program.Signal(SIGTERM), 0) << program.output();

  // The next start shows the saved device.
  test::ProgramProcess again(folder.path(), true);
  const unsigned long second = desk.Start(again);
  ASSERT_NE(second, 0u);
  test::ClickInWindow(second, kSettingsTabX, kTabY);
  test::WaitUntil([] { return false; }, 300);
  std::cout << "[ screen   ] " << desk.Screenshot("device-setting-after-restart.png") << "\n";
  EXPECT_EQ(Saved(), "2");
  EXPECT_EQ(again.Signal(SIGTERM), 0);
}
