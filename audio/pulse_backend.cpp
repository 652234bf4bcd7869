#include "audio/pulse_backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kEnabled = 1;
constexpr std::uint32_t kDefault = 2;
constexpr std::uint32_t kLoopback = 8;
constexpr std::uint32_t kInput = 16;

// Housekeeping on the main loop's thread: reconnecting, the server's pulse,
// stalled streams.
constexpr auto kTick = 250ms;
// A connection attempt that has not become ready by then is given up.
constexpr auto kConnectLimit = 1000ms;
// Between connection attempts while the server is gone.
constexpr auto kRetryEvery = 500ms;
// A server that leaves a question unanswered this long is taken as hung: the
// connection is dropped (its streams end) and made again once it answers.
constexpr auto kAnswerLimit = 1000ms;
// A capture stream that stays silent this long has failed, whatever the
// server says about it (the first data may be slow: an idle output's monitor
// starts in long lumps).
constexpr auto kStallLimit = 2000ms;
constexpr auto kFirstDataLimit = 3000ms;
// The longest a stop waits for the server's last piece of captured audio
// (pieces are 10 ms).
constexpr auto kCapturedLimit = 30ms;
// The longest a caller waits for a stream to open or for an answer.
constexpr auto kCallLimit = 1000ms;
// The longest a listing waits for announced changes to arrive.
constexpr auto kListingLimit = 300ms;
// The longest the very first use waits for the first connection attempt.
constexpr auto kFirstContactLimit = 1500ms;

// Holds the main loop's lock for a scope. Never taken on the main loop's own
// thread (its callbacks already run under it).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(ml_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* ml_;
};

void SignalLoop(pa_threaded_mainloop* ml) { pa_threaded_mainloop_signal(ml, 0); }

timeval TimevalIn(Clock::duration d) {
  timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
  return tv;
}

void WakeWaiters(pa_mainloop_api*, pa_time_event*, const timeval*, void* ml) {
  SignalLoop(static_cast<pa_threaded_mainloop*>(ml));
}

// Caller holds the loop lock (not on the loop's thread). Waits, releasing the
// lock meanwhile, until done() holds or the deadline passes; true if done.
template <typename Done>
bool WaitUntil(pa_threaded_mainloop* ml, Clock::time_point deadline, Done done) {
  if (done()) return true;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml);
  const timeval tv = TimevalIn(deadline - Clock::now());
  pa_time_event* alarm = api->time_new(api, &tv, WakeWaiters, ml);
  bool ok = false;
  for (;;) {
    if (done()) {
      ok = true;
      break;
    }
    if (Clock::now() >= deadline) break;
    pa_threaded_mainloop_wait(ml);
  }
  api->time_free(alarm);
  return ok;
}

// What one enumeration found about one device.
struct Found {
  bool source = false;
  std::string paName;
  std::string description;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  pa_channel_map map{};
  bool monitor = false;
  bool portUnavailable = false;
};

template <typename Info>
Found Describe(const Info* i, bool source, bool monitor) {
  Found f;
  f.source = source;
  f.paName = i->name ? i->name : "";
  f.description = i->description ? i->description : f.paName;
  f.rate = i->sample_spec.rate;
  f.channels = i->sample_spec.channels;
  f.map = i->channel_map;
  f.monitor = monitor;
  f.portUnavailable = i->active_port && i->active_port->available == PA_PORT_AVAILABLE_NO;
  return f;
}

// A question whose asker waits for the answer (volume).
struct Answer {
  pa_threaded_mainloop* ml = nullptr;
  bool done = false;
  float volume = -1.0f;
};

void OnSourceVolume(pa_context*, const pa_source_info* i, int eol, void* ud) {
  auto* a = static_cast<Answer*>(ud);
  if (eol == 0 && i) a->volume = static_cast<float>(pa_cvolume_avg(&i->volume)) / PA_VOLUME_NORM;
  if (eol != 0) a->done = true;
  SignalLoop(a->ml);
}

