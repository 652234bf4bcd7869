#include "playback/playback.h"

#include "app/app_state.h"

namespace {

// Sets the output chain up again from the default output device, with a new
// mixer and a new stream over the image. After a failure nothing may act on
// the old device, or on whichever device happens to be current, again.
bool SetUpOutputChainAgain() {
  AppState& s = State();
  BASS_StreamFree(s.OutputMixer);
  s.OutputMixer = 0;
  if (!OpenOutputDevice()) return false;
  BASS_StreamFree(s.PlaybackStream);
  s.PlaybackStream = OpenPlaybackStream();
  return true;
}

}  // namespace

bool OpenOutputDevice() {
  AppState& s = State();
  if (BASS_WASAPI_Init(-1, 0, 0, 0, 0.4f, 0.05f, &OutputCallback, nullptr) != 1) {
    s.OutputDevice = -1;
    return false;
  }
  s.OutputDevice = BASS_WASAPI_GetDevice();
  BASS_WASAPI_INFO info{};
  BASS_WASAPI_GetInfo(&info);
  s.OutputMixer =
      BASS_Mixer_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_MIXER_END | BASS_MIXER_POSEX);
  return true;
}

std::uint32_t OpenPlaybackStream() {
  AppState& s = State();
  // While a recording runs the image grows and may move: no stream may read it.
  if (s.RecordMixer != 0 || !s.RecordBuffer.Exists()) return 0;
  return BASS_StreamCreateFile(1, s.RecordBuffer.Bytes(), 0, static_cast<QWORD64>(s.RecordBuffer.RecordUsed()),
                               BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
}

void PlayRecording() {
  AppState& s = State();
  if (s.OutputDevice < 0 || BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.OutputDevice)) != 1) {
    // No usable output device (start-up or an earlier rebuild could not set
    // one up): try again now, rather than stay silent until a restart. Never
    // touch another device: the capture device must not start outside a recording.
    if (!SetUpOutputChainAgain()) return;
  } else if (BASS_WASAPI_IsStarted()) {
    // Playing: release the device and build the chain anew.
    BASS_WASAPI_Free();
    if (!SetUpOutputChainAgain()) return;
  }
  if (s.PlaybackStream != 0) BASS_Mixer_StreamAddChannel(s.OutputMixer, s.PlaybackStream, 0);
  if (BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.OutputDevice)) != 1) return;
  BASS_WASAPI_Stop(1);
  BASS_Mixer_ChannelSetPosition(s.PlaybackStream, 0, BASS_POS_BYTE);
  BASS_ChannelSetPosition(s.OutputMixer, 0, BASS_POS_BYTE);
  BASS_WASAPI_Start();
}

std::int32_t OutputCallback(void* buffer, std::uint32_t length, void*) {
  const std::int32_t n = BASS_ChannelGetData(State().OutputMixer, buffer, length);
  if (n >= 0) return n;
  std::uint32_t zero = 0;
  if (BASS_WASAPI_GetData(&zero, BASS_DATA_AVAILABLE) == 0) {
    BASS_WASAPI_Stop(0);
    return 0;
  }
  return n;
}
