#pragma once
// The library's capture thread for one device: the sound server writes into a
// preallocated ring (CaptureSink::Write, server thread), this thread drains it
// and hands the program one block per period.
//
// One state says what the thread does (see State). Control calls (Start,
// RequestStop, RequestDrainStop, Join, Discard) come from one controlling
// thread at a time, or from inside the callback where noted; Lost comes from
// the server's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "audio/device_backend.h"
#include "audio/spsc_ring.h"

namespace audio {

class CaptureRunner final : public CaptureSink {
 public:
  // Runs on the capture thread with `count` samples; false stops the capture.
  using Deliver = std::function<bool(float* samples, std::size_t count)>;

  enum class State : std::uint8_t {
    Idle,      // no thread; the server's data is not taken in
    Running,   // the server's data is taken in and delivered period by period
    Draining,  // no more data taken in; what has arrived is delivered, then the thread ends
    Stopping,  // no more data taken in or delivered; the thread ends at once
  };

  CaptureRunner(std::uint32_t channels, std::size_t capacityFrames, std::size_t periodFrames,
                std::chrono::microseconds period);
  ~CaptureRunner() override;
  CaptureRunner(const CaptureRunner&) = delete;
  CaptureRunner& operator=(const CaptureRunner&) = delete;

  // Starts the thread with an empty ring: nothing left from an earlier run is
  // delivered. keepAlive is held by the thread until it ends, so the runner's
  // owner may be released from inside the callback.
  void Start(Deliver deliver, std::shared_ptr<void> keepAlive);
  // Any thread, also the callback: no callback starts after this, and the
  // server's data is no longer taken in.
  void RequestStop() noexcept;
  // Not from the callback: takes in no more of the server's data, hands the
  // callback what has arrived (ended early by a result of 0 or a stop from
  // inside it), then the thread ends. Join waits for it.
  void RequestDrainStop() noexcept;
  // Waits until the thread has ended. Does nothing on the capture thread itself.
  void Join();
  // True while Running: started, and neither stopped, ended by a callback
  // result of 0, nor cut off by the loss of its source.
  bool Active() const noexcept { return state_.load() == State::Running; }
  // True when the last run ended because the source was lost.
  bool SourceLost() const noexcept { return lost_.load(); }
  bool OnOwnThread() const noexcept;
  // Drops what is queued. Only from the capture thread or while it is not running.
  void Discard() noexcept { ring_.Discard(); }
  std::size_t QueuedFrames() const noexcept { return ring_.Size() / channels_; }
  std::size_t CapacityFrames() const noexcept { return ring_.Capacity() / channels_; }

  std::size_t Write(const float* samples, std::size_t frames) noexcept override;
  void Lost() noexcept override;
  bool Settled() const noexcept override;

 private:
  void Loop();
  bool DeliverBlock(std::size_t frames);  // false: the callback asked to stop
  // Moves Running (or, for a stop, also Draining) to `to`; false if the state was neither.
  bool Leave(State to) noexcept;

  const std::uint32_t channels_;
  const std::size_t periodFrames_;
  const std::chrono::microseconds period_;
  SpscRing<float> ring_;
  std::vector<float> block_;
  Deliver deliver_;
  std::counting_semaphore<> wake_{0};
  std::atomic<State> state_{State::Idle};
  std::atomic<bool> lost_{false};
  std::atomic<bool> inCallback_{false};
  std::mutex threadMutex_;  // guards thread_ between the controller and a self-detach
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace audio
