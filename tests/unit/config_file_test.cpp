/*
 * Tests the settings store, which keeps settings in an INI file inside the program folder, plus
 * its helpers that turn setting text into integers and combo-box choices. Each fixture test points
 * the program folder at a fresh temporary folder, so the config path and the default storage
 * folder both lie under it. The tests check that values round-trip, including keys written in
 * Chinese and files written by hand. They also check that an unreadable file or path is refused
 * rather than replaced, and that a write puts a new file in place instead of rewriting the old
 * one.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <filesystem>
#include <sys/stat.h>

#include "app/app_state.h"
#include "settings/config_file.h"
#include "test_support.h"

namespace {

// Fixture that gives each test an empty program folder, so no test sees a config file left by
// another.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Must run before any settings call, because ConfigFilePath and DefaultStorageFolder are derived
  // from the program folder.
  void SetUp() override { SetProgramFolder(folder.path()); }
  test::TempFolder folder;
};

// SettingToInt skips leading blanks and takes an optional sign, then stops at the first non-digit,
// so "12abc" gives 12 and "1 2" gives 1. A sign not followed by a digit, as in "- 3", gives 0.
// Out-of-range values saturate at the int32 limits, and a full-width digit does not count as a
// digit.
TEST(SettingToInt, ReadsLikeTheProfileReader) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"", 0},          {"3", 3},          {"  4", 4},       {"\t2", 2},   {"-1", -1},
      {"+7", 7},        {"12abc", 12},     {"abc", 0},       {"- 3", 0},   {"9", 9},
      {"-5", -5},       {"007", 7},        {"99999999999", 2147483647},  {"-99999999999", -2147483647 - 1},
      {"1 2", 1},       {"４", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingToInt(c.text), c.value) << "text: '" << c.text << "'";
}

// An index past the last item clamps to the last one: with 5 items, 5 and 9 both select 4. A
// negative index clears the selection to -1, and an empty combo stays at -1.
TEST(SelectComboIndex, ClampsHighAndClearsNegative) {
  QComboBox combo;
  combo.addItems({"96000", "48000", "44100", "32000", "22050"});
  struct Case {
    std::int32_t index;
    int selected;
  } cases[] = {{0, 0}, {2, 2}, {4, 4}, {5, 4}, {9, 4}, {-1, -1}, {-5, -1}};
  for (const Case& c : cases) {
    // Reset to a known selection first, so each case's result cannot be left over from the case
    // before it.
    combo.setCurrentIndex(1);
    SelectComboIndex(combo, c.index);
    EXPECT_EQ(combo.currentIndex(), c.selected) << "index " << c.index;
  }
  QComboBox empty;
  SelectComboIndex(empty, 3);
  EXPECT_EQ(empty.currentIndex(), -1);
}

TEST_F(ConfigFileTest, PathsFollowTheProgramFolder) {
  EXPECT_EQ(ConfigFilePath(), folder.path() + "/录音配置.ini");
  EXPECT_EQ(DefaultStorageFolder(), folder.path() + "/录音存储/");
}

// Reading must not create the file; only the first successful write does.
TEST_F(ConfigFileTest, MissingFileGivesEmptyTextsAndFirstWriteCreatesIt) {
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyCloseCheck), "");
  EXPECT_FALSE(std::filesystem::exists(ConfigFilePath()));
  EXPECT_TRUE(WriteSetting(kConfigSection, kKeyCloseCheck, kCloseCheckRunning));
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyCloseCheck), "开启");
}

// Rewriting a key replaces just its value and leaves the other keys intact. A lookup in another
// section does not find keys from this one.
TEST_F(ConfigFileTest, RoundTripsChineseKeysAndKeepsOtherKeys) {
  WriteSetting(kConfigSection, kKeyStorageFolder, "/home/用户/录音 存储/");
  WriteSetting(kConfigSection, kKeyDefaultQuality, "2");
  WriteSetting(kConfigSection, kKeyDefaultDevice, "-1");
  WriteSetting(kConfigSection, kKeyDefaultQuality, "4");
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyStorageFolder), "/home/用户/录音 存储/");
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyDefaultQuality), "4");
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyDefaultDevice), "-1");
  EXPECT_EQ(ReadSetting("other", kKeyDefaultQuality), "");
}

// Writing an empty value keeps the key's line in the file rather than deleting it.
TEST_F(ConfigFileTest, EmptyValueKeepsTheKey) {
  WriteSetting(kConfigSection, kKeyDefaultDevice, "3");
  WriteSetting(kConfigSection, kKeyDefaultDevice, "");
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyDefaultDevice), "");
  EXPECT_NE(test::ReadAll(ConfigFilePath()).indexOf("默认设备"), -1);
}

// Values are stored and compared exactly, with no trimming, so a trailing blank makes the text
// differ from the running marker.
TEST_F(ConfigFileTest, MarkerWithATrailingBlankIsNotTheRunningMarker) {
  WriteSetting(kConfigSection, kKeyCloseCheck, "开启 ");
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyCloseCheck), "开启 ");
  EXPECT_NE(ReadSetting(kConfigSection, kKeyCloseCheck), kCloseCheckRunning);
}

TEST_F(ConfigFileTest, ReadsFilesWrittenByHandIgnoringAsciiCase) {
  // Hand-written files may use CRLF line endings, and section and key names match regardless of
  // ASCII case.
  test::WriteAll(ConfigFilePath(), "[软件配置]\r\n默认品质=2\r\nKey=x\r\n[Other]\r\nA=1\r\n");
  EXPECT_EQ(ReadSetting("软件配置", "默认品质"), "2");
  EXPECT_EQ(ReadSetting("软件配置", "KEY"), "x");
  EXPECT_EQ(ReadSetting("OTHER", "a"), "1");
}

TEST_F(ConfigFileTest, UnreadableFileReadsEmptyAndIsNotOverwritten) {
  test::WriteAll(ConfigFilePath(), "[软件配置]\n默认品质=2\n");
  // Mode 0 makes the file unreadable to the unprivileged check below.
  chmod(ConfigFilePath().c_str(), 0);
  // A folder anyone may write to: the file could be replaced, and must not be.
  chmod(folder.path().c_str(), 0777);
  // Both conditions must hold: the read yields empty text, and the write is refused rather than
  // replacing the unreadable file.
  EXPECT_TRUE(test::AsUnprivileged([] {
    return ReadSetting(kConfigSection, kKeyDefaultQuality).empty() &&
           !WriteSetting(kConfigSection, kKeyDefaultDevice, "1");
  })) << "an unreadable file read as something, or was overwritten";
  // With read access restored, the old contents are still there and the refused write added no
  // device key.
  chmod(ConfigFilePath().c_str(), 0600);
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyDefaultQuality), "2");
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyDefaultDevice), "");
}

TEST_F(ConfigFileTest, UnreadablePathIsNotOverwritten) {
  // A folder where the file should be: unreadable as a file whoever we are.
  std::filesystem::create_directory(ConfigFilePath());
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyDefaultQuality), "");
  // A directory at the config path must make the write fail and stay a directory afterwards.
  EXPECT_FALSE(WriteSetting(kConfigSection, kKeyDefaultDevice, "1"));
  EXPECT_TRUE(std::filesystem::is_directory(ConfigFilePath()));
}

TEST_F(ConfigFileTest, WriteReplacesTheFileAtomically) {
  WriteSetting(kConfigSection, kKeyDefaultQuality, "1");
  struct stat first {};
  stat(ConfigFilePath().c_str(), &first);
  WriteSetting(kConfigSection, kKeyDefaultQuality, "3");
  struct stat second {};
  stat(ConfigFilePath().c_str(), &second);
  // A new file renamed into place, never the old one truncated and rewritten.
  EXPECT_NE(first.st_ino, second.st_ino);
  EXPECT_EQ(ReadSetting(kConfigSection, kKeyDefaultQuality), "3");
  // No temporary file is left behind.
  int files = 0;
  // Only regular files are counted, so the single config file is the only one expected; a leftover
  // temporary file would make this 2.
  for (const auto& e : std::filesystem::directory_iterator(folder.fs())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// NormaliseReadStorageFolder appends "/" unless the text is empty or already ends in one, so "/"
// stays "/".
TEST_F(ConfigFileTest, ReadStorageFolderGetsOneTrailingSeparator) {
  EXPECT_EQ(NormaliseReadStorageFolder(""), "");
  EXPECT_EQ(NormaliseReadStorageFolder("/data/rec"), "/data/rec/");
  EXPECT_EQ(NormaliseReadStorageFolder("/data/rec/"), "/data/rec/");
  EXPECT_EQ(NormaliseReadStorageFolder("/"), "/");
}

TEST_F(ConfigFileTest, DefaultStorageFolderIsCreatedOneLevelOnly) {
  EnsureDefaultStorageFolder();
  EXPECT_TRUE(std::filesystem::is_directory(folder.fs() / "录音存储"));
  // The parent "missing" does not exist, so the default storage folder cannot be made; only one
  // folder level is ever created.
  SetProgramFolder(folder.path() + "/missing/deeper");
  EnsureDefaultStorageFolder();
  EXPECT_FALSE(std::filesystem::exists(folder.fs() / "missing"));
}

}  // namespace
