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
  source_ = &source;
  written_.store(0, std::memory_order_relaxed);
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

void TempRecordingFile::Close(bool sync) {
  if (fd_ < 0) return;
  finalSync_ = sync;
  stop_ = true;
  wake_.release();
  if (writer_.joinable()) writer_.join();
  ::close(fd_);
  fd_ = -1;
  source_ = nullptr;
}

// Writer thread. False when the disk refused; nothing is skipped then, the
// same bytes are tried again on a later round.
bool TempRecordingFile::WriteAt(const std::uint8_t* p, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, p, n, offset);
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
    for (;;) {
      const std::uint64_t at = written_.load(std::memory_order_relaxed);
      const std::size_t n = source_->CopyOut(static_cast<std::int64_t>(at), piece.get(), kWriterPiece);
      if (n == 0 || !WriteAt(piece.get(), n, static_cast<off_t>(at))) break;
      written_.store(at + n, std::memory_order_release);
    }
    if (stopping) {
      // The sizes filled in at the stop.
      const std::uint64_t head = std::min<std::uint64_t>(written_.load(), kWaveHeaderBytes);
      const std::size_t n = source_->CopyOut(0, piece.get(), static_cast<std::size_t>(head));
      WriteAt(piece.get(), n, 0);
    }
    const std::uint64_t w = written_.load();
    const bool due = Clock::now() - lastSync >= interval;
    if ((stopping && finalSync_) || (!stopping && w != synced && due)) {
      if (!folderSynced) {
        const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
          ::fsync(dfd);
          ::close(dfd);
        }
        folderSynced = true;
      }
      ::fdatasync(fd_);
      synced = w;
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
