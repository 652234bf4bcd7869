/*
 * Lists the .wav files of the storage folder as rows of a five-column tree, one row per file, with
 * creation time, size and path. FillRecordingsList appends rows and MeasureRecordingsList then
 * opens each row's path as a stream to write its number and length; RefreshRecordingsList runs
 * clear, fill and measure in that order. Cells go through SetCellText and CellText, which keep
 * each cell's exact bytes beside its shown text, so a path read back names the same file. Each
 * change to the row count ends with a refresh of the tab caption.
 */
#include "library/recordings_list.h"

#include <QTreeWidget>

#include <filesystem>
#include <system_error>

#include "app/app_state.h"
#include "app/main_window.h"
#include "library/list_texts.h"
#include "playback/audio_player.h"

namespace {

QTreeWidget& List() { return State().mainWindow->RecordingsList(); }

const Qt::Alignment kColumnAlignment[5] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter,
                                           Qt::AlignLeft};

// Where a cell keeps its bytes: a file name need not be valid UTF-8, and its
// shown text (with U+FFFD for what cannot be decoded) would not name the file.
constexpr int kCellBytesRole = Qt::UserRole;

// "*.wav" without regard to letter case, as users of the original platform
// expect of file patterns.
bool IsWavName(const std::string& name) {
  // Four bytes is the shortest match, so a file named just ".wav" is listed too.
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  // Only ASCII letters are folded; bytes of multi-byte UTF-8 sequences pass unchanged and never
  // match a letter.
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return tail[0] == '.' && lower(tail[1]) == 'w' && lower(tail[2]) == 'a' && lower(tail[3]) == 'v';
}

}  // namespace

int RowCount(const QTreeWidget& list) { return list.topLevelItemCount(); }

int AppendEmptyRow(QTreeWidget& list) {
  auto* item = new QTreeWidgetItem;
  // Alignment is set before the row is added; each column keeps its horizontal alignment and is
  // centred vertically.
  for (int c = 0; c < 5; ++c) item->setTextAlignment(c, kColumnAlignment[c] | Qt::AlignVCenter);
  list.addTopLevelItem(item);
  return list.topLevelItemCount() - 1;
}

void SetCellText(QTreeWidget& list, int row, int column, const std::string& text) {
  QTreeWidgetItem* item = list.topLevelItem(row);
  // A row out of range has no item, and the call then does nothing.
  if (!item) return;
  item->setText(column, QString::fromStdString(text));
  // CellText returns these bytes; the shown text differs from them when they are not valid UTF-8.
  item->setData(column, kCellBytesRole, QByteArray::fromStdString(text));
}

std::string CellText(const QTreeWidget& list, int row, int column) {
  if (row < 0) return {};
  const QTreeWidgetItem* item = list.topLevelItem(row);
  if (!item) return {};
  const QVariant bytes = item->data(column, kCellBytesRole);
  // A cell never written through SetCellText has no bytes and falls back to its shown text.
  return bytes.isValid() ? bytes.toByteArray().toStdString() : item->text(column).toStdString();
}

int SelectedRow(const QTreeWidget& list) {
  const QList<QTreeWidgetItem*> selected = list.selectedItems();
  // With several rows selected, the first in selectedItems order is taken.
  return selected.isEmpty() ? -1 : list.indexOfTopLevelItem(selected.first());
}

void DeleteRow(QTreeWidget& list, int row) {
  // takeTopLevelItem hands the item to the caller, so it is deleted here; a row out of range is
  // ignored.
  if (row >= 0 && row < list.topLevelItemCount()) delete list.takeTopLevelItem(row);
}

void ShowRowCountInCaption() {
  MainWindow& window = *State().mainWindow;
  window.高级选择夹1->setTabText(1, QString::fromUtf8("列表(%1)").arg(RowCount(window.RecordingsList())));
}

void FillRecordingsList() {
  QTreeWidget& list = List();
  const std::string& folder = State().StorageFolder;
  if (!folder.empty()) {
    // Names are taken as the file system's bytes, in its order, hidden files
    // included; folders are skipped, whatever their name.
    std::error_code ec;
    // An error on opening or advancing ends the loop without a message, keeping the rows added so
    // far.
    for (std::filesystem::directory_iterator it(std::filesystem::path(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!IsWavName(name)) continue;
      std::error_code typeError;
      // When the type cannot be read, is_directory reports false and the entry is listed.
      if (it->is_directory(typeError)) continue;
      // No separator is added, so StorageFolder must end with one.
      const std::string path = folder + name;
      // Number and length stay empty here until MeasureRecordingsList fills them.
      const int row = AppendEmptyRow(list);
      SetCellText(list, row, kColumnCreated, CreationTimeText(path).value_or(""));
      SetCellText(list, row, kColumnSize, SizeText(FileSizeKB(path)));
      SetCellText(list, row, kColumnPath, path);
    }
  }
  ShowRowCountInCaption();
}

void MeasureRecordingsList() {
  QTreeWidget& list = List();
  AudioPlayer& player = *State().audioPlayer;
  const int n = RowCount(list);
  for (int i = 0; i < n; ++i) {
    const std::string path = CellText(list, i, kColumnPath);
    // A path that cannot be opened gives handle 0, which is still measured, stopped and freed.
    const HSTREAM h = player.OpenStream(path);
    // Rows are numbered from 0 in list order, as AppendRecordingRow numbers them.
    SetCellText(list, i, kColumnNumber, std::to_string(i));
    SetCellText(list, i, kColumnLength, player.LengthText(h));
    BASS_ChannelStop(h);
    // Each stream is freed before the next row, so no handle outlives the loop.
    player.FreeStream(h);
  }
}

void RefreshRecordingsList() {
  // The list is cleared first because FillRecordingsList only appends.
  List().clear();
  FillRecordingsList();
  MeasureRecordingsList();
}

void AppendRecordingRow(const std::string& path, const std::string& durationText) {
  QTreeWidget& list = List();
  const int row = AppendEmptyRow(list);
  // The length comes from the caller, so no stream is opened for this row.
  SetCellText(list, row, kColumnNumber, std::to_string(row));
  SetCellText(list, row, kColumnCreated, CreationTimeText(path).value_or(""));
  SetCellText(list, row, kColumnLength, durationText);
  SetCellText(list, row, kColumnSize, SizeText(FileSizeKB(path)));
  SetCellText(list, row, kColumnPath, path);
  ShowRowCountInCaption();
}
