/*
 * Puts recording news in the status bar and, when the recording ends, brings back the usual text
 * only if some news replaced it.
 */
#include "recording/recording_status.h"

#include <QLabel>

#include "app/app_state.h"
#include "app/main_window.h"
#include "util/program_texts.h"
#include "util/unscramble_text.h"

namespace {
bool& Told() {
  static bool told = false;
  return told;
}
}  // namespace

void TellAboutRecording(const std::string& text) {
  MainWindow* window = State().mainWindow;
  // With no window nothing is shown and Told stays false, so EndRecordingNews then leaves the
  // status bar alone.
  if (!window) return;
  window->statusText->setText(QString::fromStdString(text));
  Told() = true;
}

void EndRecordingNews() {
  if (!Told()) return;
  Told() = false;
  if (MainWindow* window = State().mainWindow)
    window->statusText->setText(QString::fromStdString(UnscrambleText(StoredStatusText(), KeyText())));
}
