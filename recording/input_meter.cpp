#include "recording/input_meter.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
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
}

void MeterBallistics::Update(std::optional<float> peak, double now) {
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
  Ballistics().Update(TakeInputPeak(), now);
  ShowReading();
}

void InputMeterTick() { InputMeterTickAt(Now()); }
