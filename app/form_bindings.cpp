/*
 * Connects every button, timer, combo box, slider, menu action and window signal of MainWindow to
 * a free handler function. The window is the context object of each connection, so all of them end
 * when it is destroyed. The handlers take nothing from the signals and work through the program's
 * shared state; only DeviceChosen is handed a control, the input list. BringWindowToFront passes
 * TrayEventHandler the same left-button-down event a tray click gives, then raises and activates
 * the window.
 */
#include "app/form_bindings.h"

#include <QComboBox>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>

#include "app/main_window.h"
#include "app/window_lifecycle.h"
#include "library/list_actions.h"
#include "library/recordings_list.h"
#include "library/save_as.h"
#include "playback/playback.h"
#include "recording/capture_input.h"
#include "recording/input_level.h"
#include "recording/input_meter.h"
#include "recording/pause_button.h"
#include "recording/record_button.h"
#include "recording/recording_timer.h"
#include "settings/settings_tab.h"
#include "tray/tray_event_handler.h"
#include "tray/tray_icon.h"

void BindFormHandlers(MainWindow& w) {
  MainWindow* const window = &w;
  QObject::connect(w.按钮1, &QPushButton::clicked, window, [] { RecordButtonClicked(); });
  QObject::connect(w.按钮2, &QPushButton::clicked, window, [] { PlayRecording(); });
  QObject::connect(w.按钮3, &QPushButton::clicked, window, [] { SaveRecordingAs(); });
  QObject::connect(w.按钮4, &QPushButton::clicked, window, [] { ChooseStorageFolder(); });
  QObject::connect(w.按钮5, &QPushButton::clicked, window, [] { PauseButtonClicked(); });
  // The keyboard: Ctrl+P, or the keyboard's own Pause key.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::Key_Pause)})
    QObject::connect(new QShortcut(keys, window), &QShortcut::activated, window, [window] {
      if (window->按钮5->isEnabled()) PauseButtonClicked();
    });
  QObject::connect(w.记录时间, &QTimer::timeout, window, [] { RecordingTimerTick(); });
  QObject::connect(w.meterTimer, &QTimer::timeout, window, [] { InputMeterTick(); });
  // QComboBox::activated fires only for a choice the user makes, not for setCurrentIndex, so
  // filling or presetting the list in code never reaches DeviceChosen.
  QObject::connect(w.cmbInput, &QComboBox::activated, window, [window](int) { DeviceChosen(*window->cmbInput); });
  // listClosed arrives queued, after the clicked item is applied, so SaveDefaultDevice stores the
  // new choice and not the old one.
  QObject::connect(w.cmbInput, &DropDownList::listClosed, window, [] { SaveDefaultDevice(); });
  QObject::connect(w.cmbRate, &QComboBox::activated, window, [](int) { SaveDefaultQuality(); });
  // valueChanged also fires for setValue in code, so a level set by the program is applied as
  // well.
  QObject::connect(w.sldInputLevel, &QSlider::valueChanged, window, [](int) { ApplyInputLevel(); });
  QObject::connect(w.menuPlayFile, &QAction::triggered, window, [] { PlayFile(); });
  QObject::connect(w.menuLocateFile, &QAction::triggered, window, [] { LocateFile(); });
  QObject::connect(w.menuDeleteRecording, &QAction::triggered, window, [] { DeleteRecording(); });
  QObject::connect(w.menuRefreshList, &QAction::triggered, window, [] { RefreshRecordingsList(); });
  QObject::connect(window, &MainWindow::statusBarDoubleClicked, window, [] { StatusBarDoubleClicked(); });
  QObject::connect(window, &MainWindow::listMenuRequested, window, [] { ShowListMenu(); });
  QObject::connect(window, &MainWindow::listRowDoubleClicked, window, [] { PlayFile(); });
}

void BringWindowToFront(MainWindow& window) {
  // The tray handler's left-click path is what shows a window hidden to the tray or minimized;
  // raise and activate only follow once it is visible.
  TrayEventHandler(kTrayLeftButtonDown, &window);
  window.raise();
  window.activateWindow();
}
