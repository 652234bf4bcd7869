// The recordings list and its actions, through the whole program.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <QApplication>
#include <QTimer>

#include "program_fixture.h"
#include "library/list_actions.h"

using namespace program_test;

namespace {

// A header-only WAV file.
QByteArray EmptyWav() {
  // The explicit length of 44 is needed because the literal holds zero bytes, and without it the
  // constructor would stop copying at the first one.
  QByteArray b("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\0\0\0", 44);
  return b;
}

// Makes a file impossible to delete, also for root: the immutable attribute.
// Returns false where the file system does not offer it.
bool MakeUndeletable(const std::filesystem::path& p) {
  // The shell command fails, and the function returns false, wherever chattr is missing, not
  // permitted or unsupported by the file system.
  if (std::system(("chattr +i '" + p.string() + "' 2>/dev/null").c_str()) != 0) return false;
  std::error_code ec;
  // A removal attempt checks that the attribute really holds; if the file could be removed, the
  // attribute did not take and the row using it is skipped.
  if (std::filesystem::remove(p, ec)) return false;  // it could still be deleted
  return true;
}
void MakeDeletable(const std::filesystem::path& p) {
  // The exit status is dropped; this runs only after MakeUndeletable succeeded, so that the
  // temporary folder can be cleaned up.
  [[maybe_unused]] const int rc = std::system(("chattr -i '" + p.string() + "' 2>/dev/null").c_str());
}

// Fixture whose shell hooks record the paths the program hands to the desktop in opened and shown,
// instead of opening anything.
class ListActions : public ProgramFixture {
 protected:
  std::filesystem::path storage;
  std::vector<std::string> opened, shown;

  // Three recordings in the storage folder, listed at start-up.
  void LaunchWithRecordings() {
    storage = folder.fs() / "录音存储";
    std::filesystem::create_directory(storage);
    // The files are written before Launch so the start-up listing finds all three.
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) test::WriteAll(storage / name, EmptyWav());
    Launch();
    // The hooks are set after Launch and return true, as if the desktop had accepted each path.
    TestShellHooks().open = [this](const std::string& p) { opened.push_back(p); return true; };
    TestShellHooks().showItem = [this](const std::string& p) { shown.push_back(p); return true; };
  }
  QTreeWidget& List() { return w().RecordingsList(); }
  // Both selection and current item are cleared first, so row -1 leaves the list with no selection
  // at all.
  void Select(int row) {
    List().clearSelection();
    List().setCurrentItem(nullptr);
    if (row >= 0) List().setCurrentItem(List().topLevelItem(row));
  }
  std::vector<std::string> Numbers() {
    std::vector<std::string> out;
    for (int i = 0; i < RowCount(List()); ++i) out.push_back(CellText(List(), i, kColumnNumber));
    return out;
  }
};

}  // namespace

