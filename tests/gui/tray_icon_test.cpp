/*
 * Checks the tray icon wrapper on the offscreen platform: tooltips cut to 127 bytes on a UTF-8
 * character boundary, adding and removing a window's icon, and the integer codes a hooked window
 * receives for icon activations and tray host events. A hook set with HookWindow takes effect only
 * after Add, and Remove drops it. TrayEventHandler is first tested alone and then wired to the
 * hook, and only code 513 changes the window.
 */
#include <QPixmap>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tray/tray_event_handler.h"
#include "tray/tray_icon.h"

namespace {

// A plain red 16 x 16 icon, so Add has a window icon to take over.
QIcon SomeIcon() {
  QPixmap p(16, 16);
  p.fill(Qt::red);
  return QIcon(p);
}

}  // namespace

TEST(TrayIcon, CutsLongTipsAt127BytesWithoutSplittingACharacter) {
  const std::string zh = "录";  // three bytes in UTF-8
  // Each case pairs a tip with what must survive. 124 bytes plus the three-byte character is 127
  // and fits. 125 plus three is 128, so the whole character goes instead of leaving part of it.
  const struct { std::string tip; std::string kept; } cases[] = {
      {"", ""},
      {std::string(127, 'a'), std::string(127, 'a')},
      {std::string(128, 'a'), std::string(127, 'a')},
      {std::string(300, 'a'), std::string(127, 'a')},
      {std::string(124, 'a') + zh, std::string(124, 'a') + zh},           // ends exactly at 127
      {std::string(124, 'a') + zh + "b", std::string(124, 'a') + zh},     // 128: the "b" goes
      {std::string(125, 'a') + zh, std::string(125, 'a')},                // bytes 125..127
      {std::string(126, 'a') + zh + zh, std::string(126, 'a')},           // bytes 126..128
  };
  TrayIcon tray;
  QWidget window;
  window.setWindowIcon(SomeIcon());
  tray.Add(&window, "Tavrin");
  ASSERT_TRUE(tray.IsAdded());
  for (const auto& c : cases) {
    // The static cut, SetTip, Tip and the toolkit icon's own tooltip must all agree.
    EXPECT_EQ(TrayIcon::CutTip(c.tip), c.kept) << c.tip.size();
    tray.SetTip(c.tip);
    EXPECT_EQ(tray.Tip(), c.kept);
    EXPECT_EQ(tray.Icon()->toolTip().toStdString(), c.kept);
  }
}

// The offscreen platform has no tray host: the icon is added, but Add says
// that nothing shows it. (With a real tray host: DesktopTray.)
TEST(TrayIcon, AddKeepsTheWindowsIconAndRemoveTakesItAway) {
  TrayIcon tray;
  // A null window is refused and nothing counts as added.
  EXPECT_FALSE(tray.Add(nullptr, "tip"));
  EXPECT_EQ(tray.Window(), nullptr);
  EXPECT_FALSE(tray.IsAdded());

  QWidget window;
  window.setWindowIcon(SomeIcon());
  EXPECT_FALSE(tray.Add(&window, std::string(130, 'x'))) << "no tray host shows it";
  EXPECT_EQ(tray.Window(), &window);
  EXPECT_TRUE(tray.IsAdded());
  EXPECT_FALSE(tray.IsShown());
  EXPECT_EQ(tray.Tip(), std::string(127, 'x'));
  // Equal cache keys show that the tray icon carries the window's own icon.
  EXPECT_EQ(tray.Icon()->icon().cacheKey(), window.windowIcon().cacheKey());

  EXPECT_TRUE(tray.Remove());
  EXPECT_EQ(tray.Window(), nullptr);
  EXPECT_FALSE(tray.IsAdded());
  EXPECT_FALSE(tray.Remove()) << "a second Remove has nothing left to take away";
}

