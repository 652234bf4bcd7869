/*
 * Builds the 44-byte WAV header of a 16-bit stereo PCM recording and keeps the recording in memory
 * as growing images guarded by one mutex. PrepareRecordImage fills the header, serializes it and
 * passes it to RecordImage::Prepare, which starts the first part. The capture callback then calls
 * Append, which grows the part with realloc. Past the size limit, Append seals the part and
 * carries on in a fresh part that begins with the same header. Readers take a shared_ptr to a part
 * under the lock and copy from it in pieces through CopyOut, so the part stays alive after it is
 * sealed, freed or replaced. Sealed parts wait in a queue until TakeSealedPart hands out the
 * oldest.
 */
#include "recording/wave_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "app/app_state.h"
#include "recording/audio_library.h"

namespace {
// Low byte first, the order every multi-byte WAV field uses.
void PutLE16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v & 0xFF);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace

// Byte i holds bits 8i to 8i+7, so 0x12345678 is stored as 78 56 34 12.
void PutLE32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// Inverse of PutLE32: byte 0 is the least significant.
std::uint32_t GetLE32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void FillWaveHeader(WaveHeaderRecord& h, std::uint32_t rate) {
  std::memcpy(h.riffId, "RIFF", 4);
  // Both sizes stay 0 until PatchSizes writes them; SaveRecoveredCopy takes two zero sizes as the
  // mark of an interrupted recording.
  h.riffSize = 0;
  std::memcpy(h.formType, "WAVE", 4);
  std::memcpy(h.fmtId, "fmt ", 4);
  h.fmtSize = 16;
  h.formatTag = 1;
  h.channels = 2;
  h.bitsPerSample = 16;
  h.sampleRate = rate;
  // 2 channels × 16 bits / 8 gives 4 bytes per frame, so the byte rate below is rate × 4; 44100
  // gives 176400.
  h.blockAlign = static_cast<std::uint16_t>(h.channels * h.bitsPerSample / 8);
  // A rate from an odd combo text must not wrap the 32-bit field.
  const std::uint64_t byteRate = std::uint64_t{rate} * h.blockAlign;
  // Any rate of 1073741824 or more would exceed 32 bits once multiplied by 4, so it gets
  // 4294967295 instead.
  h.byteRate = static_cast<std::uint32_t>(std::min<std::uint64_t>(byteRate, std::numeric_limits<std::uint32_t>::max()));
  std::memcpy(h.dataId, "data", 4);
  h.dataSize = 0;
}

// Offsets follow the canonical layout: 0 RIFF, 4 size, 8 WAVE, 12 fmt, 16 to 35 the format fields,
// 36 data, 40 data size. Each field is written separately, so struct padding never reaches the
// bytes.
WaveHeaderBytes SerializeWaveHeader(const WaveHeaderRecord& h) {
  WaveHeaderBytes b{};
  std::memcpy(&b[0], h.riffId, 4);
  PutLE32(&b[4], h.riffSize);
  std::memcpy(&b[8], h.formType, 4);
  std::memcpy(&b[12], h.fmtId, 4);
  PutLE32(&b[16], h.fmtSize);
  PutLE16(&b[20], h.formatTag);
  PutLE16(&b[22], h.channels);
  PutLE32(&b[24], h.sampleRate);
  PutLE32(&b[28], h.byteRate);
  PutLE16(&b[32], h.blockAlign);
  PutLE16(&b[34], h.bitsPerSample);
  std::memcpy(&b[36], h.dataId, 4);
  PutLE32(&b[40], h.dataSize);
  return b;
}

// free matches the malloc in NewPart and the realloc in EnsureCapacity, which are the only sources
// of data.
RecordImage::Part::~Part() { std::free(data); }

bool RecordImage::Exists() const {
  std::lock_guard<std::mutex> lk(mu_);
  return part_ && part_->data != nullptr;
}

const std::uint8_t* RecordImage::Bytes() const {
  std::lock_guard<std::mutex> lk(mu_);
  return part_ ? part_->data : nullptr;
}

std::size_t RecordImage::Capacity() const {
  std::lock_guard<std::mutex> lk(mu_);
  return part_ ? part_->capacity : 0;
}

