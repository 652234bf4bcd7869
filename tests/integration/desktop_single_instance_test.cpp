// One program per program folder, with the real executable on a desktop: a
// second start while the first records brings the first window to the front
// and ends without touching any file; a start after the first was killed
// starts as usual and offers the recovery, its buttons in the desktop's
// language.
#include <gtest/gtest.h>
#include <QImage>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <set>

#include "desktop_session.h"
#include "settings/config_file.h"

namespace {

namespace fs = std::filesystem;

// Every file of a folder with its size, modification time and inode, except
// the ones named.
struct FileFacts {
  std::uintmax_t size;
  long long mtimeNs;
  ino_t inode;
  bool operator==(const FileFacts&) const = default;
};
std::map<std::string, FileFacts> Files(const fs::path& dir, const std::set<std::string>& except = {}) {
  std::map<std::string, FileFacts> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (except.count(e.path().filename().string())) continue;
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    out[e.path().string()] = {static_cast<std::uintmax_t>(st.st_size),
                              static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_ino};
  }
  return out;
}

}  // namespace

TEST(DesktopSingleInstance, ASecondStartShowsTheFirstWindowAndTouchesNoFile) {
  REQUIRE_PULSE();
  test::DesktopSession desk(false);
  ASSERT_TRUE(desk.ok()) << desk.why();
  test::TempFolder folder, otherFolder;
  const fs::path temp = folder.fs() / "temp.wav";

  test::ProgramProcess first(folder.path(), true);
  const unsigned long main = desk.Start(first);
  ASSERT_NE(main, 0u) << first.output();
  test::ClickRecordButton(main);
  ASSERT_TRUE(test::WaitUntil([&] { return test::FileSize(temp) > 44 + 22050; }, 10000)) << "no recording runs";

  // Another program (of another folder) opens on top of it.
  test::ProgramProcess other(otherFolder.path(), true);
  const unsigned long cover = desk.Start(other);
  ASSERT_NE(cover, 0u);
  ASSERT_TRUE(test::WaitUntil([&] { return !desk.Stacking().empty() && desk.Stacking().back() == cover; }, 10000));

  for (const bool minimized : {false, true}) {
    SCOPED_TRACE(minimized ? "the first window minimized" : "the first window covered");
    if (minimized) {
      desk.X("xdotool windowminimize " + std::to_string(main));
      ASSERT_TRUE(test::WaitUntil([&] { return desk.WmState(main) == test::kIconic; }, 10000));
    }
    const auto before = Files(folder.fs(), {"temp.wav"});
    const QByteArray header = test::ReadAll(temp).left(44);
    struct stat tempBefore {};
    ASSERT_EQ(::lstat(temp.c_str(), &tempBefore), 0);

    test::ProgramProcess second(folder.path(), true);
    desk.Prepare(second);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.WaitForEnd(15000), 0) << second.output();
    std::cout << "[ figures  ] the second start ended after "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";

    EXPECT_TRUE(test::WaitUntil(
        [&] { return desk.WmState(main) == test::kNormal && desk.Viewable(main) && desk.Stacking().back() == main; },
        10000))
        << "the first window is not in front";
    EXPECT_TRUE(test::WaitUntil([&] { return desk.ActiveWindow() == main; }, 5000));
    std::cout << "[ screen   ] " << desk.Screenshot(minimized ? "second-start-minimized.png" : "second-start.png")
              << "\n";
    EXPECT_EQ(Files(folder.fs(), {"temp.wav"}), before) << "a file was touched";
    struct stat tempAfter {};
    ASSERT_EQ(::lstat(temp.c_str(), &tempAfter), 0);
    EXPECT_EQ(tempAfter.st_ino, tempBefore.st_ino);
    EXPECT_EQ(test::ReadAll(temp).left(44), header);
    const auto size = test::FileSize(temp);
    EXPECT_TRUE(test::WaitUntil([&] { return test::FileSize(temp) > size + 22050; }, 10000)) << "the recording stopped";
    EXPECT_TRUE(first.running());
  }

  // The first program ends without its destroy sequence; the next start is
  // not held back by its lock and offers the recovery. On a Chinese desktop
  // the question's buttons read "确定" and "取消"; with English asked for as
  // the language of the texts (LANGUAGE) on the same desktop, "OK" and
  // "Cancel": the two boxes differ in their buttons alone.
  const QByteArray left = test::ReadAll(temp);
  ::kill(static_cast<pid_t>(first.pid()), SIGKILL);
  first.WaitForEnd(10000);
  ASSERT_FALSE(first.running());
  EXPECT_TRUE(fs::exists(folder.fs() / ".tavrin.lock")) << "the killed program's lock stays behind";
  QImage boxes[2];
  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "Chinese" : "English texts");
    test::ProgramProcess next(folder.path(), true);
    desk.Prepare(next);
    next.SetEnvironment("LANG", "zh_CN.UTF-8");
    next.SetEnvironment("LC_ALL", "zh_CN.UTF-8");
    next.SetEnvironment("LANGUAGE", chinese ? "zh_CN" : "en");
    ASSERT_TRUE(next.Start());
    const unsigned long box = desk.WindowNamed(next.pid(), test::kQuestionTitle, 15000);
    ASSERT_NE(box, 0u) << "no recovery question; " << next.output();
    desk.X("xdotool mousemove 1000 700");  // no button under the pointer
    test::WaitUntil([] { return false; }, 300);
    const std::string shot = desk.Screenshot(chinese ? "recovery-question-zh_CN.png" : "recovery-question-zh_CN-texts-en.png");
    std::cout << "[ screen   ] " << shot << "\n";
    // The box alone, to compare.
    const std::string alone = fs::path(shot).replace_filename(chinese ? "box-zh_CN.png" : "box-zh_CN-texts-en.png").string();
    desk.X("import -window " + std::to_string(box) + " '" + alone + "'");
    boxes[chinese ? 0 : 1] = QImage(QString::fromStdString(alone)).convertToFormat(QImage::Format_RGB32);
    test::PressKeys(box, "Escape");
    ASSERT_NE(desk.MainWindow(next.pid(), 15000), 0u);
    EXPECT_TRUE(test::ReadAll(temp) == left) << "temp.wav is left as the killed program left it";
    if (chinese) {
      next.Signal(SIGKILL);  // so that the next start asks again
    } else {
      EXPECT_EQ(next.Signal(SIGTERM), 0) << next.output();
    }
  }
  ASSERT_FALSE(boxes[0].isNull());
  ASSERT_EQ(boxes[0].size(), boxes[1].size());
  // The question (upper half) reads the same; the buttons (lower half) do not.
  const int half = boxes[0].height() / 2;
  const QRect upper(0, 0, boxes[0].width(), half), lower(0, half, boxes[0].width(), boxes[0].height() - half);
  EXPECT_TRUE(boxes[0].copy(upper) == boxes[1].copy(upper)) << "the boxes differ beyond their buttons";
  EXPECT_TRUE(boxes[0].copy(lower) != boxes[1].copy(lower)) << "the buttons read the same in Chinese and in English";
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyCloseCheck, folder.path() + "/录音配置.ini"), "正常关闭");
  EXPECT_FALSE(fs::exists(folder.fs() / ".tavrin.lock")) << "a normal end takes its lock away";
  EXPECT_EQ(other.Signal(SIGTERM), 0);
}
