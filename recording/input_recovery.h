#pragma once
// A recording outlives its capture device and the sound server. When the
// device is lost (unplugged, failed) or the server goes away or hangs, the
// recording goes on: the server's default input stands in if there is one,
// otherwise silence is recorded; the chosen device is taken back as soon as
// it returns. Time in which no audio could arrive becomes silence of the same
// length, so the recording's length stays the time recorded. The user is told
// in the status bar. Window thread.
#include <string>

// Called about five times a second. During a recording: notices a capture
// device that no longer delivers and puts another in its place (or silence),
// and goes back to the chosen device once it can. Idle: does nothing.
void WatchRecordingInput();

// Idle, before a start whose device could not be started (or when no device
// was there at start-up): releases InputDevice and opens the chosen device
// again, or else the server's default input. True when one was opened; the
// status bar says so when it is a stand-in.
bool ReopenInput();

// At the stop: the status bar gets its usual text again.
void EndRecordingInputWatch();

// The status-bar texts.
inline constexpr const char* kTextInputLostUsing = "录音设备已断开，正在使用：";  // + the stand-in's name
inline constexpr const char* kTextInputLostSilence = "录音设备已断开，正在录制静音，等待设备恢复…";
inline constexpr const char* kTextInputBack = "录音设备已恢复";
inline constexpr const char* kTextServerGone = "声音服务已断开，正在重新连接…";
inline constexpr const char* kTextServerBack = "声音服务已恢复";
