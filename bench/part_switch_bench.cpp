// A long recording going on past the size limit: the capture callbacks'
// delivery across the switch to a new part, against the same length of time
// just before it. The whole program (offscreen window, scripted 96 kHz
// microphone) records at 96000 Hz; the first part is filled as fast as the
// pipeline goes, then the last seconds before the limit and the first after
// it are delivered in real time (0.1 s periods) while the finished part is
// written to its file. Prints figures; asserts nothing.
//
//   part_switch_bench [part bytes = 2147483647] [paced seconds each side = 10]
#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/window_lifecycle.h"
#include "audio/virtual_backend.h"
#include "library/recordings_list.h"
#include "recording/audio_library.h"
#include "recording/record_button.h"
#include "recording/recording_parts.h"
#include "counter_signal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 96000;
constexpr std::size_t kPeriod = kRate / 10;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long long partBytes = argc > 1 ? std::atoll(argv[1]) : kMaxImageBytes;
  const double paced = argc > 2 ? std::atof(argv[2]) : 10.0;
  if (partBytes < 44 + 4 * static_cast<long long>(kPeriod) || partBytes > kMaxImageBytes || paced <= 0) {
    std::fprintf(stderr, "usage: %s [part bytes] [paced seconds]\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir folder;
  SetProgramFolder(folder.path().toStdString());
  auto vb = std::make_shared<audio::VirtualBackend>();
  const std::uint32_t mic =
      vb->Add({"Bench mic", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT | BASS_DEVICE_INPUT, kRate, 2, {}});
  vb->Add({"Bench speaker", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT, 48000, 2, {}});
  AudioLibrary_UseBackend(vb);
  AppState& s = State();
  CreateProgramObjects();
  auto window = std::make_unique<MainWindow>();
  s.mainWindow = window.get();
  window->show();
  WindowCreated(*window);
  window->cmbRate->setCurrentIndex(0);  // 96000
  s.RecordBuffer.SetLimitForTesting(partBytes);
  RecordButtonClicked();
  if (s.RecordMixer == 0) {
    std::fprintf(stderr, "the recording did not start\n");
    return 1;
  }

  // A counter signal, so that the parts joined can be checked frame by frame.
  std::size_t pushed = 0;
  auto push = [&] {
    vb->PushSamples(mic, test::Counter(pushed, kPeriod));
    pushed += kPeriod;
    return vb->WaitDelivered(mic);
  };
  const long long pacedBytes = static_cast<long long>(paced * kRate) * 4;
  const auto fill0 = Clock::now();
  while (s.RecordBuffer.RecordUsed() < partBytes - pacedBytes)
    if (!push()) return 1;
  const double fillSeconds = std::chrono::duration<double>(Clock::now() - fill0).count();

  // Real time across the switch. Each delivery's moment is when the program
  // had taken the period; the window thread's events are handled between.
  std::vector<Clock::time_point> delivered;
  long long switchAt = -1;
  const auto start = Clock::now();
  const auto periods = static_cast<long long>(2 * paced * 10);
  for (long long k = 0; k < periods; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * k));
    if (!push()) return 1;
    delivered.push_back(Clock::now());
    if (switchAt < 0 && s.RecordBuffer.SealedParts() > 0) switchAt = k;
    QCoreApplication::processEvents();
  }
  const auto waitRow = Clock::now();
  while (RowCount(window->RecordingsList()) < 1 && Clock::now() - waitRow < std::chrono::minutes(5))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  RecordButtonClicked();

  double before = 0, across = 0;
  for (std::size_t i = 1; i < delivered.size(); ++i) {
    double& worst = static_cast<long long>(i) < switchAt ? before : across;
    worst = std::max(worst, Ms(delivered[i] - delivered[i - 1]));
  }
  // Zero samples lost: the parts joined are the counter, frame for frame.
  std::size_t frames = 0, wrong = 0;
  QTreeWidget& list = window->RecordingsList();
  for (int row = 0; row < RowCount(list); ++row)
    test::CheckCounterFile(CellText(list, row, kColumnPath), frames, wrong);

  std::printf("part size                          %lld bytes (%.1f min at %u Hz)\n", partBytes,
              static_cast<double>(partBytes - 44) / 4 / kRate / 60, kRate);
  std::printf("first part filled in               %.1f s\n", fillSeconds);
  std::printf("switch at paced period             %lld of %lld\n", switchAt, periods);
  std::printf("longest delivery gap before        %.1f ms (%.0f s of real time)\n", before, paced);
  std::printf("longest delivery gap across switch %.1f ms (%.0f s, the finished part written meanwhile)\n", across,
              paced);
  std::printf("ratio                              %.2f x (target <= 1.2)\n", before > 0 ? across / before : 0.0);
  std::printf("files                              %d\n", RowCount(list));
  std::printf("frames captured / in the files     %zu / %zu, %zu differing\n", pushed, frames, wrong);

  WindowDestroying(*window);
  s.mainWindow = nullptr;
  window.reset();
  CleanUp();
  AudioLibrary_UseBackend(nullptr);
  return frames == pushed && wrong == 0 ? 0 : 1;
}
