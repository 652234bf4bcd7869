/*
 * Shared test helpers: running shell commands, starting the real executable as a child process,
 * driving its windows with xdotool, controlling a private sound server through its start/stop
 * script, reading 16-bit WAV data, and polling conditions. Most helpers go through Run, which
 * pipes a command line through the shell, or through WaitUntil, which keeps the Qt event loop
 * turning so that timers and modal boxes in the test process still work during a wait.
 * XDoToolAvailable first starts an idle client that holds the X server up between program runs.
 * PrivatePulse::Pactl can only reach the server after Start has parsed PULSE_SERVER out of the
 * script's output.
 */
#include "test_support.h"

#include <cerrno>

#include <unistd.h>

#include <sys/wait.h>

#include <grp.h>

#include "app/app_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <string_view>

namespace test {

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// the same to callers.
QByteArray ReadAll(const std::filesystem::path& p) {
  QFile f(QString::fromStdString(p.string()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Reports nothing: when the file cannot be opened for writing, nothing is written.
void WriteAll(const std::filesystem::path& p, const QByteArray& bytes) {
  QFile f(QString::fromStdString(p.string()));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// Reads standard output to its end before pclose, so this waits for the command to close its
// output. Standard error is only captured when the command redirects it with 2>&1. exitCode is -1
// when popen fails or when the shell did not exit normally.
std::string Run(const std::string& command, int* exitCode) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (exitCode) *exitCode = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = pclose(pipe);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool PulseRequired() {
  const char* v = std::getenv("TAVRIN_REQUIRE_PULSE");
  // Only the exact value "1" makes a missing server a failure.
  return v && std::string(v) == "1";
}

bool PulseAvailable() {
  // A function-local static, so the server is checked once per test program; a server that goes
  // away later still reads as available.
  static const bool ok = [] {
    int code = 0;
    Run("pactl info >/dev/null 2>&1", &code);
    return code == 0;
  }();
  return ok;
}

std::string ServerKind() {
  const char* v = std::getenv("TAVRIN_TEST_SERVER");
  // An empty value counts as unset.
  return v && *v ? std::string(v) : std::string("pulseaudio");
}

bool OnPipeWire() { return ServerKind() == "pipewire"; }

double ServerQuantumSeconds() {
  if (!OnPipeWire()) return 0.0;
  const char* v = std::getenv("PW_PRIVATE_QUANTUM");
  // Unset, zero or non-numeric falls back to 8192 frames: 8192 / 48000 = 0.171 s. A value of 1024
  // gives 0.021 s.
  return (v && std::atoi(v) > 0 ? std::atoi(v) : 8192) / 48000.0;
}

// process_ holds a QProcess behind a void*, so the header needs no Qt process include; every
// member casts it back.
ProgramProcess::ProgramProcess(const std::string& programFolder, bool realDisplay)
    : folder_(programFolder), realDisplay_(realDisplay), process_(new QProcess) {}

ProgramProcess::~ProgramProcess() {
  auto* p = static_cast<QProcess*>(process_);
  if (p->state() != QProcess::NotRunning) {
    // Kills the program, then waits up to 5 s so the child is reaped before the QProcess is
    // deleted.
    p->kill();
    p->waitForFinished(5000);
  }
  delete p;
}

bool ProgramProcess::Start() {
  const std::filesystem::path exe = std::filesystem::path(folder_) / "tavrin";
  // Once per folder: a program may still run from it (a second start).
  if (!std::filesystem::exists(exe)) std::filesystem::copy_file(TAVRIN_EXE, exe);
  auto* p = static_cast<QProcess*>(process_);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The real display is used only when it was asked for and TAVRIN_TEST_DISPLAY is set; otherwise
  // the program runs offscreen.
  if (realDisplay_ && env.contains("TAVRIN_TEST_DISPLAY")) {
    env.insert("DISPLAY", env.value("TAVRIN_TEST_DISPLAY"));
    env.remove("QT_QPA_PLATFORM");
  } else {
    env.insert("QT_QPA_PLATFORM", "offscreen");
  }
  // Applied last, so SetEnvironment values override inherited and display variables. For a name
  // set twice, the later insert wins.
  for (const auto& [name, value] : environment_) env.insert(QString::fromStdString(name), QString::fromStdString(value));
  p->setProcessEnvironment(env);
  // Merged channels: output() returns standard output and standard error interleaved.
  p->setProcessChannelMode(QProcess::MergedChannels);
  p->start(QString::fromStdString(exe.string()), {});
  // True once the process has launched, which says nothing about its window being up.
  return p->waitForStarted(5000);
}

void ProgramProcess::SetEnvironment(const std::string& name, const std::string& value) {
  // Entries accumulate across calls and are never removed.
  environment_.emplace_back(name, value);
}

int ProgramProcess::Signal(int sig, int waitMs) {
  auto* p = static_cast<QProcess*>(process_);
  // A program that has already ended gets no signal; the result is then -1.
  if (p->state() == QProcess::NotRunning) return -1;
  ::kill(static_cast<pid_t>(p->processId()), sig);
  return WaitForEnd(waitMs);
}

int ProgramProcess::WaitForEnd(int waitMs) {
  auto* p = static_cast<QProcess*>(process_);
  // -1 on timeout or on an exit that was not normal (a crash or a signal death). Otherwise the
  // program's own exit code is returned.
  if (p->state() != QProcess::NotRunning && !p->waitForFinished(waitMs)) return -1;
  if (p->exitStatus() != QProcess::NormalExit) return -1;
  return p->exitCode();
}

long long ProgramProcess::pid() const { return static_cast<QProcess*>(process_)->processId(); }

bool ProgramProcess::running() const { return static_cast<QProcess*>(process_)->state() == QProcess::Running; }

std::string ProgramProcess::output() const {
  // readAll drains the buffer, so each call returns only what arrived since the previous one.
  return static_cast<QProcess*>(process_)->readAll().toStdString();
}

namespace {
std::string& DisplayInUse() {
  // Set by UseDisplay; while it is non-empty, it overrides TAVRIN_TEST_DISPLAY.
  static std::string display;
  return display;
}
}  // namespace

void UseDisplay(const std::string& display) { DisplayInUse() = display; }

std::string TestDisplay() {
  if (!DisplayInUse().empty()) return DisplayInUse();
  const char* v = std::getenv("TAVRIN_TEST_DISPLAY");
  return v ? std::string(v) : std::string();
}

std::string XDoTool(const std::string& arguments, int* exitCode) {
  // Only the display name is quoted for the shell; callers quote their own arguments.
  return Run("DISPLAY='" + TestDisplay() + "' xdotool " + arguments + " 2>/dev/null", exitCode);
}

namespace {
// An X server without -noreset resets when its last client leaves, and
// refuses connections meanwhile: between two program runs of a test the
// program would then find no display. One idle client held for the whole test
// program keeps the server up.
pid_t displayHolder = 0;

void ReleaseDisplay() {
  // Registered with atexit; it ends the idle client when the test program exits.
  if (displayHolder > 0) ::kill(displayHolder, SIGTERM);
}

bool HoldDisplay() {
  // kill with signal 0 only checks that the holder still exists.
  if (displayHolder > 0 && ::kill(displayHolder, 0) == 0) return true;
  // A holder that has already ended within 200 ms is treated as unconnected: it is deleted and
  // another is started. After 50 such tries the display counts as unavailable.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto* holder = new QProcess;  // lives as long as the test program
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(TestDisplay()));
    holder->setProcessEnvironment(env);
    // sleep 86400 keeps the client idle for a day, longer than any test program.
    holder->start("xdotool", {"sleep", "86400"});
    if (!holder->waitForStarted(5000)) {
      delete holder;
      return false;
    }
    // Still there after a moment: it has its connection.
    if (!holder->waitForFinished(200)) {
      displayHolder = static_cast<pid_t>(holder->processId());
      std::atexit(ReleaseDisplay);
      return true;
    }
    delete holder;
  }
  return false;
}
}  // namespace

bool XDoToolAvailable() {
  // Checked in order: a display name, then a holding client, then a real query through xdotool.
  if (TestDisplay().empty()) return false;
  if (!HoldDisplay()) return false;
  int code = -1;
  XDoTool("getdisplaygeometry >/dev/null", &code);
  return code == 0;
}

namespace {
// xdotool takes window names as regular expressions.
std::string ExactTitlePattern(const std::string& title) {
  // Example: "Save As..." becomes "^Save As\.\.\.$", which matches only that whole title.
  std::string out = "^";
  for (char c : title) {
    if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "$";
}

unsigned long FindWindow(long long pid, const std::string& title) {
  const std::string out =
      XDoTool("search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + ExactTitlePattern(title) + "'");
  // xdotool prints one id per line; stoul stops at the first newline, so the first id listed is
  // used. No match gives empty output and therefore 0.
  return out.empty() ? 0 : std::stoul(out);
}
}  // namespace

unsigned long WaitForWindow(long long pid, const std::string& title, int ms) {
  unsigned long found = 0;
  // found is assigned inside the condition, so the id from the successful lookup is returned, or 0
  // on timeout.
  WaitUntil([&] { return (found = FindWindow(pid, title)) != 0; }, ms);
  return found;
}

bool WaitWindowGone(long long pid, const std::string& title, int ms) {
  return WaitUntil([&] { return FindWindow(pid, title) == 0; }, ms);
}

void ClickInWindow(unsigned long window, int x, int y) {
  XDoTool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y) +
          " click 1");
}

void PressKeys(unsigned long window, const std::string& keys) {
  XDoTool("windowfocus --sync " + std::to_string(window) + " key " + keys);
}

void TypeText(unsigned long window, const std::string& text) {
  XDoTool("windowfocus --sync " + std::to_string(window) + " type --delay 5 '" + text + "'");
}

// Clicks the centre of the button's rectangle: (115 + 115, 148 + 37) = (230, 185) in window
// coordinates.
void ClickRecordButton(unsigned long mainWindow) { ClickInWindow(mainWindow, 115 + 230 / 2, 148 + 74 / 2); }

// Centre of the Save button: (361 + 36, 182 + 15) = (397, 197).
void ClickSaveButton(unsigned long mainWindow) { ClickInWindow(mainWindow, 361 + 72 / 2, 182 + 30 / 2); }

std::uintmax_t FileSize(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  // Errors such as a missing file give 0 instead of throwing.
  return ec ? 0 : n;
}

std::filesystem::path WaitForOneRecording(const std::filesystem::path& storage, int ms) {
  std::vector<std::filesystem::path> files;
  const bool one = WaitUntil(
      [&] {
        files.clear();
        std::error_code ec;
        // The list is rebuilt on every poll. A folder that cannot be read yields no entries, so
        // the wait simply continues until the time is up.
        for (const auto& e : std::filesystem::directory_iterator(storage, ec)) files.push_back(e.path());
        return files.size() == 1 && ParseWavHeader(ReadAll(files[0])).dataSize > 0;
      },
      ms);
  return one ? files[0] : std::filesystem::path();
}

std::string SaveRecoveredCopy(const std::string& folder, const std::filesystem::path& copy) {
  ProgramProcess program(folder, true);
  // On an early return, ProgramProcess's destructor kills the program if it is still running.
  if (!program.Start()) return "the program did not start";
  const unsigned long box = WaitForWindow(program.pid(), kQuestionTitle, 15000);
  if (box == 0) return "no recovery question; " + program.output();
  PressKeys(box, "Return");
  if (!SaveThroughDialog(program.pid(), copy.string())) return "the save dialog did not save";
  if (WaitForWindow(program.pid(), kMainCaption, 15000) == 0) return "no main window after the copy";
  // The program must end with exit code 0 within the default 10 s.
  if (program.Signal(SIGTERM) != 0) return "the program did not end normally";
  return "";
}

bool SaveThroughDialog(long long pid, const std::string& path, int ms) {
  const unsigned long dialog = WaitForWindow(pid, kSaveDialogTitle, ms);
  if (dialog == 0) return false;
  TypeText(dialog, path);
  PressKeys(dialog, "Return");
  // Success is judged only by the dialog window disappearing, not by the file appearing.
  return WaitWindowGone(pid, kSaveDialogTitle, ms);
}

PrivatePulse::PrivatePulse() : kind_(ServerKind()) { Start(); }

PrivatePulse::~PrivatePulse() { Stop(); }

std::string PrivatePulse::Script() const {
  return std::string(TAVRIN_SOURCE_DIR) + (kind_ == "pipewire" ? "/scripts/pipewire-private" : "/scripts/pulse-private");
}

bool PrivatePulse::Start() {
  server_.clear();
  if (kind_ != "pulseaudio" && kind_ != "pipewire") return false;
  Stop();  // what is left of an earlier start (a killed or stopped server, its feeder)
  // Standard error is merged in, so startOutput_ can explain a failed start.
  startOutput_ = Run(Script() + " start '" + dir_.path() + "' 2>&1");
  const std::string prefix = "export PULSE_SERVER=";
  const auto at = startOutput_.find(prefix);
  if (at == std::string::npos) return false;
  server_ = startOutput_.substr(at + prefix.size());
  // Example: "export PULSE_SERVER=abc\nmore" gives "abc"; the value ends at the first newline or
  // space.
  server_ = server_.substr(0, server_.find_first_of("\n "));
  return true;
}

void PrivatePulse::Stop() { Run(Script() + " stop '" + dir_.path() + "' >/dev/null 2>&1"); }

long long PrivatePulse::serverPid() const {
  const QByteArray text = ReadAll(dir_.fs() / "server.pid").trimmed();
  // The script leaves server.pid in the folder; a missing or empty file gives 0.
  return text.isEmpty() ? 0 : text.toLongLong();
}

std::string PrivatePulse::Pactl(const std::string& arguments, int* exitCode) const {
  return Run("PULSE_SERVER='" + server_ + "' pactl " + arguments + " 2>/dev/null", exitCode);
}

namespace {
std::uint32_t U32(const QByteArray& b, qsizetype at) {
  std::uint32_t v = 0;
  // Little-endian, with the byte at at+3 most significant. Example: bytes 80 BB 00 00 give 0xBB80
  // = 48000.
  for (qsizetype i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
std::uint16_t U16(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
}  // namespace

WavHeader ParseWavHeader(const QByteArray& wav) {
  WavHeader h;
  // Shorter than the canonical header: every field stays zero and valid stays false. With 44 bytes
  // or more, the fields are filled in even when valid is false.
  if (wav.size() < 44) return h;
  h.valid = wav.mid(0, 4) == "RIFF" && wav.mid(8, 4) == "WAVE" && wav.mid(12, 4) == "fmt " && wav.mid(36, 4) == "data";
  h.riffSize = U32(wav, 4);
  h.fmtSize = U32(wav, 16);
  h.format = U16(wav, 20);
  h.channels = U16(wav, 22);
  h.rate = U32(wav, 24);
  h.byteRate = U32(wav, 28);
  h.blockAlign = U16(wav, 32);
  h.bits = U16(wav, 34);
  h.dataSize = U32(wav, 40);
  return h;
}

std::vector<std::int16_t> WavChannel16(const QByteArray& wav, int channel) {
  std::vector<std::int16_t> out;
  if (wav.size() < 44) return out;
  // Assumes 16-bit stereo: 4 bytes per frame, with channel 1 two bytes after channel 0. A partial
  // last frame is dropped. Example: a 444-byte file gives 100 frames.
  const qsizetype frames = (wav.size() - 44) / 4;
  out.reserve(static_cast<std::size_t>(frames));
  // The cast reinterprets the unsigned value as two's complement, so 0xFFFF becomes -1.
  for (qsizetype f = 0; f < frames; ++f) out.push_back(static_cast<std::int16_t>(U16(wav, 44 + f * 4 + channel * 2)));
  return out;
}

std::size_t ToneStart(const std::vector<std::int16_t>& x, double amplitude) {
  std::size_t i = 0;
  while (i < x.size() && std::abs(static_cast<double>(x[i])) < amplitude / 4) ++i;
  return i;
}

bool MirrorCaughtUp(int ms) {
  return WaitUntil(
      [] {
        const AppState& s = State();
        // A closed mirror file counts as caught up.
        return !s.TempRecording.IsOpen() || s.TempRecording.CaughtUp();
      },
      ms);
}

bool AsUnprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // Groups are dropped before the uid, because after setuid the child could no longer change
    // them. Exit code 2 makes the parent return false.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  // Retries waitpid while it is interrupted by a signal.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WaitUntil(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before any event is processed, and the time limit only after a false
  // result. Each round processes events for up to 10 ms, then sleeps 5 ms.
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

MessageBoxAnswerer::MessageBoxAnswerer(std::vector<std::string> actions) : actions_(std::move(actions)) {
  // The timer has no parent and is deleted in the destructor. It fires only while an event loop
  // runs, such as a modal box's own loop or WaitUntil.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [this] { Poll(); });
  timer->start();
  timer_ = timer;
}

MessageBoxAnswerer::~MessageBoxAnswerer() { delete static_cast<QTimer*>(timer_); }

void MessageBoxAnswerer::Poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // The "answered" property keeps a box that is still visible on the next tick from being answered
  // twice.
  if (!box || !box->isVisible() || box->property("answered").toBool()) return;
  box->setProperty("answered", true);
  seen_.push_back({box->windowTitle(), box->text(), static_cast<int>(box->icon())});
  // The n-th box seen gets actions_[n-1]. Past the end of the list, and for any unknown action,
  // the box is answered as "ok".
  std::string action = seen_.size() <= actions_.size() ? actions_[seen_.size() - 1] : "ok";
  if (action == "close") {
    box->reject();
  } else if (action == "cancel") {
    // Falls back to reject, or to accept below, when the box has no such button.
    if (QAbstractButton* b = box->button(QMessageBox::Cancel)) b->click(); else box->reject();
  } else {
    if (QAbstractButton* b = box->button(QMessageBox::Ok)) b->click(); else box->accept();
  }
}

}  // namespace test
