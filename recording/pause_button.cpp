/*
 * Toggles a running recording between paused and resumed, keyed on RecordingPaused; without a
 * window or a recording (RecordMixer 0) it does nothing.
 */
#include "recording/pause_button.h"

#include "app/app_state.h"
#include "app/main_window.h"
#include "recording/record_button.h"
#include "recording/recording_session.h"
#include "recording/recording_timer.h"
#include "tray/tray_icon.h"

void PauseButtonClicked() {
  AppState& s = State();
  MainWindow* window = s.mainWindow;
  if (!window || s.RecordMixer == 0) return;
  if (!s.RecordingPaused) {
    PauseRecording();
    PauseRecordingClock();
    // A period of 0 halts the timer so the shown time holds; resuming sets it back to 1000 ms.
    window->SetTimerPeriod(0);
    RecordingTimerTick();  // the time recorded up to the press, to the second
    window->按钮5->setText(QString::fromUtf8(kResumeCaption));
    window->分组框3->setTitle(QString::fromUtf8(kPausedText));
    // The tray tip joins the paused text with the timer label's time.
    if (s.trayIcon) s.trayIcon->SetTip(std::string(kPausedText) + " " + window->透明标签10->text().toStdString());
    AllowSleep();
  } else {
    ResumeRecordingClock();
    ResumeRecording();
    window->SetTimerPeriod(1000);
    window->按钮5->setText(QString::fromUtf8(kPauseCaption));
    window->分组框3->setTitle(QString::fromUtf8(kTimerBoxTitle));
    if (s.trayIcon) s.trayIcon->SetTip(window->透明标签10->text().toStdString());
    KeepAwake(*window);
  }
}