void OnSinkVolume(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  auto* a = static_cast<Answer*>(ud);
  if (eol == 0 && i) a->volume = static_cast<float>(pa_cvolume_avg(&i->volume)) / PA_VOLUME_NORM;
  if (eol != 0) a->done = true;
  SignalLoop(a->ml);
}

void Ignore(pa_context*, const pa_server_info*, void*) {}
void IgnoreSuccess(pa_context*, int, void*) {}

}  // namespace

class PulseStream;

// Everything shared by the backend and its streams. The connection and its
// housekeeping live on the main loop's thread; the device table is read by
// any thread.
//
// Locking order: the loop lock may be held while `tableMutex` is taken, never
// the other way round.
struct PulseBackend::Core {
  enum class Link { Down, Connecting, Ready };

  struct Entry {
    Found device;
    bool present = false;
    std::uint32_t flags = 0;
  };

  // One full look at the server's devices, made on the loop's thread.
  struct Listing {
    Core* core = nullptr;
    int pending = 0;
    std::uint64_t covers = 0;  // announcements seen when it was asked
    std::vector<Found> found;
    std::string defaultSource, defaultSink;
    bool complete = true;
  };

  std::string server;
  pa_threaded_mainloop* ml = nullptr;

  // Under the loop lock.
  pa_context* ctx = nullptr;
  Clock::time_point attemptStarted{};
  Clock::time_point nextAttempt{};
  pa_time_event* tick = nullptr;
  pa_operation* ping = nullptr;
  Clock::time_point pingSent{};
  std::unique_ptr<Listing> listing;
  Clock::time_point listingStarted{};
  bool listingAgain = false;
  std::vector<PulseStream*> streams;

  std::atomic<Link> link{Link::Down};
  std::atomic<std::uint64_t> announced{0};  // change announcements received

  // The device table.
  std::mutex tableMutex;
  std::condition_variable tableChanged;
  std::vector<Entry> entries;
  std::uint64_t tableCovers = 0;  // announcements the table reflects
  bool firstContactDone = false;

  ~Core();
  // Any thread but the loop's: starts the loop and the first connection once,
  // and waits a little for that first attempt.
  void EnsureStarted();
  // Loop thread (or with the loop lock held).
  void BeginAttempt();
  void DropConnection();
  void OnTick();
  void BeginListing();
  void FinishListing(Listing& l);
  void MarkAllGone();
  void NoteFirstContact();
  std::uint64_t TableCovers() {
    std::lock_guard lock(tableMutex);
    return tableCovers;
  }

  bool Find(std::uint32_t number, Found& out) {
    std::lock_guard lock(tableMutex);
    if (number >= entries.size() || !entries[number].present) return false;
    out = entries[number].device;
    return true;
  }

  static void OnContextState(pa_context* c, void* ud);
  static void OnEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* ud);
  static void OnTickEvent(pa_mainloop_api*, pa_time_event*, const timeval*, void* ud);
  static void OnListedServer(pa_context*, const pa_server_info* i, void* ud);
  static void OnListedSource(pa_context*, const pa_source_info* i, int eol, void* ud);
  static void OnListedSink(pa_context*, const pa_sink_info* i, int eol, void* ud);
};

// One record or playback stream. The callbacks run on the main loop's thread
// and only move samples between the server and the ring side (sink/source).
class PulseStream final : public DeviceStream {
 public:
  PulseStream(std::shared_ptr<PulseBackend::Core> core, const StreamParams& params, CaptureSink* sink,
              OutputSource* source)
      : core_(std::move(core)),
        rate_(params.rate),
        channels_(params.channels),
        frameBytes_(params.channels * sizeof(float)),
        sink_(sink),
        source_(source) {}

  ~PulseStream() override {
    LoopLock lock(core_->ml);
    auto& all = core_->streams;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    Close();
  }

