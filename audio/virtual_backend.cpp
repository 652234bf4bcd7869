/*
 * An in-memory device backend that scripts devices for tests. Add registers devices whose numbers
 * are their positions, and those positions never shift. Remove, Restore, SetAvailable, SetDefault
 * and SetFailures change what enumeration and opening see. Push, PushHole and PushSamples feed an
 * open capture sink, and Play pulls from an open output source. All state sits in one State shared
 * with every stream under a single mutex, which each call holds even while it calls into sinks and
 * sources.
 */
#include "audio/virtual_backend.h"

#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace audio {

namespace {
constexpr std::uint32_t kEnabled = 1;
constexpr std::uint32_t kDefault = 2;
constexpr std::uint32_t kInput = 16;
}  // namespace

// Shared by the backend and each stream, so a stream's destructor still finds its device entry
// after the backend is gone.
struct VirtualBackend::State {
  struct Device {
    VirtualDevice script;
    bool present = true;
    float volume = 1.0f;
    // One phase per channel, kept in [0, 2π), so successive Push calls continue each tone where
    // the last one stopped.
    std::vector<double> phase;
    // Everything Play took, interleaved, including the silence that filled frames the source
    // lacked.
    std::vector<float> played;
    // At most one stream per device: both Open calls refuse a device already open.
    bool open = false;
    CaptureSink* sink = nullptr;
    OutputSource* source = nullptr;
    std::size_t periodFrames = 0;
  };
  mutable std::mutex mutex;
  std::vector<Device> devices;
  bool available = true;

  // Checks only the bounds, not `present`; callers test that themselves.
  Device* Find(std::uint32_t n) { return n < devices.size() ? &devices[n] : nullptr; }
  // With the mutex held: an open stream learns that its device is gone and
  // gets no more data.
  void Cut(Device& d);
};

namespace {

class VirtualStream final : public DeviceStream {
 public:
  VirtualStream(std::shared_ptr<VirtualBackend::State> state, std::uint32_t number)
      : state_(std::move(state)), number_(number) {}
  ~VirtualStream() override {
    std::lock_guard lock(state_->mutex);
    // Devices are never erased, so `number_` stays valid. Clearing sink and source makes later
    // Push and Play calls return 0.
    auto& d = state_->devices[number_];
    d.open = false;
    d.sink = nullptr;
    d.source = nullptr;
  }
  std::uint64_t PendingFrames() override { return 0; }  // plays the moment it is taken

 private:
  std::shared_ptr<VirtualBackend::State> state_;
  std::uint32_t number_;
};

}  // namespace

VirtualBackend::VirtualBackend() : state_(std::make_shared<State>()) {}
VirtualBackend::~VirtualBackend() = default;

std::uint32_t VirtualBackend::Add(VirtualDevice device) {
  std::lock_guard lock(state_->mutex);
  State::Device d;
  // Sized from `device` before it is moved into `script`.
  d.phase.assign(device.channels, 0.0);
  d.script = std::move(device);
  state_->devices.push_back(std::move(d));
  return static_cast<std::uint32_t>(state_->devices.size() - 1);
}

// Lost is called at most once per stream because the pointers are cleared. `open` stays set, so
// the device cannot be reopened until its stream is destroyed.
void VirtualBackend::State::Cut(Device& d) {
  if (d.sink) d.sink->Lost();
  if (d.source) d.source->Lost();
  d.sink = nullptr;
  d.source = nullptr;
}

void VirtualBackend::Remove(std::uint32_t number) {
  std::lock_guard lock(state_->mutex);
  if (auto* d = state_->Find(number)) {
    d->present = false;
    state_->Cut(*d);
  }
}

void VirtualBackend::Restore(std::uint32_t number) {
  std::lock_guard lock(state_->mutex);
  // Only lists the device again; a stream cut by Remove stays cut.
  if (auto* d = state_->Find(number)) d->present = true;
}

void VirtualBackend::SetDefault(std::uint32_t number) {
  std::lock_guard lock(state_->mutex);
  auto* chosen = state_->Find(number);
  if (!chosen) return;
  const bool input = (chosen->script.flags & kInput) != 0;
  // Clears the default only among devices of the same direction, so an input and an output can
  // each have one.
  for (auto& d : state_->devices)
    if (((d.script.flags & kInput) != 0) == input) d.script.flags &= ~kDefault;
  chosen->script.flags |= kDefault;
}

void VirtualBackend::SetFailures(std::uint32_t number, bool failInit, bool failStart) {
  std::lock_guard lock(state_->mutex);
  if (auto* d = state_->Find(number)) {
    d->script.failInit = failInit;
    d->script.failStart = failStart;
  }
}

void VirtualBackend::SetAvailable(bool available) {
  std::lock_guard lock(state_->mutex);
  state_->available = available;
  // Making the backend available again does not reconnect streams that were cut.
  if (!available)
    for (auto& d : state_->devices) state_->Cut(d);
}

