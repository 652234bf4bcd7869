#include "recording/capture_input.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/app_state.h"
#include "recording/audio_library.h"
#include "recording/input_peak.h"
#include "recording/recording_parts.h"
#include "recording/temp_recording.h"

namespace {
std::function<void()>& FullHandler() {
  static std::function<void()> handler;
  return handler;
}
}  // namespace

void SetRecordingFullHandler(std::function<void()> handler) { FullHandler() = std::move(handler); }

void ListCaptureDevices(QComboBox& cmbInput) {
  AppState& s = State();
  for (std::uint32_t i = 0;; ++i) {
    BASS_WASAPI_DEVICEINFO info;
    if (!BASS_WASAPI_GetDeviceInfo(i, &info)) break;
    if (!(info.flags & BASS_DEVICE_INPUT) || !(info.flags & BASS_DEVICE_ENABLED)) continue;
    {
      // The first item added would otherwise become the current one.
      const QSignalBlocker quiet(cmbInput);
      cmbInput.addItem(QString::fromStdString(info.name), static_cast<int>(i));
      cmbInput.setCurrentIndex(-1);
    }
    if (info.flags & BASS_DEVICE_DEFAULT) {
      s.InputDevice = static_cast<int>(i);
      s.DeviceListFilling = true;
      DeviceChosen(cmbInput);
    }
  }
  s.DeviceListFilling = false;
}

void DeviceChosen(QComboBox& cmbInput) {
  AppState& s = State();
  if (!s.DeviceListFilling) {
    // Free only our own capture device: when it cannot be selected (never
    // opened, or it failed to open) the current device is another one, e.g.
    // the output device, which must stay.
    if (BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.InputDevice))) {
      // During a recording the old device's last audio stays in it.
      if (s.RecordMixer != 0 && BASS_WASAPI_Stop(0)) FinishInputStream();
      BASS_WASAPI_Free();
    }
    BASS_StreamFree(s.InputStream);
    s.InputStream = 0;
    const QVariant value = cmbInput.currentData();
    s.InputDevice = value.isValid() ? value.toInt() : -1;
  }
  // The user's choice (or the start-up default): the device a recording
  // comes back to when it had to make do with another one.
  s.ChosenInputDevice = s.InputDevice;
  OpenInputDevice();
}

bool OpenInputDevice() {
  AppState& s = State();
  if (!BASS_WASAPI_Init(s.InputDevice, 0, 0, 0, 1.0f, 0.1f, &InputCallback, nullptr)) return false;
  BASS_WASAPI_INFO info{};
  BASS_WASAPI_GetInfo(&info);
  s.InputStream = BASS_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  if (s.RecordMixer == 0) return true;
  BASS_Mixer_StreamAddChannel(s.RecordMixer, s.InputStream, 0);
  // The time the switch takes is kept as silence once the first block shows
  // where the new device's audio begins.
  s.FirstBlockPending = true;
  return BASS_WASAPI_Start() != 0;
}

bool AppendToRecording(const void* bytes, std::size_t n) {
  RecordImage& image = State().RecordBuffer;
  if (!image.Append(bytes, n)) return false;
  MirrorTempRecording();
  if (image.SealedParts() != 0) NotePartSealed();
  return true;
}

bool PullRecordMixer() {
  AppState& s = State();
  // One pull buffer per thread, made on its first call: its content never
  // matters beyond the n bytes each pull fills.
  thread_local std::unique_ptr<std::uint8_t[]> pull(new std::uint8_t[kPullBytes]());
  for (;;) {
    const std::int32_t n = BASS_ChannelGetData(s.RecordMixer, pull.get(), kPullBytes);
    if (n <= 0) return true;
    if (!AppendToRecording(pull.get(), static_cast<std::size_t>(n))) return false;
  }
}

void StartRecordingTimeline(std::uint32_t rate) {
  AppState& s = State();
  s.RecordingRate = rate;
  s.RecordingStarted = std::chrono::steady_clock::now();
}

std::int64_t FramesDueAt(std::chrono::steady_clock::time_point moment) {
  const AppState& s = State();
  const std::chrono::duration<double> since = moment - s.RecordingStarted;
  return static_cast<std::int64_t>(since.count() * s.RecordingRate);
}

std::int64_t FramesDueNow() { return FramesDueAt(std::chrono::steady_clock::now()); }

namespace {

// Appends silence so that the recording reaches the frames due at `moment`.
bool FillGapUpTo(std::chrono::steady_clock::time_point moment) {
  AppState& s = State();
  if (s.RecordMixer == 0 || s.RecordingRate == 0 || s.RecordBuffer.Full()) return true;
  static const std::vector<std::uint8_t> zeros(kPullBytes / 4 * 4, 0);
  const std::int64_t held = (s.RecordBuffer.RecordUsed() - kWaveHeaderBytes) / 4;
  std::int64_t missing = FramesDueAt(moment) - held;
  while (missing > 0) {
    const std::int64_t frames = std::min<std::int64_t>(missing, static_cast<std::int64_t>(zeros.size() / 4));
    if (!AppendToRecording(zeros.data(), static_cast<std::size_t>(frames) * 4)) {
      if (const auto& handler = FullHandler()) handler();
      return false;
    }
    missing -= frames;
  }
  return true;
}

// Capture thread, with the first block of a device started for a recording.
// The block and what queues behind it reach back to when the device's audio
// began; the time before that which the recording lacks (the device's
// start-up, a switch of device) is kept as silence, so the recording keeps
// to the clock: a few tens of milliseconds at an ordinary start, seconds for
// a slow device.
bool PlaceFirstBlock(std::uint32_t bytes) {
  BASS_WASAPI_INFO info{};
  if (!BASS_WASAPI_GetInfo(&info) || info.freq == 0 || info.chans == 0) return true;
  std::uint32_t zero = 0;
  const std::int32_t queued = BASS_WASAPI_GetData(&zero, BASS_DATA_AVAILABLE);
  const double frames = (static_cast<double>(bytes) + std::max(queued, 0)) / (sizeof(float) * info.chans);
  const auto began = std::chrono::steady_clock::now() -
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(frames / info.freq));
  return FillGapUpTo(began);
}

}  // namespace

bool CatchUpWithSilence() { return FillGapUpTo(std::chrono::steady_clock::now()); }

void FinishInputStream() {
  AppState& s = State();
  if (s.InputStream == 0) return;
  BASS_StreamPutData(s.InputStream, nullptr, BASS_STREAMPROC_END);
  PullRecordMixer();
}

// Capture thread. Drains RecordMixer completely on every call, so no converted
// audio waits in the mixer between calls.
std::int32_t InputCallback(void* buffer, std::uint32_t length, void*) {
  AppState& s = State();
  if (s.RecordBuffer.Full()) return 0;
  if (s.FirstBlockPending.exchange(false) && !PlaceFirstBlock(length)) return 0;
  // The level meter shows what the device delivered, before conversion.
  MeasureInputBlock(buffer, length);
  BASS_StreamPutData(s.InputStream, buffer, length);
  if (!PullRecordMixer()) {
    if (const auto& handler = FullHandler()) handler();
    return 0;
  }
  return 1;
}
