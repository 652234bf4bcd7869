#include "recording/recording_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "app/app_state.h"
#include "playback/playback.h"
#include "recording/audio_library.h"
#include "recording/capture_input.h"
#include "recording/recording_parts.h"
#include "recording/temp_recording.h"
#include "recording/wave_image.h"
#include "util/write_fully.h"

bool StartRecording(int rate) {
  AppState& s = State();
  const std::uint32_t r = rate > 0 ? static_cast<std::uint32_t>(rate) : 0;
  if (!PrepareRecordImage(r)) return false;  // no memory for the first block: nothing else made yet

  s.RecordMixer = r != 0 ? BASS_Mixer_StreamCreate(r, 2, BASS_STREAM_DECODE) : 0;
  if (s.RecordMixer == 0) {
    // No mixer (e.g. rate 0 from an empty rate text): a device started now
    // would record nothing, so the start is abandoned before the mirror file
    // of the last recording is replaced.
    s.RecordBuffer.Free();
    return false;
  }
  BASS_Mixer_StreamAddChannel(s.RecordMixer, s.InputStream, 0);

  // The mirror starts with the header (sizes 0) the image begins with.
  CreateTempRecording();
  BeginRecordingParts();
  StartRecordingTimeline(r);
  s.FirstBlockPending = true;

  // Start only our capture device: when it cannot be selected, Start would act
  // on whatever device is current on this thread.
  const bool started =
      BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.InputDevice)) != 0 && BASS_WASAPI_Start() != 0;
  if (!started) {
    s.RecordingRate = 0;
    BASS_StreamFree(s.RecordMixer);
    s.RecordMixer = 0;
    s.RecordBuffer.Free();
    DiscardTempRecording();
    return false;
  }
  return true;
}

void PauseRecording() {
  AppState& s = State();
  if (BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.InputDevice))) BASS_WASAPI_Stop(0);
  // The rate converter keeps its last milliseconds and gives them out when
  // the audio goes on, so the two stretches join without a gap.
  s.FirstBlockPending = false;
  s.RecordingPaused = true;
}

bool ResumeRecording() {
  AppState& s = State();
  const std::int64_t held = (s.RecordBuffer.RecordUsed() - kWaveHeaderBytes) / 4;
  if (s.RecordingRate != 0)
    s.RecordingStarted = std::chrono::steady_clock::now() -
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(held) / s.RecordingRate));
  s.RecordingPaused = false;
  return BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.InputDevice)) != 0 && BASS_WASAPI_Start() != 0;
}

void EndCapture() {
  AppState& s = State();
  // Stop(0): what the device captured before the press still reaches the
  // image. After Stop returns no capture callback runs, so the image,
  // RecordUsed and the file are the window thread's again.
  const bool selected = BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.InputDevice)) != 0;
  const bool delivering = selected && BASS_WASAPI_IsStarted() != 0;
  if (selected) BASS_WASAPI_Stop(0);
  // The rate converter holds back its last milliseconds until told the input
  // has ended.
  FinishInputStream();
  // No device was delivering (lost, or no server): the time up to the press
  // is still part of the recording.
  // A paused recording's clock stands still.
  if (!delivering && !s.RecordingPaused) CatchUpWithSilence();
  s.RecordingPaused = false;
  BASS_StreamFree(s.RecordMixer);
  s.RecordMixer = 0;
  s.RecordingRate = 0;

  const std::int32_t used = s.RecordBuffer.RecordUsed();
  const auto riffSize = static_cast<std::uint32_t>(used - 8);
  const auto dataSize = static_cast<std::uint32_t>(used - kWaveHeaderBytes);
  s.WaveHeader.riffSize = riffSize;
  s.WaveHeader.dataSize = dataSize;
  s.RecordBuffer.PatchSizes(riffSize, dataSize);
}

void SealRecording() {
  AppState& s = State();
  CloseTempRecording();
  s.PlaybackStream = OpenPlaybackStream();
  if (s.PlaybackStream != 0 && s.OutputMixer != 0) BASS_Mixer_StreamAddChannel(s.OutputMixer, s.PlaybackStream, 0);
}


void StopRecording() {
  EndCapture();
  SealRecording();
}

bool WriteRecordingFile(const std::string& path) {
  AppState& s = State();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok;
  if (s.RecordMixer != 0) {
    // Capture may append (and move the image) meanwhile.
    ok = s.RecordBuffer.ReadSnapshot([fd](const std::uint8_t* p, std::size_t n) { return WriteFully(fd, p, n); });
  } else {
    ok = WriteFully(fd, s.RecordBuffer.Bytes(), static_cast<std::size_t>(s.RecordBuffer.AvailableBytes()));
  }
  if (::close(fd) != 0) ok = false;
  // A cut-off file (a full disk) would pass for a recording in the list.
  if (!ok) ::unlink(path.c_str());
  return ok;
}