  // Not the loop's thread. Waits at most kCallLimit for the server.
  bool Connect(const Found& device, std::size_t periodFrames) {
    LoopLock lock(core_->ml);
    if (!core_->ctx || core_->link != PulseBackend::Core::Link::Ready) return false;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate_, static_cast<std::uint8_t>(channels_)};
    const pa_channel_map* map =
        pa_channel_map_valid(&device.map) && device.map.channels == channels_ ? &device.map : nullptr;
    stream_ = pa_stream_new(core_->ctx, sink_ ? "Tavrin capture" : "Tavrin playback", &spec, map);
    if (!stream_) return false;
    core_->streams.push_back(this);
    pa_stream_set_state_callback(stream_, OnState, this);
    pa_stream_set_moved_callback(stream_, OnMoved, this);
    const std::uint32_t periodBytes = static_cast<std::uint32_t>(periodFrames * frameBytes_);
    // Ask for small pieces: left to itself the server hands a record stream
    // its data in lumps of about two seconds.
    const std::uint32_t fiftyMs = static_cast<std::uint32_t>(rate_ / 20 * frameBytes_);
    const std::uint32_t piece = std::max<std::uint32_t>(
        std::min(periodBytes / 2, fiftyMs), static_cast<std::uint32_t>(frameBytes_));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int rc;
    const auto common = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (sink_) {
      // What the server still holds when capture stops (a stop, a pause)
      // never arrives, and a start waits for the first piece: 10 ms pieces
      // keep both short.
      const auto tenMs = static_cast<std::uint32_t>(rate_ / 100 * frameBytes_);
      attr.fragsize = std::max(std::min(piece, tenMs), static_cast<std::uint32_t>(frameBytes_));
      pa_stream_set_read_callback(stream_, OnRead, this);
      rc = pa_stream_connect_record(stream_, device.paName.c_str(), &attr, common);
    } else {
      // The server holds at least 200 ms ahead: a client thread descheduled
      // for longer than the server's buffer lets the stream underrun, and the
      // silence is heard in the middle of the playback (50 ms was too little
      // on a loaded machine). The ring behind it keeps the rest of the buffer.
      const std::uint32_t fifthSecond = static_cast<std::uint32_t>(rate_ / 5 * frameBytes_);
      attr.tlength = std::max(2 * piece, fifthSecond);
      attr.minreq = piece / 2 / static_cast<std::uint32_t>(frameBytes_) * static_cast<std::uint32_t>(frameBytes_);
      if (attr.minreq == 0) attr.minreq = static_cast<std::uint32_t>(frameBytes_);
      pa_stream_set_write_callback(stream_, OnWrite, this);
      // Without PA_STREAM_ADJUST_LATENCY: with it the server reads tlength as
      // the whole latency and keeps only a little of it in the stream's own
      // buffer, and a late output thread is heard as a gap.
      rc = pa_stream_connect_playback(
          stream_, device.paName.c_str(), &attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE),
          nullptr, nullptr);
    }
    const bool ready = rc >= 0 && WaitUntil(core_->ml, Clock::now() + kCallLimit, [this] {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    }) && pa_stream_get_state(stream_) == PA_STREAM_READY;
    if (!ready) {
      lost_ = true;  // never announced: the caller learns it from the result
      Close();
      return false;
    }
    opened_ = Clock::now();
    return true;
  }

  // Output thread (or any thread but the main loop's).
  std::uint64_t PendingFrames() override {
    LoopLock lock(core_->ml);
    const std::uint64_t end = realEnd_.load();
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return 0;  // nothing more will play
    pa_usec_t played = 0;
    if (pa_stream_get_time(stream_, &played) < 0) return end;  // no timing yet: nothing played
    const std::uint64_t playedFrames = played * rate_ / 1000000u;
    return end > playedFrames ? end - playedFrames : 0;
  }

  // Capture, not the loop's thread: the server sends what it holds a piece
  // at a time; the next piece after this call holds the audio up to it.
  void AwaitCaptured() override {
    if (!sink_) return;
    LoopLock lock(core_->ml);
    if (!stream_ || lost_ || !hadData_) return;
    const auto asked = Clock::now();
    WaitUntil(core_->ml, asked + kCapturedLimit, [&] { return lastData_ >= asked || lost_ || !stream_; });
  }

  // Loop thread: a capture stream that has gone quiet has failed.
  void CheckStall(Clock::time_point now) {
    if (!sink_ || !stream_ || lost_ || opened_ == Clock::time_point{}) return;
    if (hadData_ ? now - lastData_ > kStallLimit : now - opened_ > kFirstDataLimit) Fail();
  }

  // Loop thread (or loop lock held): the stream can no longer carry sound.
  // The ring side is told once and gets nothing more; the stream itself is
  // closed when the device lets it go.
  void Fail() {
    if (lost_) return;
    lost_ = true;
    if (sink_) sink_->Lost();
    if (source_) source_->Lost();
  }

 private:
  // Loop lock held.
  void Close() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void OnState(pa_stream* s, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    const pa_stream_state_t st = pa_stream_get_state(s);
    // Killed by the server (its device went away) or cut off with the connection.
    if (!PA_STREAM_IS_GOOD(st) && self->opened_ != Clock::time_point{}) self->Fail();
    SignalLoop(self->core_->ml);
  }

  // The server moved the stream to another device (it may do so although we
  // asked it not to): what it records now is not what was chosen.
  static void OnMoved(pa_stream*, void* ud) { static_cast<PulseStream*>(ud)->Fail(); }

  // Main loop thread: copy into the ring; a hole arrives as silence.
  static void OnRead(pa_stream* s, std::size_t, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (!self->lost_) self->sink_->Write(static_cast<const float*>(data), bytes / self->frameBytes_);
      self->hadData_ = true;
      self->lastData_ = Clock::now();
      pa_stream_drop(s);
    }
  }

  // Main loop thread: take from the ring, silence for what it lacks.
  static void OnWrite(pa_stream* s, std::size_t nbytes, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    const std::size_t fb = self->frameBytes_;
    while (nbytes >= fb) {
      void* data = nullptr;
      std::size_t bytes = nbytes;
      if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data) return;
      bytes = std::min(bytes, nbytes);
      bytes -= bytes % fb;
      if (bytes == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      const std::size_t frames = bytes / fb;
      auto* f = static_cast<float*>(data);
      const std::size_t got = self->lost_ ? 0 : self->source_->Read(f, frames);
      std::memset(f + got * self->channels_, 0, (frames - got) * fb);
      if (got > 0) self->realEnd_.store(self->written_ + got);
      self->written_ += frames;
      if (pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      nbytes -= bytes;
    }
  }

  std::shared_ptr<PulseBackend::Core> core_;
  const std::uint32_t rate_;
  const std::uint32_t channels_;
  const std::size_t frameBytes_;
  CaptureSink* const sink_;
  OutputSource* const source_;
  // Under the loop lock.
  pa_stream* stream_ = nullptr;
  bool lost_ = false;
  bool hadData_ = false;
  Clock::time_point opened_{};
  Clock::time_point lastData_{};
  std::uint64_t written_ = 0;                 // frames written; main loop thread only
  std::atomic<std::uint64_t> realEnd_{0};     // stream position just after the last real frame
};