TEST_F(ListActions, ActOnTheSelectedRow) {
  enum Action { kPlay, kLocate, kDelete };
  enum File { kExists, kMissing, kUndeletable };
  const struct {
    const char* name;
    Action action;
    bool selected;
    File file;
    const char* answer;     // for the deletion question
    bool opens, shows, asks;
    bool rowStays, fileStays;
    const char* message;    // a plain box after the action, or ""
  } table[] = {
      {"play", kPlay, true, kExists, "", true, false, false, true, true, ""},
      {"play a missing file", kPlay, true, kMissing, "", true, false, false, true, false, ""},
      {"play, nothing selected", kPlay, false, kExists, "", false, false, false, true, true, ""},
      {"locate", kLocate, true, kExists, "", false, true, false, true, true, ""},
      {"locate a missing file", kLocate, true, kMissing, "", false, false, false, true, false, ""},
      {"locate, nothing selected", kLocate, false, kExists, "", false, false, false, true, true, ""},
      {"delete", kDelete, true, kExists, "ok", false, false, true, false, false, ""},
      {"delete, cancelled", kDelete, true, kExists, "cancel", false, false, true, true, true, ""},
      {"delete, box closed", kDelete, true, kExists, "close", false, false, true, true, true, ""},
      {"delete a missing file", kDelete, true, kMissing, "ok", false, false, true, false, false, ""},
      {"delete, nothing selected", kDelete, false, kExists, "ok", false, false, false, true, true, ""},
      {"delete an undeletable file", kDelete, true, kUndeletable, "ok", false, false, true, true, true,
       "删除失败，文件可能正被其他程序使用！"},
  };
  LaunchWithRecordings();
  ASSERT_EQ(RowCount(List()), 3);
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh listing of the three files; the previous row may have removed a
    // row or a file, which is restored at the loop's end.
    RefreshRecordingsList();
    ASSERT_EQ(RowCount(List()), 3);
    // The middle row is the target, so a removed row shows as a count of 2 with rows left on both
    // sides.
    const int target = 1;
    const std::string path = CellText(List(), target, kColumnPath);
    const std::string created = CellText(List(), target, kColumnCreated);
    ASSERT_TRUE(std::filesystem::exists(path));
    // The row stays listed while its file is gone from disk.
    if (row.file == kMissing) std::filesystem::remove(path);
    if (row.file == kUndeletable && !MakeUndeletable(path)) {
      std::cout << "[ SKIPPED  ] " << row.name << ": the file system offers no immutable attribute (chattr +i), "
                << "and root deletes files in read-only folders\n";
      continue;
    }
    opened.clear();
    shown.clear();
    Select(row.selected ? target : -1);
    std::vector<test::MessageBoxAnswerer::Seen> seen;
    {
      // The answerer lives only inside this block, so its record of boxes is copied out before it
      // ends.
      test::MessageBoxAnswerer answerer({row.answer});
      (row.action == kPlay ? w().menuPlayFile : row.action == kLocate ? w().menuLocateFile : w().menuDeleteRecording)
          ->trigger();
      seen = answerer.seen();
    }
    // The attribute is cleared before any assertion can return early, so the file can still be
    // deleted afterwards.
    if (row.file == kUndeletable) MakeDeletable(path);
    EXPECT_EQ(opened, row.opens ? std::vector<std::string>{path} : std::vector<std::string>{});
    EXPECT_EQ(shown, row.shows ? std::vector<std::string>{path} : std::vector<std::string>{});
    // next is the index of the first box after the optional deletion question.
    std::size_t next = 0;
    if (row.asks) {
      ASSERT_GE(seen.size(), 1u);
      EXPECT_EQ(seen[0].title, "友情提醒");
      EXPECT_EQ(seen[0].text.toStdString(), "您确认删除该段录音吗?[" + created + "]删除后将无法恢复！");
      next = 1;
    }
    if (*row.message) {
      ASSERT_EQ(seen.size(), next + 1);
      EXPECT_EQ(seen[next].title, "信息：");
      EXPECT_EQ(seen[next].text, row.message);
    } else {
      EXPECT_EQ(seen.size(), next);
    }
    EXPECT_EQ(RowCount(List()), row.rowStays ? 3 : 2);
    EXPECT_EQ(std::filesystem::exists(path), row.fileStays);
    // Recreating a removed file keeps all three on disk for the next row's refresh.
    if (!std::filesystem::exists(path)) test::WriteAll(path, EmptyWav());
  }
}

// A double click as the mouse makes it: a click (which selects the row under
// the pointer), then the double click.
void DoubleClickAt(QWidget* viewport, QPoint at) {
  // The single click comes first, so the double click happens on a row the click has just
  // selected.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
}

TEST_F(ListActions, DoubleClickPlaysTheRowDoubleClicked) {
  LaunchWithRecordings();
  // Switches to the tab whose caption counts the recordings, so the list is shown and its rows
  // have real geometry.
  w().高级选择夹1->setCurrentIndex(1);
  QWidget* viewport = List().viewport();
  Select(-1);
  DoubleClickAt(viewport, QPoint(5, viewport->height() - 5));  // below the rows
  EXPECT_TRUE(opened.empty()) << "no row, nothing to play";
  Select(0);
  // Row 0 is selected beforehand, so playing row 2 proves the row under the pointer wins over the
  // earlier selection.
  DoubleClickAt(viewport, List().visualItemRect(List().topLevelItem(2)).center());
  EXPECT_EQ(opened, std::vector<std::string>{CellText(List(), 2, kColumnPath)}) << "the row under the pointer";
}

// The right button over a row selects it and opens the menu; over the empty
// part the selection stays and the menu opens too.
TEST_F(ListActions, RightClickSelectsTheRowUnderThePointerAndOpensTheMenu) {
  LaunchWithRecordings();
  w().高级选择夹1->setCurrentIndex(1);
  QWidget* viewport = List().viewport();
  int menus = 0;
  // The count is checked right after each press, so the press returns only once the timer has
  // closed the context menu; the timer counts only that menu, not some other popup.
  auto closeMenuSoon = [&] {
    QTimer::singleShot(50, [&] {
      if (QApplication::activePopupWidget() == w().右键管理) {
        ++menus;
        w().右键管理->close();
      }
    });
  };
  Select(0);
  closeMenuSoon();
  QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, List().visualItemRect(List().topLevelItem(1)).center());
  EXPECT_EQ(menus, 1);
  EXPECT_EQ(SelectedRow(List()), 1);
  closeMenuSoon();
  QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, QPoint(5, viewport->height() - 5));
  EXPECT_EQ(menus, 2);
  EXPECT_EQ(SelectedRow(List()), 1) << "the empty part changes no selection";
}

