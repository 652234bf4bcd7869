/*
 * Builds the fixed-size form in code: a three-page FormTabWidget, a status bar below it and the
 * list's context menu. Only then does it hand the window to BindFormHandlers, whose connections
 * use these controls. Place stores each control's form rectangle in a property, and FormTabWidget
 * applies those rectangles again in page coordinates whenever it is shown or resized. Mouse events
 * that the toolkit gives no signal for, on the status bar and the list's viewport, are caught in
 * eventFilter and turned into the window's own signals. closeEvent holds back a close during
 * start-up and refuses it while a recording runs.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "app/form_bindings.h"
#include "app/plain_message_box.h"

namespace {

// The property name that Place writes and PlaceFormChildren reads; both must use the same one.
const char* kFormRect = "formRect";

// Places a control as the form gives it, relative to its tab control.
template <typename W>
W* Place(W* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setProperty(kFormRect, QRect(x, y, w, h));
  // Until the tab control places its pages this geometry is taken as page coordinates;
  // PlaceFormChildren corrects it later.
  widget->setGeometry(x, y, w, h);
  return widget;
}

// Report-view grid lines, which the toolkit's tree view does not draw.
class GridLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The default item painting comes first, and the bottom and right edges are drawn over it.
    // save and restore keep the grey pen from reaching later painting.
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(QColor(0xd0, 0xd0, 0xd0));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
  }
};

}  // namespace

// The pictures live in the core library's resources, which a static link
// only keeps when something names them.
static void InitResources() {
  // A function-local static with an initializer runs Q_INIT_RESOURCE once, however many times this
  // is called.
  static const bool once = [] {
    Q_INIT_RESOURCE(resources);
    return true;
  }();
  (void)once;
}

QIcon IdlePicture() { return QIcon(":/idle_picture.svg"); }
QIcon RecordingPicture() { return QIcon(":/recording_picture.svg"); }

void DropDownList::showPopup() {
  // The flag is set before the list opens, so hidePopup can tell a real close from one made while
  // the list was never shown.
  listOpen_ = true;
  QComboBox::showPopup();
}

void DropDownList::hidePopup() {
  QComboBox::hidePopup();
  // Base first: the queued signal is delivered after the toolkit has applied the clicked item.
  if (!listOpen_) return;
  listOpen_ = false;
  QMetaObject::invokeMethod(this, &DropDownList::listClosed, Qt::QueuedConnection);
}

void FormTabWidget::PlaceFormChildren() {
  for (int i = 0; i < count(); ++i) {
    QWidget* page = widget(i);
    // The page's origin within the tab control, which depends on the tab bar. Translating by minus
    // this turns a form rectangle into page coordinates: with a page at (2, 25), 按钮1's (115, 148)
    // becomes (113, 123).
    const QPoint offset = page->mapTo(this, QPoint(0, 0));
    for (QObject* child : page->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (!w) continue;
      const QVariant rect = w->property(kFormRect);
      // Only direct children carrying the property move; controls set up inside a group box, such
      // as 透明标签10, keep their geometry.
      if (rect.isValid()) w->setGeometry(rect.toRect().translated(-offset));
    }
  }
}

void FormTabWidget::showEvent(QShowEvent* event) {
  QTabWidget::showEvent(event);
  // Page offsets are only final after the base class has handled the show or resize, so the
  // placing comes after it.
  PlaceFormChildren();
}

void FormTabWidget::resizeEvent(QResizeEvent* event) {
  QTabWidget::resizeEvent(event);
  PlaceFormChildren();
}

MainWindow::MainWindow() : QWidget(nullptr) {
  InitResources();
  setObjectName("MainWindow");
  setWindowTitle("Tavrinv1.0");
  setWindowIcon(QIcon(":/window_icon.svg"));
  // Fixed border, system menu and minimize button; no maximize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  move(50, 50);

  QFont font = QApplication::font();
  // The application font's own family comes last, so a system without any of the named families
  // still has a font to use.
  font.setFamilies({"微软雅黑", "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", font.family()});
  setFont(font);

  高级选择夹1 = new FormTabWidget(this);
  高级选择夹1->setObjectName(QString::fromUtf8("高级选择夹1"));
  高级选择夹1->setGeometry(0, 0, 432, 250);
  auto* recordTab = new QWidget;
  auto* listTab = new QWidget;
  auto* settingsTab = new QWidget;
  高级选择夹1->addTab(recordTab, QString::fromUtf8("录音"));
  高级选择夹1->addTab(listTab, QString::fromUtf8("列表"));
  高级选择夹1->addTab(settingsTab, QString::fromUtf8("设置"));

  // The status bar docks at the window's bottom edge, under the tab control.
  状态条1 = new QStatusBar(this);
  状态条1->setObjectName(QString::fromUtf8("状态条1"));
  状态条1->setSizeGripEnabled(false);
  // The tab control takes y 0 to 249 and the status bar y 250 to 269, together kClientHeight.
  状态条1->setGeometry(0, 250, 432, 20);
  statusText = new QLabel(QString::fromUtf8("Tavrin 录音机"), 状态条1);
  状态条1->addWidget(statusText, 1);
  // The label covers most of the bar and gets the double click itself, so both are filtered.
  状态条1->installEventFilter(this);
  statusText->installEventFilter(this);

  右键管理 = new QMenu(QString::fromUtf8("右键管理"), this);
  menuPlayFile = 右键管理->addAction(QString::fromUtf8("播放文件"));
  右键管理->addSeparator();
  menuLocateFile = 右键管理->addAction(QString::fromUtf8("文件定位"));
  右键管理->addSeparator();
  menuDeleteRecording = 右键管理->addAction(QString::fromUtf8("删除录音"));
  右键管理->addSeparator();
  menuRefreshList = 右键管理->addAction(QString::fromUtf8("刷新列表"));

  BuildRecordTab(recordTab);
  BuildListTab(listTab);
  BuildSettingsTab(settingsTab);
  高级选择夹1->setCurrentIndex(0);
  // Must stay last: the bindings dereference the controls built above.
  BindFormHandlers(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildRecordTab(QWidget* page) {
  记录时间 = new QTimer(page);
  记录时间->setObjectName(QString::fromUtf8("记录时间"));
  记录时间->setTimerType(Qt::PreciseTimer);

  // The caption is part of the program state: closeEvent compares it with kRecordCaptionRecording
  // to know whether a recording runs.
  按钮1 = Place(new QPushButton(QString::fromUtf8(kRecordCaptionIdle), page), "按钮1", 115, 148, 230, 74);
  按钮1->setIcon(IdlePicture());
  按钮1->setIconSize(QSize(72, 72));
  按钮2 = Place(new QPushButton(QString::fromUtf8("播放"), page), "按钮2", 360, 150, 72, 30);
  按钮3 = Place(new QPushButton(QString::fromUtf8("保存"), page), "按钮3", 361, 182, 72, 30);
  // Above "播放", in space the form leaves free.
  按钮5 = Place(new QPushButton(QString::fromUtf8(kPauseCaption), page), "按钮5", 360, 118, 72, 30);
  // Disabled at start, which also keeps the pause shortcuts inactive.
  按钮5->setEnabled(false);
  按钮5->setToolTip(QString::fromUtf8("暂停录音 / 继续录音（Ctrl+P）"));
  分组框3 = Place(new QGroupBox(QString::fromUtf8("录音计时"), page), "分组框3", 112, 48, 233, 94);
  // A child of the group box placed in the box's coordinates, not through Place.
  透明标签10 = new QLabel("00:00:00", 分组框3);
  透明标签10->setObjectName(QString::fromUtf8("透明标签10"));
  透明标签10->setGeometry(40, 31, 143, 40);
  QFont big = font();
  big.setBold(true);
  big.setPixelSize(29);
  透明标签10->setFont(big);
  透明标签10->setAttribute(Qt::WA_TranslucentBackground);

  // In the free space under the time, inside the group box.
  inputLevelMeter = new LevelMeter(分组框3);
  inputLevelMeter->setObjectName(QStringLiteral("inputLevelMeter"));
  // 201 x 10 is the meter's size hint, below the time label, which ends at y 71.
  inputLevelMeter->setGeometry(16, 75, 201, 10);
  meterTimer = new QTimer(page);
  meterTimer->setObjectName(QStringLiteral("meterTimer"));
  meterTimer->setTimerType(Qt::CoarseTimer);  // at rest it shares the device watch's wake-ups
}

void MainWindow::BuildListTab(QWidget* page) {
  超级列表框1 = Place(new QTreeWidget(page), "超级列表框1", 4, 28, 419, 209);
  auto* list = 超级列表框1;
  list->setColumnCount(5);
  list->setHeaderLabels({QString::fromUtf8(" 序"), QString::fromUtf8("创建时间"), QString::fromUtf8("录音总长"),
                         QString::fromUtf8("文件大小"), QString::fromUtf8("路径")});
  const int widths[5] = {50, 150, 100, 90, 0};
  const Qt::Alignment align[5] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignLeft};
  for (int c = 0; c < 5; ++c) {
    list->setColumnWidth(c, widths[c]);
    list->headerItem()->setTextAlignment(c, align[c] | Qt::AlignVCenter);
  }
  // The path column has width 0 and stays hidden; it is not shown to the user.
  list->setColumnHidden(4, true);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Rows stay in the order they are inserted, even though the header takes clicks.
  list->setSortingEnabled(false);
  list->header()->setSectionsClickable(true);
  list->header()->setStretchLastSection(false);
  list->setItemDelegate(new GridLineDelegate(list));
  // The selection stays visible when the list loses the focus.
  QPalette palette = list->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  list->setPalette(palette);
  // Mouse events over rows go to the viewport, not to the tree itself, so the filter sits there.
  list->viewport()->installEventFilter(this);
}

void MainWindow::BuildSettingsTab(QWidget* page) {
  透明标签1 = Place(new QLabel(QString::fromUtf8("选择录音设备"), page), "透明标签1", 50, 39, 120, 24);
  cmbInput = Place(new DropDownList(page), "cmbInput", 50, 70, 312, 20);
  cmbInput->setEditable(false);
  透明标签2 = Place(new QLabel(QString::fromUtf8("录音品质设置"), page), "透明标签2", 50, 94, 120, 24);
  透明标签3 = Place(new QLabel(QString::fromUtf8("音量大小设置"), page), "透明标签3", 166, 94, 120, 24);
  cmbRate = Place(new DropDownList(page), "cmbRate", 51, 124, 96, 20);
  cmbRate->setEditable(false);
  cmbRate->addItems({"96000", "48000", "44100", "32000", "22050"});
  // Index 1 is "48000".
  cmbRate->setCurrentIndex(1);
  sldInputLevel = Place(new QSlider(Qt::Horizontal, page), "sldInputLevel", 164, 125, 198, 16);
  sldInputLevel->setRange(0, 100);
  sldInputLevel->setValue(100);
  sldInputLevel->setPageStep(5);
  sldInputLevel->setSingleStep(1);
  sldInputLevel->setTickPosition(QSlider::TicksBelow);
  sldInputLevel->setTickInterval(10);
  透明标签4 = Place(new QLabel(QString::fromUtf8("文件存储设置"), page), "透明标签4", 50, 155, 120, 24);
  编辑框1 = Place(new QLineEdit(page), "编辑框1", 50, 182, 280, 24);
  按钮4 = Place(new QPushButton(QString::fromUtf8("选"), page), "按钮4", 330, 182, 32, 24);
}

void MainWindow::SetTimerPeriod(int milliseconds) {
  if (milliseconds <= 0) {
    记录时间->stop();
  } else {
    // QTimer::start also restarts a running timer with the new period.
    记录时间->start(milliseconds);
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == 状态条1 || watched == statusText) && event->type() == QEvent::MouseButtonDblClick) {
    emit statusBarDoubleClicked();
    // Returning true consumes the double click.
    return true;
  }
  if (watched == 超级列表框1->viewport()) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
      // As in any report list, the row under the cursor becomes the selected one.
      if (QTreeWidgetItem* item = 超级列表框1->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
        超级列表框1->setCurrentItem(item);
      // The menu is requested even over empty space, where the selection stays as it was;
      // consuming the press keeps the tree from handling it.
      emit listMenuRequested();
      return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // Any left double click in the viewport emits, also one below the last row.
      emit listRowDoubleClicked();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::SetStartupRunning(bool running) {
  startupRunning_ = running;
  if (!running && closePending_) {
    // The flag is cleared before close() so the pending close runs only once.
    closePending_ = false;
    close();
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (startupRunning_) {
    event->ignore();
    closePending_ = true;
    return;
  }
  // The caption set while recording is the test for whether a recording runs.
  if (按钮1->text() == QString::fromUtf8(kRecordCaptionRecording)) {
    event->ignore();
    ShowPlainMessage("请先停止录音，再进行关闭！");
    return;
  }
  event->accept();
  // aboutToBeDestroyed is emitted only for the first accepted close, even if close is accepted
  // again later.
  if (!destroyed_) {
    destroyed_ = true;
    emit aboutToBeDestroyed();
  }
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The default canHideToTray answers false, so the window only hides once a notification icon is
  // shown; otherwise minimizing just minimizes.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && canHideToTray()) {
    hide();
  }
}