// First block: one RecordStep, but never less than the header.
std::shared_ptr<RecordImage::Part> RecordImage::NewPart() {
  // A negative RecordStep counts as 0.
  const std::int64_t step = std::max<std::int32_t>(RecordStep, 0);
  // The first block is the smallest multiple of the step strictly above 44: step 4096 gives 4096,
  // step 40 gives 80, and step 44 gives 88. With no step, the block is exactly the header.
  const std::int64_t first = step > 0 ? step * (kWaveHeaderBytes / step + 1) : kWaveHeaderBytes;
  auto* p = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(first)));
  if (!p) return nullptr;
  auto part = std::make_shared<Part>();
  part->data = p;
  part->capacity = static_cast<std::size_t>(first);
  // Every part begins with the stored header, so a sealed part and the part after it each read as
  // a WAV image of their own.
  std::memcpy(part->data, header_.data(), header_.size());
  part->used = kWaveHeaderBytes;
  return part;
}

bool RecordImage::Prepare(const WaveHeaderBytes& header) {
  std::lock_guard<std::mutex> lk(mu_);
  // Old parts are dropped first; a reader still holding a shared_ptr keeps its part alive until it
  // lets go.
  part_.reset();
  sealed_.clear();
  sealedCount_.store(0, std::memory_order_release);
  full_.store(false, std::memory_order_release);
  header_ = header;
  part_ = NewPart();
  // On failure part_ stays empty, so the next Append finds no part and sets Full.
  if (!part_) return false;
  used_.store(kWaveHeaderBytes, std::memory_order_release);
  return true;
}

// Keeps at least the next multiple of RecordStep above the new end allocated,
// and grows geometrically beyond that so a long recording is not copied over
// and over. Large blocks are moved with mremap by the C library; pages not yet
// written cost no memory.
bool RecordImage::EnsureCapacity(Part& part, std::int64_t needed) {
  const std::int64_t step = std::max<std::int32_t>(RecordStep, 0);
  // wanted is the next multiple of the step strictly above needed; with step 4096, needed 8200
  // gives 12288.
  std::int64_t wanted = step > 0 ? step * (needed / step + 1) : needed;
  // wanted never exceeds limit_, unless needed itself already does.
  wanted = std::min(wanted, std::max(limit_, needed));
  const auto cap = static_cast<std::int64_t>(part.capacity);
  if (cap >= wanted) return true;
  // Doubling the current capacity keeps the number of copies logarithmic in the final size.
  // Continuing the example, a capacity of 8192 first asks for 16384.
  std::int64_t grown = std::max(wanted, cap * 2);
  grown = std::min(grown, std::max(limit_, wanted));
  // Tries the generous size first, then only the bare minimum; when both are equal, the loop stops
  // after one attempt.
  for (std::int64_t size : {grown, wanted}) {
    void* p = std::realloc(part.data, static_cast<std::size_t>(size));
    if (p) {
      part.data = static_cast<std::uint8_t*>(p);
      part.capacity = static_cast<std::size_t>(size);
      return true;
    }
    if (size == wanted) break;
  }
  return false;  // the old block stays valid and keeps its bytes
}

