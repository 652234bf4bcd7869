#include "recording/temp_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/app_state.h"
#include "recording/wave_image.h"

namespace {
// What the writer copies out of the image at once.
constexpr std::size_t kWriterPiece = 256 * 1024;
}  // namespace

TempRecordingFile::~TempRecordingFile() { Close(false); }


bool TempRecordingFile::Open(const std::string& path, const RecordImage& source) {
  Close(false);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  mark_ = true;
  path_ = path;
  source_ = &source;
  part_ = source.CurrentPart();
  fileStart_ = part_;
  partOffset_ = 0;
  fileLength_ = 0;
  shownPart_ = part_.get();
  shownOffset_ = 0;
  {
    std::lock_guard lock(rebaseMutex_);
    rebaseTo_.reset();
  }
  syncs_.store(0, std::memory_order_relaxed);
  stop_ = false;
  finalSync_ = false;
  while (wake_.try_acquire()) {
  }
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  writer_ = std::thread(&TempRecordingFile::WriterLoop, this, std::move(folder));
  return true;
}

void TempRecordingFile::Wake() noexcept { wake_.release(); }

void TempRecordingFile::Rebase(std::shared_ptr<const RecordImage::Part> part) {
  {
    std::lock_guard lock(rebaseMutex_);
    rebaseTo_ = std::move(part);
  }
  wake_.release();
}

void TempRecordingFile::Close(bool sync) {
  if (fd_ < 0) return;
  finalSync_ = sync;
  stop_ = true;
  wake_.release();
  if (writer_.joinable()) writer_.join();
  ::close(fd_);
  fd_ = -1;
  source_ = nullptr;
  part_.reset();
  fileStart_.reset();
  std::lock_guard lock(rebaseMutex_);
  rebaseTo_.reset();
}

std::uint64_t TempRecordingFile::Written() const {
  if (!source_) return 0;
  const auto current = source_->CurrentPart();
  return current && current.get() == shownPart_.load() ? static_cast<std::uint64_t>(shownOffset_.load()) : 0;
}

bool TempRecordingFile::CaughtUp() const {
  return source_ && Written() >= static_cast<std::uint64_t>(source_->RecordUsed());
}

// Writer thread. False when the disk refused; nothing is skipped then, the
// same bytes are tried again on a later round.
bool TempRecordingFile::WriteAt(int fd, const std::uint8_t* p, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    offset += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writer thread: everything the image holds beyond the file, part after part
// (a later part without its header). False when the disk refused.
bool TempRecordingFile::CopyAll(std::uint8_t* piece) {
  for (;;) {
    const std::size_t n = source_->CopyOut(*part_, partOffset_, piece, kWriterPiece);
    if (n > 0) {
      if (!WriteAt(fd_, piece, n, static_cast<off_t>(fileLength_))) return false;
      partOffset_ += static_cast<std::int64_t>(n);
      fileLength_ += n;
      shownOffset_ = partOffset_;
      continue;
    }
    const RecordImage::PartState state = source_->StateOf(*part_);
    if (!state.sealed || partOffset_ < state.used || !state.next) return true;
    part_ = state.next;
    partOffset_ = kWaveHeaderBytes;
    shownOffset_ = partOffset_;
    shownPart_ = part_.get();
  }
}

// Writer thread: makes the file begin at `to`, a later part than the one it
// begins with. The new file is written beside the old one, synced and renamed
// over it, so a crash leaves one of them whole. False when the disk refused.
bool TempRecordingFile::Move(const std::shared_ptr<const RecordImage::Part>& to, std::uint8_t* piece,
                             const std::string& folder) {
  const std::string next = path_ + ".next";
  const int fd = ::open(next.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::int64_t offset = 0;
  bool ok = true;
  for (;;) {
    const std::size_t n = source_->CopyOut(*to, offset, piece, kWriterPiece);
    if (n == 0) break;
    if (!(ok = WriteAt(fd, piece, n, static_cast<off_t>(offset)))) break;
    offset += static_cast<std::int64_t>(n);
  }
  if (ok) ok = ::fdatasync(fd) == 0 && ::rename(next.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::close(fd);
    ::unlink(next.c_str());
    return false;
  }
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  ::close(fd_);
  fd_ = fd;
  fileStart_ = to;
  part_ = to;
  partOffset_ = offset;
  fileLength_ = static_cast<std::uint64_t>(offset);
  shownPart_ = part_.get();
  shownOffset_ = partOffset_;
  return true;
}

// Writer thread: RIFF and data sizes for what the file holds, which may be
// more than one part.
void TempRecordingFile::WriteSizes(std::uint8_t* piece) {
  if (fileLength_ < static_cast<std::uint64_t>(kWaveHeaderBytes)) return;
  PutLE32(piece, static_cast<std::uint32_t>(std::min<std::uint64_t>(fileLength_ - 8, 0xffffffffu)));
  WriteAt(fd_, piece, 4, 4);
  PutLE32(piece, static_cast<std::uint32_t>(std::min<std::uint64_t>(fileLength_ - kWaveHeaderBytes, 0xffffffffu)));
  WriteAt(fd_, piece, 4, 40);
}

// Writer thread. The first sync also syncs the folder, so the new file's
// entry survives a power loss together with its data.
void TempRecordingFile::WriterLoop(std::string folder) {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(intervalMs_);
  auto piece = std::make_unique<std::uint8_t[]>(kWriterPiece);
  bool folderSynced = false;
  std::uint64_t synced = 0;
  auto lastSync = Clock::now();
  for (;;) {
    (void)wake_.try_acquire_for(interval);
    while (wake_.try_acquire()) {
    }
    const bool stopping = stop_.load();
    std::shared_ptr<const RecordImage::Part> moveTo;
    {
      std::lock_guard lock(rebaseMutex_);
      moveTo = rebaseTo_;
    }
    if (moveTo && moveTo != fileStart_ && Move(moveTo, piece.get(), folder)) {
      std::lock_guard lock(rebaseMutex_);
      if (rebaseTo_ == moveTo) rebaseTo_.reset();
    }
    if (part_) CopyAll(piece.get());
    if (stopping && finalSync_) WriteSizes(piece.get());
    const bool due = Clock::now() - lastSync >= interval;
    if ((stopping && finalSync_) || (!stopping && fileLength_ != synced && due)) {
      if (!folderSynced) {
        const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
          ::fsync(dfd);
          ::close(dfd);
        }
        folderSynced = true;
      }
      ::fdatasync(fd_);
      synced = fileLength_;
      lastSync = Clock::now();
      syncs_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (stopping) return;
  }
}

std::string TempRecordingPathNow() { return ProgramFolder() + "/temp.wav"; }

void CreateTempRecording() {
  AppState& s = State();
  const std::string path = TempRecordingPathNow();
  if (s.TempRecording.Mark()) {
    // The file of an earlier recording of this run: it gives way to the new one.
    s.TempRecording.Close(false);
    s.TempRecording.Forget();
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  s.TempRecordingPath = path;
  s.TempRecordingCreatedPath = path;
  s.TempRecording.Open(path, s.RecordBuffer);
}

void MirrorTempRecording() noexcept { State().TempRecording.Wake(); }

void CloseTempRecording() { State().TempRecording.Close(true); }

void DiscardTempRecording() {
  AppState& s = State();
  s.TempRecording.Close(false);
  s.TempRecording.Forget();
  if (!s.TempRecordingCreatedPath.empty()) {
    std::error_code ec;
    std::filesystem::remove(s.TempRecordingCreatedPath, ec);
  }
}
