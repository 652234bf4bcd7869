/*
 * After a run that ended without clearing the close-check setting, offers to save the leftover
 * temp.wav under a name the user picks. The copy is written through QSaveFile. A header whose
 * sizes are still 0 gets sizes computed from the file length.
 */
#include "settings/unexpected_close.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/app_state.h"
#include "app/main_window.h"
#include "recording/wave_image.h"
#include "settings/config_file.h"
#include "util/timed_message_box.h"

namespace {
std::uint8_t* Bytes(QByteArray& b, int at) { return reinterpret_cast<std::uint8_t*>(b.data()) + at; }
}  // namespace

bool SaveRecoveredCopy(const std::string& source, const std::string& target) {
  QFile in(QString::fromStdString(source));
  if (!in.open(QIODevice::ReadOnly)) return false;
  QSaveFile out(QString::fromStdString(target));
  if (!out.open(QIODevice::WriteOnly)) return false;
  const qint64 size = in.size();
  QByteArray head = in.read(44);
  // Two zero sizes mark a header that was never patched, as FillWaveHeader leaves it.
  const bool interrupted = head.size() == 44 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE" &&
                           GetLE32(Bytes(head, 4)) == 0 && GetLE32(Bytes(head, 40)) == 0;
  if (interrupted) {
    // Each stereo 16-bit frame takes 4 bytes, and a trailing partial frame is left out of the data
    // size. A 1000046-byte file gives 250000 frames, a data size of 1000000 and a RIFF size of
    // 1000038.
    const qint64 frames = (size - 44) / 4;
    const qint64 dataSize = std::min<qint64>(frames * 4, 0xffffffffLL - 36);
    PutLE32(Bytes(head, 4), static_cast<std::uint32_t>(std::min<qint64>(size - 8, 0xffffffffLL)));
    PutLE32(Bytes(head, 40), static_cast<std::uint32_t>(dataSize));
  }
  if (out.write(head) != head.size()) return false;
  while (!in.atEnd()) {
    const QByteArray chunk = in.read(1 << 20);
    // An empty read counts as a failure only when an error is set.
    if (chunk.isEmpty() && in.error() != QFileDevice::NoError) return false;
    if (out.write(chunk) != chunk.size()) return false;
  }
  // Nothing replaces the target until commit, so an early return discards the partial copy.
  return out.commit();
}

void CheckUnexpectedClose() {
  if (ReadSetting(kConfigSection, kKeyCloseCheck) != kCloseCheckRunning) return;
  const std::int32_t answer = TimedMessageBox("软件检测到曾经意外关闭，是否存储上次录音？！", MB_OKCANCEL, std::nullopt,
                                              std::nullopt, 0);
  if (answer != kBoxOk) return;
  MainWindow* window = State().mainWindow;
  if (!window) return;
  CommonDialog& cmd = window->cmd;
  cmd.SetUpForWav();
  if (!cmd.ShowSave()) return;
  const std::string name = cmd.fileName.toStdString();
  if (name.empty()) return;
  const std::string temp = ProgramFolder() + "/temp.wav";
  if (!QFileInfo::exists(QString::fromStdString(temp))) return;
  SaveRecoveredCopy(temp, name);
}