// A double click on the status bar opens the help page.
TEST_F(ListActions, StatusBarDoubleClickOpensTheHelpPage) {
  LaunchWithRecordings();
  QTest::mouseDClick(w().statusText, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a starts-with check.
  EXPECT_EQ(opened[0].rfind("file://", 0), 0u) << opened[0];
  EXPECT_NE(opened[0].find("help/index.html"), std::string::npos) << opened[0];
}

TEST_F(ListActions, NumbersAndCaptionAfterADeleteAndARefresh) {
  LaunchWithRecordings();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(w().高级选择夹1->tabText(1), "列表(3)");
  Select(1);
  {
    test::MessageBoxAnswerer answerer({"ok"});
    w().menuDeleteRecording->trigger();
  }
  // A deletion leaves the other rows with the numbers they already had, leaving a gap.
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"0", "2"}));
  EXPECT_EQ(w().高级选择夹1->tabText(1), "列表(3)") << "a deletion leaves the caption";
  w().menuRefreshList->trigger();
  // A refresh renumbers from 0 and recounts the caption.
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(w().高级选择夹1->tabText(1), "列表(2)");
  // The header-only files have no samples, hence zero length and size.
  EXPECT_EQ(CellText(List(), 0, kColumnLength), "00:00");
  EXPECT_EQ(CellText(List(), 0, kColumnSize), "0 MB");

  // A recording appended after the deletion counts every row.
  PressRecord();
  PushTone(mic, kMicPeriod);
  PressRecord();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(w().高级选择夹1->tabText(1), "列表(3)");
}

// File names as users and other programs make them: every one is listed,
// measured, played, located and deleted by its own bytes, also a name that is
// not valid UTF-8 (shown with U+FFFD where it cannot be decoded).
TEST_F(ListActions, OddFileNamesAreListedAndHandled) {
  // Besides the invalid bytes, the names test spaces, a dash that a command line would read as an
  // option, and an upper-case extension that must still be listed.
  const std::string names[] = {"日记 1.wav", "\xE9t\xE9 caf\xE9.wav", "with  two spaces.wav", "-leading dash.wav",
                               "LOUD.WAV"};
  // One second of 44.1 kHz stereo silence.
  QByteArray wav = EmptyWav();
  // One second at 4 bytes per frame (2 channels of 2 bytes) is 44100 × 4 = 176400 bytes.
  wav.append(QByteArray(44100 * 4, '\0'));
  const std::uint32_t data = 44100 * 4;
  // The data size goes little-endian at offset 40 and the RIFF size, 176400 + 36 = 176436, at
  // offset 4; the whole file is about 176 kB, which the size column shows as 0.2 MB.
  for (int i = 0; i < 4; ++i) wav[40 + i] = static_cast<char>((data >> (8 * i)) & 0xff);
  const std::uint32_t riff = data + 36;
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xff);

  storage = folder.fs() / "录音存储";
  std::filesystem::create_directory(storage);
  for (const std::string& name : names) {
    // By its bytes: the toolkit's file functions would decode the name.
    std::ofstream(storage / name, std::ios::binary).write(wav.constData(), wav.size());
    ASSERT_TRUE(std::filesystem::exists(storage / name));
  }
  Launch();
  TestShellHooks().open = [this](const std::string& p) { opened.push_back(p); return true; };
  TestShellHooks().showItem = [this](const std::string& p) { shown.push_back(p); return true; };
  ASSERT_EQ(RowCount(List()), static_cast<int>(std::size(names)));

  for (const std::string& name : names) {
    // Passing the name through QString puts replacement characters in the trace instead of raw
    // bytes.
    SCOPED_TRACE(QString::fromStdString(name).toStdString());
    // The row is matched against the program's storage folder followed by the raw name bytes.
    const std::string path = State().StorageFolder + name;
    int row = -1;
    for (int i = 0; i < RowCount(List()); ++i)
      if (CellText(List(), i, kColumnPath) == path) row = i;
    ASSERT_GE(row, 0) << "not listed";
    // The cell matched the raw bytes above, while the widget shows their QString decoding.
    EXPECT_EQ(List().topLevelItem(row)->text(kColumnPath), QString::fromStdString(path)) << "shown as decoded";
    EXPECT_EQ(CellText(List(), row, kColumnLength), "00:01");
    EXPECT_EQ(CellText(List(), row, kColumnSize), "0.2 MB");
    EXPECT_FALSE(CellText(List(), row, kColumnCreated).empty());
    // What the desktop is given to open: the same bytes, percent-encoded.
    const QByteArray url = LocalFileUrl(path).toEncoded();
    ASSERT_TRUE(url.startsWith("file://"));
    EXPECT_EQ(QByteArray::fromPercentEncoding(url.mid(7)).toStdString(), path);

    opened.clear();
    shown.clear();
    Select(row);
    w().menuPlayFile->trigger();
    w().menuLocateFile->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{path});
    EXPECT_EQ(shown, std::vector<std::string>{path});
    {
      test::MessageBoxAnswerer answerer({"ok"});
      w().menuDeleteRecording->trigger();
      // A single box means only the confirmation question appeared and the deletion did not fail.
      EXPECT_EQ(answerer.seen().size(), 1u) << "the question only, no failure";
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path)));
    for (int i = 0; i < RowCount(List()); ++i) EXPECT_NE(CellText(List(), i, kColumnPath), path);
  }
  // Each name's row was deleted in turn, so the list ends empty.
  EXPECT_EQ(RowCount(List()), 0);
}