std::size_t VirtualBackend::Push(std::uint32_t number, std::size_t frames) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  if (!d || !d->sink) return 0;
  const std::uint32_t ch = d->script.channels;
  std::vector<float> block(frames * ch);
  for (std::uint32_t c = 0; c < ch; ++c) {
    if (c >= d->script.tones.size()) continue;
    const Tone t = d->script.tones[c];
    // Phase advance per frame. At 48000 Hz a 1000 Hz tone steps 2π/48, so 48 frames make one
    // cycle. Channels without a tone stay at zero.
    const double step = 2.0 * std::numbers::pi * t.frequency / d->script.rate;
    double& ph = d->phase[c];
    for (std::size_t i = 0; i < frames; ++i) {
      block[i * ch + c] = static_cast<float>(t.amplitude * std::sin(ph));
      ph = std::fmod(ph + step, 2.0 * std::numbers::pi);
    }
  }
  return d->sink->Write(block.data(), frames);
}

std::size_t VirtualBackend::PushHole(std::uint32_t number, std::size_t frames) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  if (!d || !d->sink) return 0;
  // Null data asks the sink for a hole of `frames` frames; the return value is whatever the sink
  // accepted.
  return d->sink->Write(nullptr, frames);
}

std::size_t VirtualBackend::PushSamples(std::uint32_t number, const std::vector<float>& interleaved) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  if (!d || !d->sink || d->script.channels == 0) return 0;
  // A trailing partial frame is dropped: 7 floats on 2 channels give 3 frames.
  return d->sink->Write(interleaved.data(), interleaved.size() / d->script.channels);
}

bool VirtualBackend::WaitDelivered(std::uint32_t number, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      auto* d = state_->Find(number);
      if (!d || !d->sink) return false;
      if (d->sink->Settled()) return true;
    }
    // The mutex is released during each 1 ms sleep, so other calls can proceed while this one
    // polls. It returns false once the stream is closed or cut.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::size_t VirtualBackend::Play(std::uint32_t number, std::size_t frames) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  if (!d || !d->source) return 0;
  const std::uint32_t ch = d->script.channels;
  // Pulls in period-sized chunks, or 512 frames if no period was given. For example, 1000 frames
  // are taken as 512, then 488.
  const std::size_t chunk = d->periodFrames > 0 ? d->periodFrames : 512;
  std::size_t real = 0;
  std::vector<float> block(chunk * ch);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(chunk, frames - done);
    d->source->AwaitTopUp(n);
    // Zeroed each chunk, so frames that Read leaves unfilled are recorded as silence. Only frames
    // Read returned count toward `real`.
    std::fill(block.begin(), block.end(), 0.0f);
    real += d->source->Read(block.data(), n);
    d->played.insert(d->played.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * ch));
    done += n;
  }
  return real;
}

std::vector<float> VirtualBackend::Played(std::uint32_t number) const {
  std::lock_guard lock(state_->mutex);
  return number < state_->devices.size() ? state_->devices[number].played : std::vector<float>{};
}

bool VirtualBackend::StreamOpen(std::uint32_t number) const {
  std::lock_guard lock(state_->mutex);
  return number < state_->devices.size() && state_->devices[number].open;
}

bool VirtualBackend::Available() {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::vector<DeviceInfo> VirtualBackend::Devices(bool) {
  std::lock_guard lock(state_->mutex);
  std::vector<DeviceInfo> out;
  if (!state_->available) return out;
  for (const auto& d : state_->devices) {
    // Absent devices are still listed, with the enabled bit cleared, so every number keeps
    // pointing at the same device.
    const std::uint32_t flags = d.present ? d.script.flags : (d.script.flags & ~kEnabled);
    out.push_back({d.script.name, flags, d.script.rate, d.script.channels});
  }
  return out;
}

bool VirtualBackend::Probe(std::uint32_t number) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  // `failInit` affects only probing; `failStart` affects only opening.
  return state_->available && d && d->present && (d->script.flags & kEnabled) && !d->script.failInit;
}

std::unique_ptr<DeviceStream> VirtualBackend::OpenCapture(std::uint32_t number, const StreamParams& params,
                                                          CaptureSink& sink) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  // Capture requires the input bit; OpenOutput below requires it to be absent.
  if (!state_->available || !d || !d->present || d->script.failStart || d->open || !(d->script.flags & kInput))
    return nullptr;
  d->open = true;
  d->sink = &sink;
  d->periodFrames = params.periodFrames;
  return std::make_unique<VirtualStream>(state_, number);
}

std::unique_ptr<DeviceStream> VirtualBackend::OpenOutput(std::uint32_t number, const StreamParams& params,
                                                         OutputSource& source) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  if (!state_->available || !d || !d->present || d->script.failStart || d->open || (d->script.flags & kInput))
    return nullptr;
  d->open = true;
  d->source = &source;
  d->periodFrames = params.periodFrames;
  return std::make_unique<VirtualStream>(state_, number);
}

bool VirtualBackend::SetVolume(std::uint32_t number, float level) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  if (!d || !d->present) return false;
  // Only stored and read back by GetVolume; it is not clamped and does not scale any samples.
  d->volume = level;
  return true;
}

std::optional<float> VirtualBackend::GetVolume(std::uint32_t number) {
  std::lock_guard lock(state_->mutex);
  auto* d = state_->Find(number);
  if (!d || !d->present) return std::nullopt;
  return d->volume;
}

}  // namespace audio
