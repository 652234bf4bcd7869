#include "recording/recording_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/plain_message_box.h"
#include "library/recordings_list.h"
#include "recording/record_button.h"
#include "recording/recording_status.h"
#include "recording/temp_recording.h"
#include "recording/wave_image.h"
#include "util/write_fully.h"

namespace {

using PartPtr = std::shared_ptr<const RecordImage::Part>;

// Any thread. The part's file with its sizes filled in, written beside its
// name, synced and renamed into place: there is never a cut-off file under a
// recording's name. False (and nothing left behind) when it could not be.
bool WritePartFile(const RecordImage& image, const RecordImage::Part& part, const std::string& path) {
  const std::int64_t used = image.StateOf(part).used;
  if (used < kWaveHeaderBytes) return false;
  const std::string beside = path + ".part";
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint8_t> piece(1 << 20);
  bool ok = image.CopyOut(part, 0, piece.data(), kWaveHeaderBytes) == static_cast<std::size_t>(kWaveHeaderBytes);
  if (ok) {
    PutLE32(piece.data() + 4, static_cast<std::uint32_t>(used - 8));
    PutLE32(piece.data() + 40, static_cast<std::uint32_t>(used - kWaveHeaderBytes));
    ok = WriteFully(fd, piece.data(), kWaveHeaderBytes);
  }
  for (std::int64_t at = kWaveHeaderBytes; ok && at < used;) {
    const std::size_t n = image.CopyOut(part, at, piece.data(), piece.size());
    ok = n > 0 && WriteFully(fd, piece.data(), n);
    at += static_cast<std::int64_t>(n);
  }
  ok = ok && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(beside.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(beside.c_str());
    return false;
  }
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

struct Job {
  PartPtr part;
  std::string path;
  bool ok = false;
};

// Writes finished parts one after another, off the window thread (a part may
// be two gigabytes). Results are collected for the window thread.
class PartWriter {
 public:
  ~PartWriter() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Submit(Job job) {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) thread_ = std::thread(&PartWriter::Loop, this);
      queue_.push_back(std::move(job));
      ++pending_;
    }
    wake_.notify_all();
  }
  // Waits until every submitted part has been written or has failed.
  void WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return pending_ == 0; });
  }
  std::vector<Job> TakeDone() {
    std::lock_guard lock(mutex_);
    std::vector<Job> out(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
    return out;
  }

 private:
  // Part writer thread.
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job.ok = WritePartFile(State().RecordBuffer, *job.part, job.path);
      QMetaObject::invokeMethod(qApp, [] { HandleSealedParts(); }, Qt::QueuedConnection);
      lock.lock();
      done_.push_back(std::move(job));
      --pending_;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> queue_;
  std::vector<Job> done_;
  int pending_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

// A finished part that is in no file yet.
struct Unsaved {
  PartPtr part;
  std::string path;     // the file it is meant for
  bool failed = false;  // its file could not be written
};

struct Parts {
  PartWriter writer;
  std::deque<Unsaved> unsaved;           // oldest first
  std::vector<std::string> names;        // taken by this recording's parts
  PartPtr mirrorStart;                   // where the mirror file begins
  int finished = 0;

  Unsaved* Find(const PartPtr& part) {
    for (auto& u : unsaved)
      if (u.part == part) return &u;
    return nullptr;
  }
  void Drop(const PartPtr& part) {
    unsaved.erase(std::remove_if(unsaved.begin(), unsaved.end(), [&](const Unsaved& u) { return u.part == part; }),
                  unsaved.end());
  }
};

Parts& P() {
  static Parts* parts = new Parts;  // outlives the window; its thread ends with the program
  return *parts;
}

std::atomic<std::uint64_t>& NoticedSeals() {
  static std::atomic<std::uint64_t> seen{0};
  return seen;
}

std::string PathFor(const std::string& name) { return State().StorageFolder + name; }

std::string Unused(const std::string& name) {
  Parts& p = P();
  std::string candidate = name;
  const std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
  for (int n = 2; std::find(p.names.begin(), p.names.end(), candidate) != p.names.end(); ++n)
    candidate = stem + " (" + std::to_string(n) + ").wav";
  return candidate;
}

std::int64_t FramesOf(const RecordImage::Part& part) {
  return (State().RecordBuffer.StateOf(part).used - kWaveHeaderBytes) / 4;
}

// The mirror file begins at the oldest part that is in no file yet.
void MoveMirror() {
  Parts& p = P();
  const PartPtr start = p.unsaved.empty() ? State().RecordBuffer.CurrentPart() : p.unsaved.front().part;
  if (!start || start == p.mirrorStart) return;
  p.mirrorStart = start;
  State().TempRecording.Rebase(start);
}

void Saved(const PartPtr& part, const std::string& path) {
  P().Drop(part);
  AppendRecordingRow(path, PartLengthText(FramesOf(*part), State().WaveHeader.sampleRate));
}

void TakeResults() {
  Parts& p = P();
  for (const Job& job : p.writer.TakeDone()) {
    if (job.ok) {
      Saved(job.part, job.path);
      TellAboutRecording(kTextPartSaved + job.path + kTextPartSavedTail);
    } else if (Unsaved* u = p.Find(job.part)) {
      u->failed = true;
      TellAboutRecording(kTextPartFailed + job.path + kTextPartFailedTail);
    }
  }
  MoveMirror();
}

}  // namespace

