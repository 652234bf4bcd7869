#pragma once
// The pause button ("暂停" / "继续", also Ctrl+P and the Pause key): a
// recording stops capturing for a while and goes on into the same image and
// file, with nothing between the two stretches. While paused the timer and
// the tray icon's tip hold the time recorded, the timer's box says "已暂停",
// the microphone is closed and the machine may sleep; everything else (the
// close query, Save, Play, the storage folder) behaves as during a recording,
// and the record button still stops it. Window thread.

void PauseButtonClicked();
