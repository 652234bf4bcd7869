#pragma once
// The live input meter of the record tab, on the window thread: while a
// recording runs, about 25 times a second it takes the peak the capture
// thread handed over and shows it. While its picture stands still (a steady
// level, silence) it looks only 5 times a second, on the same wake-ups as the
// device watch: every extra wake-up of the window thread costs more than the
// meter's own work. It never touches the capture device: a meter that moves
// means the recording hears something.
#include <optional>

// What the meter shows, in dBFS; minus infinity for nothing.
struct MeterReading {
  float levelDb;
  float holdDb;
  bool clipped;
};

// How the bar and its peak-hold mark move. The bar rises at once to a
// block's peak and falls back at a steady rate, so it neither flickers
// between blocks nor stays up after the sound has gone; when no block has
// come for a while (a lost device, the server gone) it falls to empty. The
// hold mark keeps the highest level for about 1.5 s, then falls back to the
// bar. The clip mark stays until the next Start. Times are in seconds.
class MeterBallistics {
 public:
  static constexpr float kFloorDb = -60.0f;            // below this the bar is empty
  static constexpr float kReleaseDbPerSecond = 30.0f;  // the bar's and the hold mark's fall
  static constexpr double kHoldSeconds = 1.5;
  // No block for this long: the input delivers nothing. A block comes every
  // 0.1 s; the capture thread may be woken more than 0.1 s late.
  static constexpr double kQuietSeconds = 0.3;
  // Smaller changes than this do not show (a pixel is about 0.3 dB).
  static constexpr float kVisibleDb = 0.1f;
  static constexpr int kStillUpdatesToRest = 3;

  MeterBallistics();
  // A recording starts: empty, the clip mark off.
  void Start(double now);
  // One repaint: `peak` is the highest block peak captured since the last
  // one, or none when no block came.
  void Update(std::optional<float> peak, double now);
  // The recording stopped: bar and hold mark empty; the clip mark stays.
  void Rest();
  const MeterReading& Reading() const { return reading_; }
  // Nothing moves: the last few updates changed nothing that shows, and
  // neither the bar nor the hold mark has yet to fall.
  bool AtRest() const { return stillUpdates_ >= kStillUpdatesToRest; }

 private:
  MeterReading reading_;
  float targetDb_;
  double lastUpdate_ = 0.0;
  double lastBlock_ = 0.0;
  double holdSince_ = 0.0;
  int stillUpdates_ = 0;
};

// The repaint period: about 25 Hz; at rest, the device watch's period.
inline constexpr int kMeterPeriodMs = 40;
inline constexpr int kMeterRestingPeriodMs = 200;

// The record button's hooks. StartInputMeter runs before the capture device
// starts (its first block is already measured); StopInputMeter after the
// stop, and after a start that did not start.
void StartInputMeter();
void StopInputMeter();
// The repaint timer's tick (and the same for a given moment, for tests).
void InputMeterTick();
void InputMeterTickAt(double now);