TEST(TrayIcon, HookedWindowReceivesTheEventCodes) {
  TrayIcon tray;
  QWidget window;
  window.setWindowIcon(SomeIcon());
  std::vector<int> codes;
  tray.HookWindow([&](int c) { codes.push_back(c); });  // before Add: no window, no hook
  EXPECT_FALSE(tray.IsHooked());

  tray.Add(&window, "tip");
  tray.HookWindow([&](int c) { codes.push_back(c); });
  // Through the icon's own signal, as a tray host reports a click.
  emit tray.Icon()->activated(QSystemTrayIcon::Trigger);
  for (auto r : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick,
                 QSystemTrayIcon::Unknown})
    tray.DeliverActivation(r);
  tray.DeliverHostCreated();
  tray.DeliverHostChanged();  // no tray host on this platform: it went away
  // Five activations and two host events give six codes, so one of the activation reasons yields
  // no code. The vector's order is the order of delivery.
  EXPECT_EQ(codes, (std::vector<int>{513, 515, 517, 520, 1120, 1121}));

  codes.clear();
  tray.Remove();
  emit tray.Icon()->activated(QSystemTrayIcon::Trigger);
  tray.DeliverHostCreated();
  // After Remove nothing arrives, neither from the icon's signal nor from a host event.
  EXPECT_TRUE(codes.empty()) << "Remove unhooks the window";

  tray.Add(&window, "tip");
  tray.HookWindow();  // no handler: events are dropped
  emit tray.Icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(codes.empty());
}

TEST(TrayIcon, ForgetsAWindowThatIsDestroyed) {
  TrayIcon tray;
  auto window = std::make_unique<QWidget>();
  window->setWindowIcon(SomeIcon());
  tray.Add(window.get(), "tip");
  tray.HookWindow([](int) {});
  window.reset();
  // The window was deleted with a hook still installed. Window must then report null, not the
  // freed pointer.
  EXPECT_EQ(tray.Window(), nullptr);
}

TEST(TrayEventHandler, LeftClickShowsAndRestoresTheWindow) {
  // The combined minimized and maximized state is included, so restoring has to clear both flags.
  const Qt::WindowStates states[] = {Qt::WindowMinimized, Qt::WindowNoState, Qt::WindowMaximized,
                                     Qt::WindowMinimized | Qt::WindowMaximized};
  for (bool visible : {false, true}) {
    for (Qt::WindowStates s : states) {
      QWidget window;
      window.setWindowState(s);
      window.setVisible(visible);
      TrayEventHandler(513, &window);
      EXPECT_TRUE(window.isVisible()) << visible << " " << s;
      EXPECT_EQ(window.windowState(), Qt::WindowNoState) << visible << " " << s;
    }
  }
}

TEST(TrayEventHandler, EveryOtherCodeChangesNothing) {
  // The neighbours 512 and 514 and the negated -513 check that only the exact code 513 acts.
  for (int code : {0, 512, 514, 515, 516, 517, 519, 520, 1120, 1121, -513}) {
    QWidget hidden;
    hidden.setWindowState(Qt::WindowMinimized);
    TrayEventHandler(code, &hidden);
    EXPECT_FALSE(hidden.isVisible()) << code;
    EXPECT_EQ(hidden.windowState(), Qt::WindowMinimized) << code;

    QWidget shown;
    shown.show();
    shown.setWindowState(Qt::WindowMaximized);
    TrayEventHandler(code, &shown);
    EXPECT_TRUE(shown.isVisible()) << code;
    EXPECT_EQ(shown.windowState(), Qt::WindowMaximized) << code;
  }
  TrayEventHandler(513, nullptr);  // no window: nothing to do, no crash
}

TEST(TrayEventHandler, ALeftClickOnTheHookedIconBringsTheWindowBack) {
  TrayIcon tray;
  QWidget window;
  window.setWindowIcon(SomeIcon());
  window.setWindowState(Qt::WindowMinimized);
  tray.Add(&window, "tip");
  tray.HookWindow([&](int c) { TrayEventHandler(c, &window); });
  // A context activation gives a code the handler ignores, so the minimized window stays hidden.
  // Only Trigger brings it back.
  tray.DeliverActivation(QSystemTrayIcon::Context);
  EXPECT_FALSE(window.isVisible());
  tray.DeliverActivation(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowState(), Qt::WindowNoState);
}