// --- Core -------------------------------------------------------------------

PulseBackend::Core::~Core() {
  if (!ml) return;
  {
    LoopLock lock(ml);
    if (tick) {
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml);
      api->time_free(tick);
      tick = nullptr;
    }
    DropConnection();
  }
  pa_threaded_mainloop_stop(ml);
  pa_threaded_mainloop_free(ml);
}

void PulseBackend::Core::EnsureStarted() {
  {
    std::unique_lock lock(tableMutex);
    if (firstContactDone) return;
  }
  static std::mutex startMutex;  // one starter; others wait below
  {
    std::lock_guard start(startMutex);
    if (!ml) {
      pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
      if (!loop || pa_threaded_mainloop_start(loop) < 0) {
        if (loop) pa_threaded_mainloop_free(loop);
        std::lock_guard lock(tableMutex);
        firstContactDone = true;
        return;
      }
      LoopLock lock(loop);
      ml = loop;
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml);
      const timeval tv = TimevalIn(kTick);
      tick = api->time_new(api, &tv, OnTickEvent, this);
      BeginAttempt();
    }
  }
  std::unique_lock lock(tableMutex);
  tableChanged.wait_for(lock, kFirstContactLimit, [this] { return firstContactDone; });
}

void PulseBackend::Core::NoteFirstContact() {
  {
    std::lock_guard lock(tableMutex);
    firstContactDone = true;
  }
  tableChanged.notify_all();
}

