#pragma once
// A slim horizontal level meter: a bar on a dBFS scale from -60 to 0 dB, a
// peak-hold mark, and a clip mark at its right end. It only paints what it is
// given; the measuring is done elsewhere. Colours come from the palette, so
// it reads in light and dark themes; only the lit clip mark is its own red.
// Screen readers find it as "输入电平" with the level in dB. Window thread.
#include <QWidget>

class LevelMeter : public QWidget {
  Q_OBJECT
 public:
  static constexpr float kFloorDb = -60.0f;
  static constexpr int kClipCellWidth = 12;

  explicit LevelMeter(QWidget* parent = nullptr);

  // What to show, in dBFS: below the floor (or minus infinity) shows nothing,
  // above 0 dB a full bar. Repaints only when a pixel would change.
  void SetReading(float levelDb, float holdDb, bool clipped);

  float LevelDb() const { return levelDb_; }
  float HoldDb() const { return holdDb_; }
  bool Clipped() const { return clipped_; }
  // The level for screen readers: whole dB ("-6 dB"), or "低于 -60 dB" when
  // empty. While the clip mark is lit, the description says "已削波".
  QString ValueText() const;

  // The bar's area inside the frame, and where a level ends in it.
  QRect Track() const;
  int XForDb(float db) const;

  QSize sizeHint() const override { return {201, 10}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Pixels {
    int barEnd;   // -1: no bar
    int holdAt;   // -1: no mark
    bool clipped;
    bool operator==(const Pixels&) const = default;
  };
  Pixels PixelsFor(float levelDb, float holdDb, bool clipped) const;

  float levelDb_;
  float holdDb_;
  bool clipped_ = false;
  Pixels shown_{-1, -1, false};
  int announcedDb_;
};

// The accessible name.
inline constexpr const char* kLevelMeterName = "输入电平";
