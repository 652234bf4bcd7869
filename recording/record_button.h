#pragma once
// The big record/stop button: a two-state machine keyed on RecordMixer.
// Window thread.
#include <QDateTime>
#include <string>

void RecordButtonClicked();

class MainWindow;
// While a recording runs (and is not paused) the machine must not go to sleep.
void KeepAwake(MainWindow& window);
void AllowSleep();

// The name of a finished recording: the local date and time of the stop
// press as year-month-day-hour-minute-second, no leading zeros, ".wav".
std::string RecordingFileName(const QDateTime& moment);

// Wires the capture side's "image is full" notice (no memory left) to an
// automatic stop, told in the status bar.
void InstallRecordingFullHandler();
inline constexpr const char* kTextOutOfMemoryStopped = "内存不足，录音已自动停止并保存。";
