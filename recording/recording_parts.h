#pragma once
// A recording that runs past the size limit never stops by itself: the image
// seals the part that reached the limit and goes on in a new one (the capture
// device never stops). Each finished part becomes a recording of its own in
// the storage folder, named after the moment it was finished, with its own
// row and length in the list; the status bar says so.
//
// Crash safety across the switch, in this order:
//  1. the capture thread seals the part in memory and goes on in the next
//     one; the mirror file keeps going too, with the new part's samples
//     after the old part's, so it holds one unbroken recording;
//  2. a thread of its own writes the finished part's file beside its final
//     name, syncs it and renames it into place;
//  3. only then the mirror file is moved on to begin at the next part
//     (written beside it, synced, renamed over it) and the finished part's
//     memory is released.
// A crash at any moment leaves every sample either in a finished file or in
// the mirror file that the next start offers to save (between 2 and 3 the
// mirror still holds the finished part as well).
//
// A part whose file cannot be written (a full disk) stays in memory and in
// the mirror file; "保存" saves it elsewhere, and the stop tries again.
//
// Window thread unless noted.
#include <cstdint>
#include <string>

// Any thread, never blocks: the image has sealed a part. The window thread
// takes it up.
void NotePartSealed();

// At the start of a recording.
void BeginRecordingParts();

// Takes the sealed parts from the image and has their files written.
void HandleSealedParts();

// At the stop, the capture device stopped: waits until every finished part
// is in its file, adds their rows, tries again those that failed (and says
// so when one still cannot be written), and lets the mirror file begin at
// the oldest part not in a file. Returns the parts this recording finished.
int FinishRecordingParts();

// Parts finished in this recording so far.
int FinishedParts();

// `name` for the recording's last part, unless one of its earlier parts took
// it in the same second: then "name (2).wav" and so on.
std::string NameBesideParts(const std::string& name);

// "hh:mm:ss" of `frames` at `rate`, as the list shows a length.
std::string PartLengthText(std::int64_t frames, std::uint32_t rate);

// "保存" during a recording while a finished part could not be written:
// writes that part to `path` (it then counts as saved). False when there is
// no such part; `ok` tells whether the file was written.
bool SaveUnsavedPartAs(const std::string& path, bool& ok);

// The status-bar texts (the path follows the first, the second and the third).
inline constexpr const char* kTextPartSaved = "已达到单个文件的最大长度，已保存：";
inline constexpr const char* kTextPartSavedTail = "，继续录音";
inline constexpr const char* kTextPartFailed = "已达到单个文件的最大长度，但无法保存：";
inline constexpr const char* kTextPartFailedTail = "，录音继续；可用“保存”另存这一段";
inline constexpr const char* kTextPartSavedAs = "这一段已另存为：";
