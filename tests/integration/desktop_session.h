#pragma once
// A desktop of one test, for the real executable: an X server of its own
// (Xvfb, on a free display), openbox as its window manager, a private D-Bus
// session bus, and trayer as a real XEmbed tray host when asked. Everything
// started here is stopped by its PID. The xdotool helpers of test_support
// point at this display while the session lives.
#include <string>
#include <vector>

#include "dbus_fakes.h"
#include "test_support.h"

namespace test {

class DesktopSession {
 public:
  explicit DesktopSession(bool trayHost);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // The display, the window manager and the bus are up (and the tray host,
  // when asked); otherwise why() says what is missing.
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }
  PrivateBus& bus() { return bus_; }

  bool StartTrayHost();
  // SIGKILL, as a panel that crashes or an extension switched off.
  void KillTrayHost();

  // Sets up a program to run on this desktop and bus.
  void Prepare(ProgramProcess& program) const;
  // Prepares and starts a program and waits until its main window is shown;
  // returns that window, 0 when it does not show.
  unsigned long Start(ProgramProcess& program) const;

  // A shell command with DISPLAY set to this desktop; its standard output.
  std::string X(const std::string& command, int* exitCode = nullptr) const;

  // The program's main window (its 432 x 270 client window), shown or not;
  // 0 when none appears within ms.
  unsigned long MainWindow(long long pid, int ms) const;
  // A shown window of the program whose _NET_WM_NAME is `title` (also where
  // the C library lacks the desktop's locale and WM_NAME is garbled); 0 when
  // none appears within ms.
  unsigned long WindowNamed(long long pid, const std::string& title, int ms) const;
  // The program's icon as the tray host shows it (a window of the program
  // docked in the tray); 0 when none appears within ms.
  unsigned long TrayIconWindow(long long pid, unsigned long mainWindow, int ms) const;
  // The window manager's state of a window: "Normal", "Iconic", or "" for a
  // withdrawn (hidden) window.
  std::string WmState(unsigned long window) const;
  bool Viewable(unsigned long window) const;
  // The windows the window manager manages (what a taskbar lists), bottom to
  // top of the stacking order.
  std::vector<unsigned long> Stacking() const;
  bool Listed(unsigned long window) const;
  unsigned long ActiveWindow() const;

  // The whole screen as a PNG in the test programs' folder, screenshots/NAME;
  // returns its path ("" on failure).
  std::string Screenshot(const std::string& name) const;

 private:
  long long Spawn(const std::string& command, const std::string& log) const;

  TempFolder dir_;
  std::string display_;
  std::string why_;
  long long xvfb_ = 0;
  long long windowManager_ = 0;
  long long trayHost_ = 0;
  PrivateBus bus_;
};

// The window states a test waits for.
inline constexpr const char* kNormal = "Normal";
inline constexpr const char* kIconic = "Iconic";
inline constexpr const char* kWithdrawn = "";

}  // namespace test
