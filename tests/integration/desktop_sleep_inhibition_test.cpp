// The real program on a desktop whose session bus offers the portal (a
// stand-in in this test): a recording keeps the machine awake, naming the
// program's window, and its stop lets it sleep again.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "desktop_session.h"

TEST(DesktopSleepInhibition, ARecordingAsksThePortalAndItsStopReleases) {
  REQUIRE_PULSE();
  test::DesktopSession desk(false);
  ASSERT_TRUE(desk.ok()) << desk.why();
  test::FakeSleepServices services(desk.bus().Connect("services"), true, true);
  test::TempFolder folder;
  test::ProgramProcess program(folder.path(), true);
  const unsigned long main = desk.Start(program);
  ASSERT_NE(main, 0u) << program.output();
  EXPECT_TRUE(services.portalInhibits().empty());

  test::ClickRecordButton(main);
  ASSERT_TRUE(test::WaitUntil([&] { return services.portalHeld() == 1; }, 10000)) << "the portal was not asked";
  ASSERT_EQ(services.portalInhibits().size(), 1u);
  std::ostringstream window;
  window << "x11:" << std::hex << main;
  EXPECT_EQ(services.portalInhibits()[0].window.toStdString(), window.str());
  EXPECT_EQ(services.portalInhibits()[0].flags, 12u);
  EXPECT_EQ(services.portalInhibits()[0].reason, "正在录音");
  EXPECT_TRUE(services.logindInhibits().empty());

  test::ClickRecordButton(main);
  EXPECT_TRUE(test::WaitUntil([&] { return services.portalHeld() == 0; }, 10000)) << "not released at the stop";
  EXPECT_EQ(services.portalCloses(), 1);
  EXPECT_EQ(program.Signal(SIGTERM), 0) << program.output();
}
