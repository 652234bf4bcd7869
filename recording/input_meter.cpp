/*
 * Drives the record tab's input meter on the window thread: each timer tick takes the peak the
 * capture thread left, runs it through one shared MeterBallistics and shows the reading on the
 * window's level meter. StartInputMeter resets the ballistics and arms the timer; StopInputMeter
 * stops it and empties the bar.
 */
#include "recording/input_meter.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/app_state.h"
#include "app/level_meter.h"
#include "app/main_window.h"
#include "recording/input_peak.h"

namespace {

constexpr float kNothing = -std::numeric_limits<float>::infinity();

MeterBallistics& Ballistics() {
  static MeterBallistics ballistics;
  return ballistics;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void ShowReading() {
  if (MainWindow* window = State().mainWindow) {
    const MeterReading& r = Ballistics().Reading();
    window->inputLevelMeter->SetReading(r.levelDb, r.holdDb, r.clipped);
  }
}

}  // namespace

MeterBallistics::MeterBallistics() : reading_{kNothing, kNothing, false}, targetDb_(kNothing) {}

void MeterBallistics::Start(double now) {
  reading_ = {kNothing, kNothing, false};
  targetDb_ = kNothing;
  lastUpdate_ = lastBlock_ = holdSince_ = now;
  stillUpdates_ = 0;
}

namespace {
bool Differ(float a, float b) {
  // Subtracting two minus infinities gives NaN, so infinite values are compared for equality
  // instead.
  if (std::isinf(a) || std::isinf(b)) return a != b;
  return std::fabs(a - b) >= MeterBallistics::kVisibleDb;
}
}  // namespace

void MeterBallistics::Update(std::optional<float> peak, double now) {
  const MeterReading before = reading_;
  // The fall grows with the time since the last update, so a late tick falls further: 0.04 s at 30
  // dB/s is 1.2 dB; a negative gap counts as zero.
  const auto fall = static_cast<float>(kReleaseDbPerSecond * std::max(0.0, now - lastUpdate_));
  lastUpdate_ = now;
  if (peak) {
    targetDb_ = PeakDbfs(*peak);
    lastBlock_ = now;
    if (PeakClips(*peak)) reading_.clipped = true;
  } else if (now - lastBlock_ >= kQuietSeconds) {
    targetDb_ = kNothing;
  }

  float& level = reading_.levelDb;
  level = targetDb_ >= level ? targetDb_ : std::max(targetDb_, level - fall);
  if (level < kFloorDb) level = kNothing;

  float& hold = reading_.holdDb;
  if (level >= hold) {
    hold = level;
    holdSince_ = now;
  } else if (now - holdSince_ >= kHoldSeconds) {
    hold = std::max(level, hold - fall);
    if (hold < kFloorDb) hold = kNothing;
  }

  const bool changed = Differ(before.levelDb, level) || Differ(before.holdDb, hold) || before.clipped != reading_.clipped;
  // Still on its way down (a drop too small to see does not count).
  const bool falling = level > targetDb_ + kVisibleDb || hold > level + kVisibleDb;
  // Any visible change or pending fall resets the count; AtRest needs kStillUpdatesToRest quiet
  // updates in a row.
  stillUpdates_ = changed || falling ? 0 : stillUpdates_ + 1;
}

void MeterBallistics::Rest() {
  reading_.levelDb = reading_.holdDb = kNothing;
  targetDb_ = kNothing;
}

void StartInputMeter() {
  if (!InputMeterEnabled()) return;
  // A peak left over from the last recording's final blocks is not this one's.
  TakeInputPeak();
  Ballistics().Start(Now());
  ShowReading();
  if (MainWindow* window = State().mainWindow) window->meterTimer->start(kMeterPeriodMs);
}

void StopInputMeter() {
  if (MainWindow* window = State().mainWindow) window->meterTimer->stop();
  Ballistics().Rest();
  ShowReading();
}

void InputMeterTickAt(double now) {
  MeterBallistics& b = Ballistics();
  b.Update(TakeInputPeak(), now);
  ShowReading();
  MainWindow* window = State().mainWindow;
  // A stopped timer stays stopped, so a tick arriving after StopInputMeter cannot restart it.
  if (!window || !window->meterTimer->isActive()) return;
  const int period = b.AtRest() ? kMeterRestingPeriodMs : kMeterPeriodMs;
  // Restarts only when the period changes, because start() also resets the countdown.
  if (window->meterTimer->interval() != period) window->meterTimer->start(period);
}

void InputMeterTick() { InputMeterTickAt(Now()); }
