/*
 * Ties the record tab's hh:mm:ss label to a QElapsedTimer that leaves out paused time.
 * StartRecordingClock resets it, and pause and resume add up the paused milliseconds. Each tick
 * rounds the recorded time to whole seconds and advances the counters up to it, then sets the
 * label and the tray tip.
 */
#include "recording/recording_timer.h"

#include <QElapsedTimer>
#include <cmath>

#include "app/app_state.h"
#include "app/main_window.h"
#include "tray/tray_icon.h"

namespace {
QElapsedTimer& Clock() {
  static QElapsedTimer clock;
  return clock;
}

std::string TwoDigits(std::int32_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text = "0" + text;
  return text;
}

std::int64_t& PausedMs() {
  static std::int64_t paused = 0;
  return paused;
}

// -1 means not paused; a second pause keeps the first moment.
std::int64_t& PausedAt() {
  static std::int64_t at = -1;
  return at;
}

}  // namespace

void StartRecordingClock() {
  Clock().start();
  PausedMs() = 0;
  PausedAt() = -1;
}

void PauseRecordingClock() {
  if (Clock().isValid() && PausedAt() < 0) PausedAt() = Clock().elapsed();
}

void ResumeRecordingClock() {
  if (!Clock().isValid() || PausedAt() < 0) return;
  // Paused at 10000 ms and resumed at 13000 ms adds 3000 to PausedMs.
  PausedMs() += Clock().elapsed() - PausedAt();
  PausedAt() = -1;
}

namespace {
std::int64_t RecordedMs() {
  if (!Clock().isValid()) return 0;
  // While paused, the time stays where the pause began.
  const std::int64_t now = PausedAt() >= 0 ? PausedAt() : Clock().elapsed();
  return now - PausedMs();
}
}  // namespace


void AdvanceElapsedSecond() {
  AppState& s = State();
  s.ElapsedSeconds += 1;
  if (s.ElapsedSeconds == 60) {
    s.ElapsedMinutes += 1;
    s.ElapsedSeconds = 0;
  }
  // Checked after the minute rollover, so 0:59:59 plus one second gives 1:00:00.
  if (s.ElapsedMinutes == 60) {
    s.ElapsedHours += 1;
    s.ElapsedMinutes = 0;
  }
}

std::string ElapsedText() {
  const AppState& s = State();
  return TwoDigits(s.ElapsedHours) + ":" + TwoDigits(s.ElapsedMinutes) + ":" + TwoDigits(s.ElapsedSeconds);
}

void RecordingTimerTickAt(std::int64_t elapsedMs) {
  AppState& s = State();
  // Rounded, not truncated: 1499 ms gives 1 second, 1500 ms gives 2.
  const std::int64_t target = static_cast<std::int64_t>(std::llround(static_cast<double>(elapsedMs) / 1000.0));
  std::int64_t shown = (static_cast<std::int64_t>(s.ElapsedHours) * 60 + s.ElapsedMinutes) * 60 + s.ElapsedSeconds;
  // Counters only move forward; after a late tick several seconds are added at once.
  while (shown < target) {
    AdvanceElapsedSecond();
    ++shown;
  }
  MainWindow* window = s.mainWindow;
  if (!window) return;
  window->透明标签10->setText(QString::fromStdString(ElapsedText()));
  if (s.trayIcon) s.trayIcon->SetTip(window->透明标签10->text().toStdString());
}

void RecordingTimerTick() { RecordingTimerTickAt(RecordedMs()); }
