/*
 * Sets up a throwaway X desktop for integration tests. It checks the tools, starts Xvfb on a free
 * display and openbox with a copy of the system configuration, and can also start trayer as tray
 * host. Each of these gets the session's private D-Bus address, and the destructor kills them in
 * reverse order. Every query goes through X, which runs a shell command with DISPLAY set; the text
 * that xdotool, xprop and xwininfo print is parsed for window ids, state and geometry. Start
 * prepares a ProgramProcess for this display and waits until its main window is shown.
 */
#include "desktop_session.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

namespace test {

namespace {

// Uses the shell's command -v; an exit code of 0 means the tool is on PATH.
bool Have(const char* tool) {
  int code = -1;
  Run(std::string("command -v ") + tool + " >/dev/null 2>&1", &code);
  return code == 0;
}

// Gone, or a zombie waiting for whoever reaps it.
bool Gone(long long pid) {
  // Signal 0 only checks that the pid exists. In /proc/<pid>/stat the state letter follows ") "
  // after the command name. The last ')' is used because a command name may itself contain one, so
  // "42 (Xvfb) Z ..." counts as gone.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  const QByteArray stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.lastIndexOf(')');
  return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

// A pid of zero or less is skipped, since kill would then signal a whole process group or every
// process. Setting it to zero afterwards makes a second Stop, as in KillTrayHost followed by the
// destructor, do nothing.
void Stop(long long& pid) {
  if (pid <= 0) return;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Spawned through a shell that has ended, it is not our child: wait until
  // it is gone so the next desktop starts clean.
  WaitUntil([&] { return Gone(pid); }, 5000);
  pid = 0;
}

// Reads hex words such as "0x10," as 16, dropping the trailing comma from xprop's lists. Plain
// decimal words are read as xdotool prints them, and any other word is skipped.
std::vector<unsigned long> WindowIds(const std::string& text) {
  std::vector<unsigned long> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word.rfind("0x", 0) == 0) {
      if (word.back() == ',') word.pop_back();
      out.push_back(std::stoul(word, nullptr, 16));
    } else if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
      out.push_back(std::stoul(word));
    }
  }
  return out;
}

}  // namespace

// The command runs in the background with its output in a log file under dir_, so the shell's only
// output is the pid printed by echo $!.
long long DesktopSession::Spawn(const std::string& command, const std::string& log) const {
  const std::string out = Run("DISPLAY='" + display_ + "' DBUS_SESSION_BUS_ADDRESS='" + bus_.address() + "' " +
                              command + " >'" + dir_.path() + "/" + log + "' 2>&1 </dev/null & echo $!");
  return std::atoll(out.c_str());
}