// Loop lock held. A new context; the state callback takes it from here.
void PulseBackend::Core::BeginAttempt() {
  DropConnection();
  attemptStarted = Clock::now();
  ctx = pa_context_new(pa_threaded_mainloop_get_api(ml), "Tavrin");
  if (!ctx) {
    link = Link::Down;
    nextAttempt = attemptStarted + kRetryEvery;
    NoteFirstContact();
    return;
  }
  link = Link::Connecting;
  pa_context_set_state_callback(ctx, OnContextState, this);
  // Never spawn a server: with none, the library simply has no devices.
  if (pa_context_connect(ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    DropConnection();
    nextAttempt = attemptStarted + kRetryEvery;
    NoteFirstContact();
  }
}

// Loop lock held. Ends the connection: its streams fail (and say so), and no
// question asked on it is answered any more.
void PulseBackend::Core::DropConnection() {
  link = Link::Down;
  if (ping) {
    pa_operation_cancel(ping);
    pa_operation_unref(ping);
    ping = nullptr;
  }
  if (ctx) {
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);  // streams get their failed state here
    pa_context_unref(ctx);
    ctx = nullptr;
  }
  // Its questions were cancelled with the context: their callbacks never run.
  listing.reset();
  listingAgain = false;
  for (PulseStream* s : streams) s->Fail();
  MarkAllGone();
}

void PulseBackend::Core::MarkAllGone() {
  {
    std::lock_guard lock(tableMutex);
    for (auto& e : entries) {
      e.present = false;
      e.flags &= ~(kEnabled | kDefault);
    }
  }
  tableChanged.notify_all();
}

void PulseBackend::Core::OnContextState(pa_context* c, void* ud) {
  auto* core = static_cast<Core*>(ud);
  const pa_context_state_t st = pa_context_get_state(c);
  if (st == PA_CONTEXT_READY) {
    pa_context_set_subscribe_callback(c, OnEvent, core);
    const auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(c, mask, IgnoreSuccess, nullptr)) pa_operation_unref(op);
    core->BeginListing();  // Ready once the devices are known
  } else if (!PA_CONTEXT_IS_GOOD(st)) {
    core->DropConnection();
    core->nextAttempt = Clock::now() + kRetryEvery;
    core->NoteFirstContact();
  }
  SignalLoop(core->ml);
}

void PulseBackend::Core::OnEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* ud) {
  auto* core = static_cast<Core*>(ud);
  ++core->announced;
  if (core->listing)
    core->listingAgain = true;
  else
    core->BeginListing();
}

void PulseBackend::Core::OnTickEvent(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* ud) {
  static_cast<Core*>(ud)->OnTick();
  const timeval tv = TimevalIn(kTick);
  api->time_restart(e, &tv);
}

void PulseBackend::Core::OnTick() {
  const auto now = Clock::now();
  switch (link.load()) {
    case Link::Down:
      if (now >= nextAttempt) BeginAttempt();
      break;
    case Link::Connecting:
      if (now - attemptStarted > kConnectLimit) {
        DropConnection();
        nextAttempt = now;  // the next tick tries again
        NoteFirstContact();
      }
      break;
    case Link::Ready:
      if (ping && pa_operation_get_state(ping) != PA_OPERATION_RUNNING) {
        pa_operation_unref(ping);
        ping = nullptr;
      }
      if ((ping && now - pingSent > kAnswerLimit) || (listing && now - listingStarted > kAnswerLimit)) {
        // The server does not answer: hung. Start over once it does.
        DropConnection();
        nextAttempt = now + kRetryEvery;
      } else if (!ping) {
        ping = pa_context_get_server_info(ctx, Ignore, nullptr);
        pingSent = now;
      }
      break;
  }
  for (PulseStream* s : streams) s->CheckStall(now);
}

