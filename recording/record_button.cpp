#include "recording/record_button.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/plain_message_box.h"
#include "library/recordings_list.h"
#include "recording/capture_input.h"
#include "recording/input_meter.h"
#include "recording/input_recovery.h"
#include "recording/recording_parts.h"
#include "recording/recording_session.h"
#include "recording/recording_status.h"
#include "recording/recording_timer.h"
#include "tray/tray_icon.h"
#include "util/program_texts.h"
#include "util/sleep_inhibitor.h"
#include "util/unscramble_text.h"

namespace {

void SetIdleTip() {
  if (State().trayIcon) State().trayIcon->SetTip(UnscrambleText(StoredCaptionText(), KeyText()));
}

// The pause button and the timer's box as a recording starts or ends.
void ShowPauseIdle(MainWindow& window, bool recording) {
  window.按钮5->setText(QString::fromUtf8(kPauseCaption));
  window.按钮5->setEnabled(recording);
  window.分组框3->setTitle(QString::fromUtf8(kTimerBoxTitle));
}

// The button back to idle after a start that did not start.
void ShowIdle(MainWindow& window) {
  AllowSleep();
  window.按钮1->setText(QString::fromUtf8(kRecordCaptionIdle));
  window.按钮1->setIcon(IdlePicture());
  window.按钮1->setIconSize(QSize(72, 72));
  window.SetTimerPeriod(0);
  StopInputMeter();
}

void Start(MainWindow& window) {
  AppState& s = State();
  if (s.InputDevice == -1 && !ReopenInput()) {
    ShowPlainMessage("未找到录音设备，无法录音！");
    return;
  }
  window.按钮1->setText(QString::fromUtf8(kRecordCaptionRecording));
  s.ElapsedHours = s.ElapsedMinutes = s.ElapsedSeconds = 0;
  StartRecordingClock();
  window.SetTimerPeriod(1000);
  StartInputMeter();
  const int rate = window.cmbRate->currentText().toInt();
  // A device that went away while idle: the chosen one again, or the
  // server's default input in its place.
  if (!StartRecording(rate) && !(ReopenInput() && StartRecording(rate))) {
    EndRecordingInputWatch();
    ShowIdle(window);
    SetIdleTip();
    ShowPlainMessage("无法启动录音设备，录音未开始！");
    return;
  }
  window.按钮1->setIcon(RecordingPicture());
  window.按钮1->setIconSize(QSize(64, 64));
  ShowPauseIdle(window, true);
  KeepAwake(window);
}

void Stop(MainWindow& window, const std::string& name) {
  AppState& s = State();
  SetIdleTip();
  window.按钮1->setText(QString::fromUtf8(kRecordCaptionIdle));
  EndCapture();
  // Parts finished earlier go into their files first, so their rows come first.
  const int parts = FinishRecordingParts();
  SealRecording();
  StopInputMeter();
  EndRecordingInputWatch();
  AllowSleep();
  ShowPauseIdle(window, false);
  window.SetTimerPeriod(0);
  window.按钮1->setIcon(IdlePicture());
  window.按钮1->setIconSize(QSize(72, 72));
  const std::string path = s.StorageFolder + (parts > 0 ? NameBesideParts(name) : name);
  if (!WriteRecordingFile(path)) {
    // The image stays in memory for Play and Save As, and the mirror file on disk.
    ShowPlainMessage("录音文件保存失败：" + path);
    return;
  }
  // The timer counts the whole recording; a recording in parts gives each
  // part its own length.
  const std::string length = parts > 0 ? PartLengthText((s.RecordBuffer.RecordUsed() - kWaveHeaderBytes) / 4,
                                                        s.WaveHeader.sampleRate)
                                       : window.透明标签10->text().toStdString();
  AppendRecordingRow(path, length);
}

}  // namespace

void KeepAwake(MainWindow& window) {
  if (State().sleepInhibitor) State().sleepInhibitor->Take(QString::fromUtf8("正在录音"), window.winId());
}

void AllowSleep() {
  if (State().sleepInhibitor) State().sleepInhibitor->Release();
}

std::string RecordingFileName(const QDateTime& moment) {
  const QDate d = moment.date();
  const QTime t = moment.time();
  return std::to_string(d.year()) + "-" + std::to_string(d.month()) + "-" + std::to_string(d.day()) + "-" +
         std::to_string(t.hour()) + "-" + std::to_string(t.minute()) + "-" + std::to_string(t.second()) + ".wav";
}

void RecordButtonClicked() {
  MainWindow* window = State().mainWindow;
  if (!window) return;
  const std::string name = RecordingFileName(QDateTime::currentDateTime());
  if (State().RecordMixer == 0) {
    Start(*window);
  } else {
    Stop(*window, name);
  }
}

void InstallRecordingFullHandler() {
  // Capture thread: only posts; the stop runs on the window thread.
  SetRecordingFullHandler([] {
    QMetaObject::invokeMethod(
        qApp,
        [] {
          if (State().RecordMixer == 0 || !State().mainWindow) return;
          RecordButtonClicked();
          // Said where nobody has to answer it: the user may be away.
          TellAboutRecording(kTextOutOfMemoryStopped);
        },
        Qt::QueuedConnection);
  });
}