void NotePartSealed() {
  const std::uint64_t sealed = State().RecordBuffer.SealedParts();
  if (NoticedSeals().exchange(sealed) == sealed) return;
  QMetaObject::invokeMethod(qApp, [] { HandleSealedParts(); }, Qt::QueuedConnection);
}

void BeginRecordingParts() {
  Parts& p = P();
  p.unsaved.clear();
  p.names.clear();
  p.finished = 0;
  p.mirrorStart = State().RecordBuffer.CurrentPart();
  NoticedSeals() = 0;
}

void HandleSealedParts() {
  Parts& p = P();
  while (PartPtr part = State().RecordBuffer.TakeSealedPart()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        State().RecordBuffer.StateOf(*part).sealedAt.time_since_epoch())
                        .count();
    const std::string name = Unused(RecordingFileName(QDateTime::fromMSecsSinceEpoch(ms)));
    p.names.push_back(name);
    p.unsaved.push_back({part, PathFor(name)});
    ++p.finished;
    p.writer.Submit({part, PathFor(name)});
  }
  TakeResults();
}

int FinishRecordingParts() {
  Parts& p = P();
  HandleSealedParts();
  p.writer.WaitIdle();
  TakeResults();
  // The disk may have room again now. One that still fails stays in the
  // mirror file, which the next recording replaces only after a question.
  const std::vector<Unsaved> left(p.unsaved.begin(), p.unsaved.end());
  for (const Unsaved& u : left) {
    if (WritePartFile(State().RecordBuffer, *u.part, u.path))
      Saved(u.part, u.path);
    else
      ShowPlainMessage("录音文件保存失败：" + u.path);
  }
  MoveMirror();
  return p.finished;
}

int FinishedParts() { return P().finished; }

std::string NameBesideParts(const std::string& name) { return Unused(name); }

std::string PartLengthText(std::int64_t frames, std::uint32_t rate) {
  const std::int64_t seconds = rate > 0 ? (frames + rate / 2) / rate : 0;
  auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

bool SaveUnsavedPartAs(const std::string& path, bool& ok) {
  Parts& p = P();
  auto it = std::find_if(p.unsaved.begin(), p.unsaved.end(), [](const Unsaved& u) { return u.failed; });
  if (it == p.unsaved.end()) return false;
  const PartPtr part = it->part;
  ok = WritePartFile(State().RecordBuffer, *part, path);
  if (ok) {
    // Safe in a file of the user's choosing: it need not be kept any longer.
    p.Drop(part);
    MoveMirror();
    TellAboutRecording(kTextPartSavedAs + path);
  }
  return true;
}