// Loop thread. Asks for the server's defaults, sources and sinks at once.
void PulseBackend::Core::BeginListing() {
  if (!ctx) return;
  listing = std::make_unique<Listing>();
  listing->core = this;
  listing->covers = announced.load();
  listing->pending = 3;
  listingStarted = Clock::now();
  pa_operation* ops[] = {pa_context_get_server_info(ctx, OnListedServer, listing.get()),
                         pa_context_get_source_info_list(ctx, OnListedSource, listing.get()),
                         pa_context_get_sink_info_list(ctx, OnListedSink, listing.get())};
  for (pa_operation* op : ops) {
    if (op)
      pa_operation_unref(op);
    else
      listing->pending = -1;  // the connection is failing; its state callback follows
  }
}

void PulseBackend::Core::OnListedServer(pa_context*, const pa_server_info* i, void* ud) {
  auto* l = static_cast<Listing*>(ud);
  if (i) {
    l->defaultSource = i->default_source_name ? i->default_source_name : "";
    l->defaultSink = i->default_sink_name ? i->default_sink_name : "";
  } else {
    l->complete = false;
  }
  if (--l->pending == 0) l->core->FinishListing(*l);
}

void PulseBackend::Core::OnListedSource(pa_context*, const pa_source_info* i, int eol, void* ud) {
  auto* l = static_cast<Listing*>(ud);
  if (eol == 0 && i) {
    l->found.push_back(Describe(i, true, i->monitor_of_sink != PA_INVALID_INDEX));
    return;
  }
  if (eol < 0) l->complete = false;
  if (--l->pending == 0) l->core->FinishListing(*l);
}

void PulseBackend::Core::OnListedSink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  auto* l = static_cast<Listing*>(ud);
  if (eol == 0 && i) {
    l->found.push_back(Describe(i, false, false));
    return;
  }
  if (eol < 0) l->complete = false;
  if (--l->pending == 0) l->core->FinishListing(*l);
}

// Loop thread. Merges what was found into the table: known names keep their
// numbers, new ones are appended, missing ones lose BASS_DEVICE_ENABLED.
void PulseBackend::Core::FinishListing(Listing& l) {
  std::unique_ptr<Listing> done = std::move(listing);  // l lives until the end of this call
  if (l.complete) {
    std::lock_guard lock(tableMutex);
    for (auto& e : entries) e.present = false;
    for (auto& f : l.found) {
      auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.device.source == f.source && e.device.paName == f.paName;
      });
      if (it == entries.end()) it = entries.insert(entries.end(), Entry{});
      it->device = std::move(f);
      it->present = true;
    }
    for (auto& e : entries) {
      const Found& d = e.device;
      std::uint32_t flags = 0;
      if (e.present && !d.portUnavailable) flags |= kEnabled;
      if (d.source) flags |= kInput;
      if (d.monitor) flags |= kLoopback;
      const std::string& def = d.source ? l.defaultSource : l.defaultSink;
      if (e.present && !d.monitor && !def.empty() && d.paName == def) flags |= kDefault;
      e.flags = flags;
    }
    tableCovers = l.covers;
  }
  if (l.complete && link == Link::Connecting) {
    link = Link::Ready;
    NoteFirstContact();
  }
  tableChanged.notify_all();
  SignalLoop(ml);
  if (listingAgain || !l.complete) {
    listingAgain = false;
    BeginListing();
  }
}

}  // namespace audio

