#include "audio/capture_runner.h"

#include <algorithm>

namespace audio {

CaptureRunner::CaptureRunner(std::uint32_t channels, std::size_t capacityFrames, std::size_t periodFrames,
                             std::chrono::microseconds period)
    : channels_(std::max<std::uint32_t>(channels, 1)),
      periodFrames_(std::max<std::size_t>(periodFrames, 1)),
      period_(std::max(period, std::chrono::microseconds(1000))),
      ring_(std::max(capacityFrames, periodFrames_) * channels_),
      block_(periodFrames_ * channels_) {}

CaptureRunner::~CaptureRunner() {
  RequestStop();
  std::lock_guard lock(threadMutex_);
  if (!thread_.joinable()) return;
  // The owner can be released by the thread itself (freed from inside the callback).
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

bool CaptureRunner::OnOwnThread() const noexcept { return threadId_.load() == std::this_thread::get_id(); }

void CaptureRunner::Start(Deliver deliver, std::shared_ptr<void> keepAlive) {
  Join();
  // What was left behind by a run that the callback or a loss ended belongs to
  // that run, not to this one.
  ring_.Discard();
  deliver_ = std::move(deliver);
  lost_ = false;
  state_ = State::Running;
  std::lock_guard lock(threadMutex_);
  thread_ = std::thread([this, keep = std::move(keepAlive)]() mutable {
    threadId_ = std::this_thread::get_id();
    Loop();
    // Last: releasing the owner may destroy this runner.
    keep.reset();
  });
}

bool CaptureRunner::Leave(State to) noexcept {
  State from = state_.load();
  for (;;) {
    const bool may = from == State::Running || (to == State::Stopping && from == State::Draining);
    if (!may) return false;
    if (state_.compare_exchange_weak(from, to)) break;
  }
  wake_.release();
  return true;
}

void CaptureRunner::RequestStop() noexcept { Leave(State::Stopping); }

void CaptureRunner::RequestDrainStop() noexcept { Leave(State::Draining); }

// Server thread: what has arrived is still delivered; the program learns of
// the loss from Active() turning false.
void CaptureRunner::Lost() noexcept {
  if (Leave(State::Draining)) lost_ = true;
}

void CaptureRunner::Join() {
  std::thread t;
  {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    t = std::move(thread_);
  }
  t.join();
  threadId_ = std::thread::id{};
  state_ = State::Idle;
}

// Server thread.
std::size_t CaptureRunner::Write(const float* samples, std::size_t frames) noexcept {
  if (state_.load(std::memory_order_relaxed) != State::Running) return 0;
  const std::size_t fit = std::min(frames, ring_.Free() / channels_);
  ring_.Write(samples, fit * channels_);
  wake_.release();
  return fit;
}

bool CaptureRunner::Settled() const noexcept {
  // Ring first: a block taken from it is marked in-callback before it is taken.
  const bool empty = ring_.Size() == 0;
  return (empty || !Active()) && !inCallback_.load();
}

// Capture thread.
bool CaptureRunner::DeliverBlock(std::size_t frames) {
  inCallback_ = true;
  const std::size_t got = ring_.Read(block_.data(), std::min(frames, periodFrames_) * channels_);
  const bool keep = deliver_(block_.data(), got);
  if (!keep) RequestStop();
  inCallback_ = false;
  return keep;
}

// Capture thread. A block goes out when a full period is queued, or when what is
// queued has waited a period (the server may deliver in smaller pieces).
void CaptureRunner::Loop() {
  auto lastDelivery = std::chrono::steady_clock::now();
  while (state_.load() == State::Running) {
    (void)wake_.try_acquire_for(period_);
    while (state_.load() == State::Running) {
      const std::size_t queued = ring_.Size() / channels_;
      const auto now = std::chrono::steady_clock::now();
      if (queued == 0 || (queued < periodFrames_ && now - lastDelivery < period_)) break;
      lastDelivery = now;
      if (!DeliverBlock(queued)) break;
    }
  }
  // A draining stop or a lost source: what arrived before it is part of the recording.
  while (state_.load() == State::Draining) {
    const std::size_t queued = ring_.Size() / channels_;
    if (queued == 0 || !DeliverBlock(queued)) break;
  }
  // Ended: a later Start begins afresh. A stop from inside the callback has
  // already moved the state on; keep it (it reads the same to everyone).
  State s = State::Draining;
  state_.compare_exchange_strong(s, State::Stopping);
}

}  // namespace audio