DesktopSession::DesktopSession(bool trayHost) {
  for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo", "import"}) {
    if (!Have(tool)) {
      why_ = std::string(tool) + " is not installed (scripts/deps)";
      return;
    }
  }
  if (!bus_.ok()) {
    why_ = "dbus-daemon did not start";
    return;
  }
  // Xvfb picks a free display and writes its number when it accepts clients.
  const std::string numberFile = dir_.path() + "/display";
  // -displayfd 3 makes Xvfb choose an unused display and write its number to descriptor 3, which
  // is redirected here into numberFile.
  const std::string out = Run("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>'" + numberFile +
                              "' >'" + dir_.path() + "/xvfb.log' 2>&1 </dev/null & echo $!");
  xvfb_ = std::atoll(out.c_str());
  if (!WaitUntil([&] { return !ReadAll(numberFile).trimmed().isEmpty(); }, 15000)) {
    why_ = "Xvfb did not start";
    return;
  }
  // A file holding "99" becomes the display ":99".
  display_ = ":" + ReadAll(numberFile).trimmed().toStdString();
  UseDisplay(display_);
  // The desktop's own configuration, without the iconify animation: a click
  // during it could land on the frame of a window still being drawn.
  QByteArray config = ReadAll("/etc/xdg/openbox/rc.xml");
  config.replace("<animateIconify>yes</animateIconify>", "<animateIconify>no</animateIconify>");
  WriteAll(dir_.fs() / "rc.xml", config);
  // Without a readable system rc.xml the config is empty, and openbox starts with its defaults
  // instead of the copy.
  windowManager_ = Spawn("openbox --sm-disable" + std::string(config.isEmpty() ? "" : " --config-file '" +
                                                              dir_.path() + "/rc.xml'"),
                         "openbox.log");
  // openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages windows, and xprop
  // then prints a window id.
  if (!WaitUntil([&] { return X("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
                 15000)) {
    why_ = "openbox did not start";
    return;
  }
  // A missing tray host only sets the reason; Xvfb and openbox keep running until the destructor.
  if (trayHost && !StartTrayHost()) why_ = "trayer did not start";
}

// Stopped in the reverse order of starting, so clients go before the X server. Pids never started
// are zero and are skipped.
DesktopSession::~DesktopSession() {
  Stop(trayHost_);
  Stop(windowManager_);
  Stop(xvfb_);
  UseDisplay("");
}

bool DesktopSession::StartTrayHost() {
  // A strip at the top right that is as wide as its icons.
  trayHost_ = Spawn("trayer --edge top --align right --widthtype request --height 24 --SetDockType true "
                    "--transparent false --tint 0x808080",
                    "trayer.log");
  // Its strip exists once it serves as the tray (with no icon yet it may
  // not be mapped).
  return WaitUntil([&] { return !X("xdotool search --classname '^panel$'").empty(); }, 15000);
}

void DesktopSession::KillTrayHost() { Stop(trayHost_); }

// The xcb platform makes the program draw on this X display, and the bus address sends its D-Bus
// calls to the session's private bus.
void DesktopSession::Prepare(ProgramProcess& program) const {
  program.SetEnvironment("DISPLAY", display_);
  program.SetEnvironment("QT_QPA_PLATFORM", "xcb");
  program.SetEnvironment("DBUS_SESSION_BUS_ADDRESS", bus_.address());
}

// Returns 0 when the program fails to start, or when its main window is not Normal and viewable
// within 15 seconds.
unsigned long DesktopSession::Start(ProgramProcess& program) const {
  Prepare(program);
  if (!program.Start()) return 0;
  const unsigned long main = MainWindow(program.pid(), 15000);
  if (main == 0 || !WaitUntil([&] { return WmState(main) == kNormal && Viewable(main); }, 15000)) return 0;
  return main;
}

// stderr is discarded, so the text returned is the tool's stdout only.
std::string DesktopSession::X(const std::string& command, int* exitCode) const {
  return Run("DISPLAY='" + display_ + "' " + command + " 2>/dev/null", exitCode);
}

unsigned long DesktopSession::MainWindow(long long pid, int ms) const {
  unsigned long found = 0;
  WaitUntil(
      [&] {
        // The main window is recognised by its exact 432 x 270 geometry; --name . passes over
        // windows without a name.
        for (unsigned long w : WindowIds(X("xdotool search --all --pid " + std::to_string(pid) + " --name .")))
          if (X("xdotool getwindowgeometry --shell " + std::to_string(w)).find("WIDTH=432\nHEIGHT=270") !=
              std::string::npos) {
            found = w;
            return true;
          }
        return false;
      },
      ms);
  return found;
}

unsigned long DesktopSession::WindowNamed(long long pid, const std::string& title, int ms) const {
  unsigned long found = 0;
  WaitUntil(
      [&] {
        for (unsigned long w : WindowIds(X("xdotool search --all --onlyvisible --pid " + std::to_string(pid))))
          if (X("xprop -id " + std::to_string(w) + " _NET_WM_NAME").find("= \"" + title + "\"\n") != std::string::npos) {
            found = w;
            return true;
          }
        return false;
      },
      ms);
  return found;
}

unsigned long DesktopSession::TrayIconWindow(long long pid, unsigned long mainWindow, int ms) const {
  unsigned long found = 0;
  WaitUntil(
      [&] {
        // The icon's window has no name: look at every shown window of the program.
        for (unsigned long w : WindowIds(X("xdotool search --all --onlyvisible --pid " + std::to_string(pid)))) {
          // Managed top-level windows appear in the stacking list, so they cannot be the docked
          // icon.
          if (w == mainWindow || Listed(w)) continue;
          // Docked: its parent is the tray host's window, not the root.
          const std::string tree = X("xwininfo -children -id " + std::to_string(w));
          const auto at = tree.find("Parent window id:");
          // A parent line that names the root window means the window is not docked.
          if (at == std::string::npos || tree.find("(the root window)", at) < tree.find('\n', at)) continue;
          found = w;
          return true;
        }
        return false;
      },
      ms);
  return found;
}

std::string DesktopSession::WmState(unsigned long window) const {
  const std::string out = X("xprop -id " + std::to_string(window) + " WM_STATE");
  if (out.find("window state: Normal") != std::string::npos) return kNormal;
  if (out.find("window state: Iconic") != std::string::npos) return kIconic;
  // A window without WM_STATE also counts as withdrawn.
  return kWithdrawn;
}

bool DesktopSession::Viewable(unsigned long window) const {
  return X("xwininfo -id " + std::to_string(window)).find("Map State: IsViewable") != std::string::npos;
}

std::vector<unsigned long> DesktopSession::Stacking() const {
  const std::string out = X("xprop -root _NET_CLIENT_LIST_STACKING");
  const auto at = out.find('#');
  // Window ids follow the '#' in xprop's output; an absent property gives an empty list.
  return at == std::string::npos ? std::vector<unsigned long>{} : WindowIds(out.substr(at + 1));
}

bool DesktopSession::Listed(unsigned long window) const {
  for (unsigned long w : Stacking())
    if (w == window) return true;
  return false;
}

unsigned long DesktopSession::ActiveWindow() const {
  const std::string out = X("xprop -root _NET_ACTIVE_WINDOW");
  const auto at = out.find('#');
  const auto ids = at == std::string::npos ? std::vector<unsigned long>{} : WindowIds(out.substr(at + 1));
  // 0 when no window is active or the property is missing.
  return ids.empty() ? 0 : ids[0];
}

std::string DesktopSession::Screenshot(const std::string& name) const {
  std::filesystem::create_directories("screenshots");
  const std::string path = (std::filesystem::current_path() / "screenshots" / name).string();
  int code = -1;
  X("import -window root '" + path + "'", &code);
  // An empty string means import failed. Screenshots go to a folder under the current directory.
  return code == 0 ? path : std::string();
}

}  // namespace test