namespace audio {

PulseBackend::PulseBackend(std::string server) : core_(std::make_shared<Core>()) {
  core_->server = std::move(server);
}

PulseBackend::~PulseBackend() = default;

bool PulseBackend::Available() {
  core_->EnsureStarted();
  return core_->link == Core::Link::Ready;
}

std::vector<DeviceInfo> PulseBackend::Devices(bool refresh) {
  core_->EnsureStarted();
  std::unique_lock lock(core_->tableMutex);
  if (refresh && core_->link == Core::Link::Ready) {
    // Changes the server has announced are fetched by the loop; wait for them briefly.
    const std::uint64_t want = core_->announced.load();
    core_->tableChanged.wait_for(lock, kListingLimit,
                                 [&] { return core_->tableCovers >= want || core_->link != Core::Link::Ready; });
  }
  std::vector<DeviceInfo> out;
  if (core_->link != Core::Link::Ready) return out;
  out.reserve(core_->entries.size());
  for (const auto& e : core_->entries)
    out.push_back({e.device.description, e.flags, e.device.rate, e.device.channels});
  return out;
}

bool PulseBackend::Probe(std::uint32_t number) {
  core_->EnsureStarted();
  std::lock_guard lock(core_->tableMutex);
  return core_->link == Core::Link::Ready && number < core_->entries.size() && core_->entries[number].present &&
         (core_->entries[number].flags & kEnabled);
}

std::unique_ptr<DeviceStream> PulseBackend::OpenCapture(std::uint32_t number, const StreamParams& params,
                                                        CaptureSink& sink) {
  core_->EnsureStarted();
  Found device;
  if (!core_->ml || !core_->Find(number, device) || !device.source) return nullptr;
  auto s = std::make_unique<PulseStream>(core_, params, &sink, nullptr);
  if (!s->Connect(device, params.periodFrames)) return nullptr;
  return s;
}

std::unique_ptr<DeviceStream> PulseBackend::OpenOutput(std::uint32_t number, const StreamParams& params,
                                                       OutputSource& source) {
  core_->EnsureStarted();
  Found device;
  if (!core_->ml || !core_->Find(number, device) || device.source) return nullptr;
  auto s = std::make_unique<PulseStream>(core_, params, nullptr, &source);
  if (!s->Connect(device, params.periodFrames)) return nullptr;
  return s;
}

bool PulseBackend::SetVolume(std::uint32_t number, float level) {
  core_->EnsureStarted();
  Found device;
  if (!core_->ml || !core_->Find(number, device)) return false;
  pa_cvolume cv;
  const auto v = static_cast<pa_volume_t>(std::lround(std::clamp(level, 0.0f, 1.0f) * PA_VOLUME_NORM));
  pa_cvolume_set(&cv, static_cast<unsigned>(std::max<std::uint32_t>(device.channels, 1)), v);
  LoopLock loop(core_->ml);
  if (!core_->ctx || core_->link != Core::Link::Ready) return false;
  // Sent, not awaited: a hung server must not hold up the slider.
  const char* name = device.paName.c_str();
  pa_operation* op = device.source ? pa_context_set_source_volume_by_name(core_->ctx, name, &cv, IgnoreSuccess, nullptr)
                                   : pa_context_set_sink_volume_by_name(core_->ctx, name, &cv, IgnoreSuccess, nullptr);
  if (!op) return false;
  pa_operation_unref(op);
  return true;
}

std::optional<float> PulseBackend::GetVolume(std::uint32_t number) {
  core_->EnsureStarted();
  Found device;
  if (!core_->ml || !core_->Find(number, device)) return std::nullopt;
  Answer a;
  a.ml = core_->ml;
  LoopLock loop(core_->ml);
  if (!core_->ctx || core_->link != Core::Link::Ready) return std::nullopt;
  const char* name = device.paName.c_str();
  pa_operation* op = device.source ? pa_context_get_source_info_by_name(core_->ctx, name, OnSourceVolume, &a)
                                   : pa_context_get_sink_info_by_name(core_->ctx, name, OnSinkVolume, &a);
  if (!op) return std::nullopt;
  const bool answered = WaitUntil(core_->ml, Clock::now() + kCallLimit,
                                  [&] { return a.done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // A late answer must not reach `a` after we have gone.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!answered || a.volume < 0.0f) return std::nullopt;
  return a.volume;
}

}  // namespace audio
