#pragma once
// What the status bar says about a running recording (a lost device, a
// part saved). The usual text comes back when the recording ends. Window thread.
#include <string>

// Shows `text` in the status bar.
void TellAboutRecording(const std::string& text);
// The status bar's usual text again, if anything was told.
void EndRecordingNews();
