#include "recording/input_recovery.h"

#include "app/app_state.h"
#include "recording/audio_library.h"
#include "recording/capture_input.h"
#include "recording/recording_status.h"

namespace {

// What went wrong last, so the right word is said when it is over.
enum class Trouble { None, Device, Server };

struct Watch {
  Trouble trouble = Trouble::None;
};

Watch& W() {
  static Watch watch;
  return watch;
}

struct Devices {
  bool serverUp = false;
  std::vector<BASS_WASAPI_DEVICEINFO> all;

  bool UsableInput(int n) const {
    if (n < 0 || static_cast<std::size_t>(n) >= all.size()) return false;
    const std::uint32_t f = all[static_cast<std::size_t>(n)].flags;
    return (f & BASS_DEVICE_INPUT) && (f & BASS_DEVICE_ENABLED);
  }
  // The server's default input; monitors of outputs never stand in for a microphone.
  int DefaultInput() const {
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::uint32_t f = all[i].flags;
      if ((f & BASS_DEVICE_INPUT) && (f & BASS_DEVICE_ENABLED) && (f & BASS_DEVICE_DEFAULT) &&
          !(f & BASS_DEVICE_LOOPBACK))
        return static_cast<int>(i);
    }
    return -1;
  }
  std::string Name(int n) const {
    return n >= 0 && static_cast<std::size_t>(n) < all.size() ? all[static_cast<std::size_t>(n)].name : std::string();
  }
};

Devices Look() {
  Devices d;
  BASS_WASAPI_DEVICEINFO info;
  for (std::uint32_t i = 0; BASS_WASAPI_GetDeviceInfo(i, &info); ++i) d.all.push_back(info);
  d.serverUp = !d.all.empty() || BASS_ErrorGetCode() != BASS_ERROR_DRIVER;
  return d;
}

void Tell(const std::string& text) { TellAboutRecording(text); }

bool Delivering() {
  const AppState& s = State();
  return s.InputDevice >= 0 && BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.InputDevice)) == 1 &&
         BASS_WASAPI_IsStarted() != 0;
}

// Lets the current capture device go. During a recording, what it delivered
// before it went (and what the converter held of it) stays in the recording.
void ReleaseInput() {
  AppState& s = State();
  if (s.InputDevice >= 0 && BASS_WASAPI_SetDevice(static_cast<std::uint32_t>(s.InputDevice))) {
    if (s.RecordMixer != 0 && BASS_WASAPI_Stop(0)) FinishInputStream();
    BASS_WASAPI_Free();
  }
  BASS_StreamFree(s.InputStream);
  s.InputStream = 0;
}

// Opens device n as InputDevice (and starts it during a recording). On
// failure nothing of it is left open.
bool Open(int n) {
  AppState& s = State();
  s.InputDevice = n;
  if (OpenInputDevice()) return true;
  ReleaseInput();
  return false;
}

}  // namespace

void WatchRecordingInput() {
  AppState& s = State();
  if (s.RecordMixer == 0 || s.RecordBuffer.Full() || s.RecordingPaused) return;
  Watch& w = W();
  const bool delivering = Delivering();
  if (delivering && s.InputDevice == s.ChosenInputDevice) return;
  const Devices devices = Look();
  if (delivering) {
    // A stand-in is running: the chosen device is taken back once it is there.
    if (!devices.UsableInput(s.ChosenInputDevice)) return;
    ReleaseInput();
    if (Open(s.ChosenInputDevice)) {
      Tell(kTextInputBack);
      w.trouble = Trouble::None;
      return;
    }
    // It could not be started after all: keep recording, from whatever is there.
  }

  // Nothing delivers: the device was lost, or the server is gone or hung.
  if (s.InputStream != 0) {
    ReleaseInput();
    if (w.trouble == Trouble::None) w.trouble = devices.serverUp ? Trouble::Device : Trouble::Server;
  }
  if (!devices.serverUp) w.trouble = Trouble::Server;
  if (!CatchUpWithSilence()) return;  // full: the recording is being stopped

  const bool wasServer = w.trouble == Trouble::Server;
  if (devices.UsableInput(s.ChosenInputDevice) && Open(s.ChosenInputDevice)) {
    Tell(wasServer ? kTextServerBack : kTextInputBack);
    w.trouble = Trouble::None;
    return;
  }
  const int standIn = devices.DefaultInput();
  if (standIn >= 0 && standIn != s.ChosenInputDevice && Open(standIn)) {
    Tell(kTextInputLostUsing + devices.Name(standIn));
    if (w.trouble == Trouble::Server) w.trouble = Trouble::Device;
    return;
  }
  s.InputDevice = s.ChosenInputDevice;  // the device to come back to
  Tell(devices.serverUp ? kTextInputLostSilence : kTextServerGone);
}

bool ReopenInput() {
  AppState& s = State();
  const Devices devices = Look();
  ReleaseInput();
  if (devices.UsableInput(s.ChosenInputDevice) && Open(s.ChosenInputDevice)) return true;
  const int standIn = devices.DefaultInput();
  if (standIn < 0 || standIn == s.ChosenInputDevice || !Open(standIn)) {
    s.InputDevice = s.ChosenInputDevice;
    return false;
  }
  if (s.ChosenInputDevice < 0) {
    // Nothing was chosen (none was there at start-up): this one is it now.
    s.ChosenInputDevice = standIn;
    return true;
  }
  Tell(kTextInputLostUsing + devices.Name(standIn));
  W().trouble = Trouble::Device;
  return true;
}

void EndRecordingInputWatch() {
  W() = Watch{};
  EndRecordingNews();
}
