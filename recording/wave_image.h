#pragma once
// The WAV header record and the in-memory recording image (its crash-safe
// mirror file is temp_recording.h).
//
// Threads: the image is written by the capture callback (Append) and read by
// the window thread. Append and the snapshot reader share one mutex, held by
// Append only for the copy of one block (and an occasional enlargement) and by
// the reader for the copy of at most one block, so neither side waits long.
// Everything else here is window thread only and, unless it says otherwise,
// only while the capture device is stopped.
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>



constexpr std::int32_t kWaveHeaderBytes = 44;
// Upper bound of a single append: the capture callback pulls at most this much.
constexpr std::int32_t kMaxBlockBytes = 50000;
// Largest image the 32-bit size fields can describe; a recording that
// reaches it goes on in a new part.
constexpr std::int64_t kMaxImageBytes = 2147483647;

struct WaveHeaderRecord {
  // RIFF chunk head
  char riffId[4]{};
  std::uint32_t riffSize = 0;
  char formType[4]{};
  // format chunk
  char fmtId[4]{};
  std::uint32_t fmtSize = 0;
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t byteRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  // data chunk head
  char dataId[4]{};
  std::uint32_t dataSize = 0;
};

using WaveHeaderBytes = std::array<std::uint8_t, kWaveHeaderBytes>;

// Fills every field for a 16-bit stereo PCM recording at `rate`, sizes 0.
void FillWaveHeader(WaveHeaderRecord& header, std::uint32_t rate);
// The 44 bytes as they lie on disk: little-endian, no padding.
WaveHeaderBytes SerializeWaveHeader(const WaveHeaderRecord& header);
// Writes v as 4 little-endian bytes at out; reads them back.
void PutLE32(std::uint8_t* out, std::uint32_t v);
std::uint32_t GetLE32(const std::uint8_t* in);

class RecordImage {
 public:
  // One contiguous WAV image: the header and the data after it. A recording
  // is one part, or several when it runs past the size limit: the part that
  // reaches the limit is sealed and the next begins with a header of its own.
  // Its fields belong to the image and are read through it (StateOf, CopyOut).
  struct Part {
    Part() = default;
    ~Part();
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::int64_t used = 0;
    bool sealed = false;
    std::chrono::system_clock::time_point sealedAt{};
    std::shared_ptr<Part> next;  // the part that followed it
  };
  struct PartState {
    std::int64_t used = 0;
    bool sealed = false;
    std::chrono::system_clock::time_point sealedAt{};
    std::shared_ptr<const Part> next;
  };

  RecordImage() = default;
  ~RecordImage() = default;
  RecordImage(const RecordImage&) = delete;
  RecordImage& operator=(const RecordImage&) = delete;

  // Allocation unit: size of the first allocation and the margin kept above
  // RecordUsed. 0 until start-up found a capture device; the image then still
  // gets room for its header.
  std::int32_t RecordStep = 0;

  // Frees the previous image (PlaybackStream must be freed before), allocates
  // the first block, sets RecordUsed to 44 and copies the header in. Returns
  // false when the allocation fails; there is no image then.
  bool Prepare(const WaveHeaderBytes& header);

  // Capture thread. Copies n bytes to the end of the image, enlarging first
  // when needed. A block that would take the image past the size limit seals
  // the current part and goes, whole, into the next one, which starts with
  // the same header (sizes 0): no sample is lost or doubled between them.
  // Returns false, and takes nothing, when memory is exhausted; the image
  // stays usable with what it holds, Full() becomes true and every later
  // Append refuses until the next Prepare.
  bool Append(const void* block, std::size_t n);

  // Writes the RIFF size and data size into the current part's header.
  void PatchSizes(std::uint32_t riffSize, std::uint32_t dataSize);

  // Releases the image. RecordUsed keeps its value.
  void Free();

  // Bytes in use in the current part: header plus data appended so far. Any thread.
  std::int32_t RecordUsed() const { return used_.load(std::memory_order_acquire); }
  // True once Append has refused a block. Any thread.
  bool Full() const { return full_.load(std::memory_order_acquire); }
  bool Exists() const;

  // Direct access to the current part's contiguous bytes, for use while
  // capture is stopped (the playback memory stream, the final file). nullptr
  // when there is no image. The first AvailableBytes() bytes are valid.
  const std::uint8_t* Bytes() const;
  std::int32_t AvailableBytes() const { return Bytes() ? RecordUsed() : 0; }

  // A consistent copy of the current part while capture may run: the bytes
  // [0, RecordUsed) as RecordUsed stood at the call, handed to `sink` in
  // pieces of at most kMaxBlockBytes. Each piece is copied under the lock into
  // a private buffer; `sink` runs outside the lock. Stops early and returns
  // false when `sink` returns false. Window thread.
  bool ReadSnapshot(const std::function<bool(const std::uint8_t*, std::size_t)>& sink) const;

  // Copies up to `max` bytes of the current part (or of `part`) from `offset`
  // on, as far as it reaches, into dst; returns how many (0 with no image).
  // Any thread; holds the lock only for the copy.
  std::size_t CopyOut(std::int64_t offset, std::uint8_t* dst, std::size_t max) const;
  std::size_t CopyOut(const Part& part, std::int64_t offset, std::uint8_t* dst, std::size_t max) const;

  // The part that grows now; parts sealed since Prepare, counted; the oldest
  // sealed part not yet taken (window thread), and what a part holds now.
  std::shared_ptr<const Part> CurrentPart() const;
  std::uint64_t SealedParts() const { return sealedCount_.load(std::memory_order_acquire); }
  std::shared_ptr<const Part> TakeSealedPart();
  PartState StateOf(const Part& part) const;

  // Allocated size of the current part; for tests and the benchmark.
  std::size_t Capacity() const;

  // Test seam: the largest part Append lets grow (kMaxImageBytes by default).
  void SetLimitForTesting(std::int64_t limit) { limit_ = limit; }

 private:
  bool EnsureCapacity(Part& part, std::int64_t needed);  // with mu_ held
  std::shared_ptr<Part> NewPart();                        // with mu_ held; null without memory

  mutable std::mutex mu_;
  std::shared_ptr<Part> part_;                  // under mu_ (read without it only while capture is stopped)
  std::deque<std::shared_ptr<Part>> sealed_;    // under mu_: sealed, not yet taken
  WaveHeaderBytes header_{};                    // under mu_: what every part begins with
  std::atomic<std::int32_t> used_{0};
  std::atomic<bool> full_{false};
  std::atomic<std::uint64_t> sealedCount_{0};
  std::int64_t limit_ = kMaxImageBytes;
};

// Step one of a start: frees PlaybackStream and the previous image, fills
// WaveHeader for `rate` and prepares RecordBuffer with it. Returns false when
// the image could not be allocated. Window thread, capture stopped.
bool PrepareRecordImage(std::uint32_t rate);
