#pragma once
// Starting and stopping a recording, and writing the recording image to a file.
// Window thread.
#include <string>

// Prepares the image and WaveHeader for `rate`, makes RecordMixer over
// InputStream, creates TempRecording with the header (sizes 0) and starts the
// capture device. Returns true when the device started. Otherwise nothing of
// the attempt is left: RecordMixer 0, no image, and TempRecording (when it was
// made) closed and deleted.
bool StartRecording(int rate);

// Stops the capture device, frees RecordMixer, fills the sizes in WaveHeader,
// TempRecording and the image, closes TempRecording and opens PlaybackStream
// on the image inside OutputMixer: EndCapture, then SealRecording. A
// recording that went on in parts has its earlier parts written between the
// two (recording_parts.h).
void StopRecording();
// Window thread, during a recording: the capture device stops, what it
// captured before the press still goes into the recording, and nothing is
// appended while paused.
void PauseRecording();
// Window thread, paused: the recording's clock goes on from where the
// recording got to (the pause leaves no silence) and the capture device
// starts again. False when it could not start; the device watch then finds
// it another way (input_recovery.h).
bool ResumeRecording();

// The capture device stopped with everything it captured in the image (and
// silence for the time no device delivered); RecordMixer freed; the sizes in
// WaveHeader and the image.
void EndCapture();
// TempRecording brought up to the image, sized and closed; PlaybackStream
// opened on the image inside OutputMixer.
void SealRecording();

// Writes the image to `path`, replacing any file there: while a recording runs
// a consistent snapshot (header with sizes 0 and the samples up to that
// moment), otherwise exactly the first RecordUsed bytes. With no image the
// file is created empty. True only when the file was created, every byte
// written and the file closed without error.
bool WriteRecordingFile(const std::string& path);