bool RecordImage::Append(const void* block, std::size_t n) {
  if (n == 0) return true;
  // Checked without the lock, so a refused capture callback never waits on the mutex.
  if (full_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lk(mu_);
  if (!part_ || !part_->data) {
    full_.store(true, std::memory_order_release);
    return false;
  }
  std::int64_t needed = part_->used + static_cast<std::int64_t>(n);
  // A part is sealed only when it holds data beyond its header and the block fits whole into a new
  // part; otherwise the block is refused below.
  if (needed > limit_ && part_->used > kWaveHeaderBytes &&
      kWaveHeaderBytes + static_cast<std::int64_t>(n) <= limit_) {
    // The size fields cannot describe more: this part is finished, the
    // recording goes on in the next one.
    auto next = NewPart();
    if (!next) {
      full_.store(true, std::memory_order_release);
      return false;
    }
    part_->sealed = true;
    part_->sealedAt = std::chrono::system_clock::now();
    part_->next = next;
    // sealed_ keeps the old part until TakeSealedPart takes it, and its next link lets anyone
    // holding it find the part that followed.
    sealed_.push_back(part_);
    part_ = std::move(next);
    used_.store(kWaveHeaderBytes, std::memory_order_release);
    sealedCount_.fetch_add(1, std::memory_order_acq_rel);
    needed = part_->used + static_cast<std::int64_t>(n);
  }
  // needed > limit_ still holds here for a block that cannot fit even an empty part, or for one
  // arriving while the part holds only its header; both are refused and set Full.
  if (needed > limit_ || !EnsureCapacity(*part_, needed)) {
    full_.store(true, std::memory_order_release);
    return false;
  }
  std::memcpy(part_->data + part_->used, block, n);
  part_->used = needed;
  // The cast fits, because with the default limit a part never exceeds 2147483647 bytes.
  used_.store(static_cast<std::int32_t>(needed), std::memory_order_release);
  return true;
}

void RecordImage::PatchSizes(std::uint32_t riffSize, std::uint32_t dataSize) {
  std::lock_guard<std::mutex> lk(mu_);
  // Only the current part is patched; sealed parts keep sizes of 0.
  if (!part_ || !part_->data || part_->capacity < static_cast<std::size_t>(kWaveHeaderBytes)) return;
  PutLE32(part_->data + 4, riffSize);
  PutLE32(part_->data + 40, dataSize);
}

void RecordImage::Free() {
  std::lock_guard<std::mutex> lk(mu_);
  part_.reset();
  sealed_.clear();
}

bool RecordImage::ReadSnapshot(const std::function<bool(const std::uint8_t*, std::size_t)>& sink) const {
  std::shared_ptr<const Part> part;
  std::int64_t end = 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // With no image there is nothing to copy, and that counts as success.
    if (!part_ || !part_->data) return true;
    // Holding the shared_ptr keeps this part alive even if Append seals it or Prepare or Free
    // replaces it meanwhile; end fixes the length of the snapshot.
    part = part_;
    end = part_->used;
  }
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::int64_t>(end, kMaxBlockBytes)));
  for (std::int64_t pos = 0; pos < end;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end - pos, kMaxBlockBytes));
    // CopyOut takes the lock again and reads part.data afresh for each piece, because a realloc in
    // Append may move the block between pieces.
    if (CopyOut(*part, pos, piece.data(), n) != n) return false;
    if (!sink(piece.data(), n)) return false;
    pos += static_cast<std::int64_t>(n);
  }
  return true;
}

std::size_t RecordImage::CopyOut(const Part& part, std::int64_t offset, std::uint8_t* dst, std::size_t max) const {
  std::lock_guard<std::mutex> lk(mu_);
  // An offset outside [0, used) yields 0, as does a part without data.
  if (!part.data || offset < 0 || offset >= part.used) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(part.used - offset, static_cast<std::int64_t>(max)));
  std::memcpy(dst, part.data + offset, n);
  return n;
}

std::size_t RecordImage::CopyOut(std::int64_t offset, std::uint8_t* dst, std::size_t max) const {
  const auto part = CurrentPart();
  return part ? CopyOut(*part, offset, dst, max) : 0;
}

std::shared_ptr<const RecordImage::Part> RecordImage::CurrentPart() const {
  std::lock_guard<std::mutex> lk(mu_);
  return part_;
}

// Oldest first: parts come out in the order Append sealed them.
std::shared_ptr<const RecordImage::Part> RecordImage::TakeSealedPart() {
  std::lock_guard<std::mutex> lk(mu_);
  if (sealed_.empty()) return nullptr;
  std::shared_ptr<const Part> oldest = sealed_.front();
  sealed_.pop_front();
  return oldest;
}

RecordImage::PartState RecordImage::StateOf(const Part& part) const {
  std::lock_guard<std::mutex> lk(mu_);
  // The four fields are copied under the lock so they agree with each other at one moment.
  return {part.used, part.sealed, part.sealedAt, part.next};
}

bool PrepareRecordImage(std::uint32_t rate) {
  AppState& s = State();
  // The playback stream is freed before the image it may play from is replaced.
  if (s.PlaybackStream != 0) {
    BASS_StreamFree(s.PlaybackStream);
    s.PlaybackStream = 0;
  }
  FillWaveHeader(s.WaveHeader, rate);
  return s.RecordBuffer.Prepare(SerializeWaveHeader(s.WaveHeader));
}
