#pragma once
// TempRecording: the crash-safe mirror of the recording image, "temp.wav" in
// the program folder. While a recording runs it holds the header with sizes 0
// followed by every byte appended to the image, in order, so a crash leaves a
// usable file behind; after a stop it is the complete WAV file of that
// recording.
//
// Neither the capture thread nor the window thread ever waits for the disk
// during a recording: a writer thread of the file's own copies what the image
// gains into the file and calls fdatasync about twice a second. The image
// itself is the writer's queue, so a disk that stalls for any length of time
// costs no audio: the file only falls behind and catches up when the disk
// answers again. A write that fails (a full disk) is tried again later; the
// file then holds an unbroken beginning of the recording.
//
// A recording that runs past the size limit continues in a new part of the
// image. The file goes on with the new part's samples (not its header), so
// it holds one unbroken recording from the first part not yet in a final
// file; once that part is safely in its file, Rebase makes the file begin at
// the next part (written beside it and renamed over it, so a crash at any
// moment leaves one of the two whole).
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "recording/wave_image.h"

class TempRecordingFile {
 public:
  TempRecordingFile() = default;
  ~TempRecordingFile();
  TempRecordingFile(const TempRecordingFile&) = delete;
  TempRecordingFile& operator=(const TempRecordingFile&) = delete;

  // Creates (or truncates) the file at path, opens it for reading and writing
  // and starts the writer, which mirrors `source` from its first byte on.
  // Returns false when the file could not be opened. Window thread.
  bool Open(const std::string& path, const RecordImage& source);
  // Any thread, never blocks: the image has grown.
  void Wake() noexcept;
  // Window thread: the file is to begin at `part` from now on (the parts
  // before it are in final files). Carried out by the writer; never waits.
  void Rebase(std::shared_ptr<const RecordImage::Part> part);
  // Window thread, capture stopped: the writer writes what the image holds
  // beyond the file and, with `sync` (a finished recording), fills in the
  // header's sizes for what the file holds and syncs; then the file is closed.
  void Close(bool sync);

  bool IsOpen() const { return fd_ >= 0; }
  // Set by Open and kept by Close: a file from an earlier recording of this
  // run exists. Cleared by Forget.
  bool Mark() const { return mark_; }
  void Forget() { mark_ = false; }

  // Bytes of the image's current part in the file so far (0 while the
  // writer is still at an earlier part). Any thread.
  std::uint64_t Written() const;
  // The file holds everything the image holds. Any thread.
  bool CaughtUp() const;
  // Completed fdatasync calls of the writer since Open; for tests.
  std::uint64_t SyncCount() const { return syncs_.load(std::memory_order_acquire); }
  // The most time between the writer's syncs while new bytes arrive. Set before Open.
  void SetFlushIntervalForTesting(int milliseconds) { intervalMs_ = milliseconds; }

 private:
  void WriterLoop(std::string folder);
  bool WriteAt(int fd, const std::uint8_t* p, std::size_t n, off_t offset);
  bool CopyAll(std::uint8_t* piece);          // writer: the image's new bytes into the file
  bool Move(const std::shared_ptr<const RecordImage::Part>& to, std::uint8_t* piece, const std::string& folder);
  void WriteSizes(std::uint8_t* piece);       // writer: the header's sizes for what the file holds

  int fd_ = -1;
  bool mark_ = false;
  int intervalMs_ = 500;  // two looks a second keep the "at least once a second" promise
  std::string path_;
  const RecordImage* source_ = nullptr;
  // The writer's place: the part the file begins with, the part it copies
  // from, how far, and the file's length.
  std::shared_ptr<const RecordImage::Part> fileStart_;
  std::shared_ptr<const RecordImage::Part> part_;
  std::int64_t partOffset_ = 0;
  std::uint64_t fileLength_ = 0;
  std::atomic<const RecordImage::Part*> shownPart_{nullptr};  // for Written(): part_ and partOffset_ as published
  std::atomic<std::int64_t> shownOffset_{0};
  std::mutex rebaseMutex_;
  std::shared_ptr<const RecordImage::Part> rebaseTo_;  // under rebaseMutex_
  std::atomic<std::uint64_t> syncs_{0};
  std::counting_semaphore<> wake_{0};
  std::atomic<bool> stop_{false};
  bool finalSync_ = false;  // set before stop_
  std::thread writer_;
};

// The path TempRecording gets: ProgramFolder() + "/temp.wav".
std::string TempRecordingPathNow();

// Window thread, capture stopped. These work on the program-wide state:
// State().TempRecording, TempRecordingPath, TempRecordingCreatedPath, and
// mirror State().RecordBuffer.
//
// Computes the path afresh, closes and deletes the file of an earlier
// recording of this run, remembers the path, then creates an empty file there
// (replacing any file of that name), opens it for reading and writing and
// starts mirroring the image into it.
void CreateTempRecording();
// Any thread, never blocks: the image has grown; the mirror catches up.
void MirrorTempRecording() noexcept;
// Brings the file up to the image (sizes included), makes sure it has reached
// the disk and closes it. The mark stays, so the next recording replaces the file.
void CloseTempRecording();
// Undo after a failed start: closes the file and deletes it under the path it
// was created with.
void DiscardTempRecording();
