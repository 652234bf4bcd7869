/*
 * Draws a level meter from the values SetReading stores. Each reading is turned into pixel
 * positions, and the widget repaints only when these differ from the ones last drawn, so a steady
 * level costs no painting. The same reading, rounded to whole dB, sends a value-change event to
 * screen readers only when the rounded number changes. An accessibility factory, installed on the
 * first meter built, presents each meter as a progress bar with a value interface read from the
 * widget's getters. paintEvent draws everything from shown_.
 */
#include "app/level_meter.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

// The one colour the palette has no role for: a lit clip mark, a red that
// stands out from light and dark bases alike.
const QColor kClipColour(0xe0, 0x1b, 0x24);

// INT_MIN stands for "below the floor"; levels above 0 dB count as 0. For example -6.4 gives -6,
// -59.6 gives -60, -60.2 gives INT_MIN, and +3 gives 0.
int RoundedDb(float db) { return db < LevelMeter::kFloorDb ? INT_MIN : static_cast<int>(std::lround(std::min(db, 0.0f))); }

class LevelMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit LevelMeterAccessible(LevelMeter* meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Meter()->ValueText();
    // The description names the clip only while the clip mark is lit; otherwise the widget's own
    // description is kept.
    if (t == QAccessible::Description && Meter()->Clipped()) return QString::fromUtf8("已削波");
    return QAccessibleWidget::text(t);
  }
  // Screen readers reach currentValue and the range below through this cast.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  QVariant currentValue() const override {
    // An empty meter reports the floor, -60, so the value never leaves the -60 to 0 range given
    // below.
    const int db = RoundedDb(Meter()->LevelDb());
    return db == INT_MIN ? static_cast<int>(LevelMeter::kFloorDb) : db;
  }
  void setCurrentValue(const QVariant&) override {}  // it only shows
  QVariant maximumValue() const override { return 0; }
  QVariant minimumValue() const override { return static_cast<int>(LevelMeter::kFloorDb); }
  QVariant minimumStepSize() const override { return 1; }

 private:
  LevelMeter* Meter() const { return static_cast<LevelMeter*>(widget()); }
};

// Any other class gets nullptr, which leaves it to the toolkit's other factories.
QAccessibleInterface* MeterAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("LevelMeter") && object && object->isWidgetType())
    return new LevelMeterAccessible(static_cast<LevelMeter*>(object));
  return nullptr;
}

}  // namespace

// Both levels start at minus infinity and announcedDb_ at INT_MIN, the same as RoundedDb's empty
// value, so a first empty reading announces nothing.
LevelMeter::LevelMeter(QWidget* parent)
    : QWidget(parent),
      levelDb_(-std::numeric_limits<float>::infinity()),
      holdDb_(-std::numeric_limits<float>::infinity()),
      announcedDb_(INT_MIN) {
  // The static initializer runs the installation on the first construction only; later meters use
  // the same factory.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(MeterAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  setAccessibleName(QString::fromUtf8(kLevelMeterName));
  // Every pixel is painted: nothing beneath needs repainting when it moves.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

// With the hint's 201 x 10 this is x 1 to 186 and y 1 to 8: 201 minus the two frame pixels, the
// separator and the 12-pixel clip cell leaves 186.
QRect LevelMeter::Track() const {
  // Inside the 1-pixel frame, left of the separator and the clip cell.
  return QRect(1, 1, width() - 2 - 1 - kClipCellWidth, height() - 2);
}

int LevelMeter::XForDb(float db) const {
  const QRect track = Track();
  const float share = (std::min(db, 0.0f) - kFloorDb) / -kFloorDb;
  return track.left() + static_cast<int>(std::lround(share * static_cast<float>(track.width())));
}

LevelMeter::Pixels LevelMeter::PixelsFor(float levelDb, float holdDb, bool clipped) const {
  // -1 marks an absent bar or hold mark; paintEvent tests for it.
  return {levelDb < kFloorDb ? -1 : XForDb(levelDb), holdDb < kFloorDb ? -1 : XForDb(holdDb), clipped};
}

void LevelMeter::SetReading(float levelDb, float holdDb, bool clipped) {
  // The values are stored even when no pixel changes, so ValueText and the accessible value always
  // follow the latest reading.
  levelDb_ = levelDb;
  holdDb_ = holdDb;
  clipped_ = clipped;
  const Pixels now = PixelsFor(levelDb, holdDb, clipped);
  if (!(now == shown_)) {
    shown_ = now;
    update();
  }
  const int db = RoundedDb(levelDb);
  if (db != announcedDb_) {
    announcedDb_ = db;
    // announcedDb_ moves on even with no screen reader active; only the event itself is skipped.
    if (QAccessible::isActive()) {
      QAccessibleValueChangeEvent event(this, db == INT_MIN ? static_cast<int>(kFloorDb) : db);
      QAccessible::updateAccessibility(&event);
    }
  }
}

QString LevelMeter::ValueText() const {
  const int db = RoundedDb(levelDb_);
  if (db == INT_MIN) return QString::fromUtf8("低于 -60 dB");
  return QString::number(db) + " dB";
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QRect all = rect();
  const QRect track = Track();
  // track.right() + 2 steps over the one separator column; at width 201 the cell covers x 188 to
  // 199, leaving x 200 for the frame.
  const QRect clipCell(track.right() + 2, 1, kClipCellWidth, height() - 2);

  // The whole widget is filled first, because the opaque-paint attribute promises every pixel; the
  // track and cell are painted over it, so the Mid colour stays only in the frame and the
  // separator.
  p.fillRect(all, pal.color(QPalette::Mid));  // frame and separator
  p.fillRect(track, pal.color(QPalette::Base));
  p.fillRect(clipCell, clipped_ ? kClipColour : pal.color(QPalette::Base));

  // A short mark every 10 dB at the track's edges.
  const QColor tick = pal.color(QPalette::Mid);
  // Marks at -50 to -10 dB; -60 and 0 fall on the track's ends and get none. At 186 pixels, -50 dB
  // lands at x 32.
  for (int db = -50; db <= -10; db += 10) {
    const int x = XForDb(static_cast<float>(db));
    p.fillRect(x, track.top(), 1, 2, tick);
    p.fillRect(x, track.bottom() - 1, 1, 2, tick);
  }
  // A level of exactly -60 dB ends at track.left() and draws no bar.
  if (shown_.barEnd > track.left())
    p.fillRect(QRect(track.left(), track.top(), shown_.barEnd - track.left(), track.height()),
               pal.color(QPalette::Highlight));
  if (shown_.holdAt >= 0) {
    // The 2-pixel mark ends at holdAt and is clamped into the track: at 0 dB, holdAt 187 gives x
    // 185, and at -60 dB it starts at x 1.
    const int x = std::clamp(shown_.holdAt - 2, track.left(), track.right() - 1);
    p.fillRect(QRect(x, track.top(), 2, track.height()), pal.color(QPalette::Text));
  }
}
