// A long recording in parts, killed while a finished part is being written:
// the real executable with one-second parts (its test seam), the storage
// folder on a file system frozen so that the part's write hangs. After the
// restart, the written parts and the copy the recovery offers hold everything
// up to shortly before the kill, and no cut-off file passes for a recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "settings/config_file.h"
#include "test_support.h"
#include "tone_reference.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 22050;  // the first start's rate
constexpr double kPeak = test::kTonePeak * 32768;
constexpr std::size_t kConverterStart = static_cast<std::size_t>(kRate / 20);
constexpr std::uintmax_t kSecond = 22050 * 4;

// An ext4 file system in a file, mounted on a folder of the test's own, that
// the test can freeze. Thawed and taken away at the end.
class FreezableDisk {
 public:
  explicit FreezableDisk(const test::TempFolder& folder) : mount_(folder.path() + "/mnt") {
    const std::string image = folder.path() + "/disk.img";
    fs::create_directories(mount_);
    int code = -1;
    test::Run("truncate -s 64M '" + image + "' && mkfs.ext4 -q -F '" + image + "' 2>&1", &code);
    if (code != 0) {
      why_ = "mkfs.ext4 is not available";
      return;
    }
    device_ = test::Run("losetup -f --show '" + image + "' 2>/dev/null", &code);
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    if (code != 0 || device_.empty()) {
      why_ = "no loop device here (losetup failed)";
      return;
    }
    test::Run("mount '" + device_ + "' '" + mount_ + "' 2>&1", &code);
    if (code != 0) {
      test::Run("losetup -d '" + device_ + "'");
      device_.clear();
      why_ = "cannot mount a loop device here";
    }
  }
  ~FreezableDisk() {
    Thaw();
    if (!device_.empty()) test::Run("umount '" + mount_ + "' 2>/dev/null; losetup -d '" + device_ + "' 2>/dev/null");
  }
  const std::string& why() const { return why_; }
  const std::string& path() const { return mount_; }
  bool Freeze() {
    int code = -1;
    test::Run("fsfreeze -f '" + mount_ + "'", &code);
    return frozen_ = code == 0;
  }
  void Thaw() {
    if (frozen_) test::Run("fsfreeze -u '" + mount_ + "'");
    frozen_ = false;
  }

 private:
  std::string mount_, device_, why_;
  bool frozen_ = false;
};

TEST(FaultParts, KilledWhileAPartIsWrittenLosesAtMostHalfASecond) {
  REQUIRE_PULSE();
  if (!test::XDoToolAvailable()) GTEST_SKIP() << "no test display (TAVRIN_TEST_DISPLAY) or no xdotool";
  if (::geteuid() != 0) GTEST_SKIP() << "a loop-mounted file system needs root";
  test::TempFolder folder;
  FreezableDisk disk(folder);
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const fs::path temp = folder.fs() / "temp.wav";
  const fs::path storage = disk.path();
  ASSERT_TRUE(WriteSetting(kConfigSection, kKeyStorageFolder, storage.string() + "/", folder.path() + "/录音配置.ini"));

  double recorded = 0;
  test::ToneReference reference;
  ASSERT_TRUE(reference.ok()) << reference.error();
  test::ToneClock::time_point started{};
  {
    test::ProgramProcess program(folder.path(), true);
    program.SetEnvironment("TAVRIN_TEST_PART_LIMIT", std::to_string(44 + kSecond));  // one-second parts
    ASSERT_TRUE(program.Start());
    const unsigned long main = test::WaitForWindow(program.pid(), test::kMainCaption, 15000);
    ASSERT_NE(main, 0u) << program.output();
    test::ClickRecordButton(main);
    ASSERT_TRUE(test::WaitUntil([&] { return test::FileSize(temp) > 44; }, 10000)) << "the click did not start a recording";
    started = Clock::now();
    // The first part is finished after a second; its file cannot be written
    // while the disk is frozen, and the recording goes on meanwhile.
    ASSERT_TRUE(disk.Freeze());
    std::this_thread::sleep_until(started + std::chrono::milliseconds(2600));
    recorded = std::chrono::duration<double>(Clock::now() - started).count();
    ::kill(static_cast<pid_t>(program.pid()), SIGKILL);
    // The part's writer waits inside the frozen file system; the process ends
    // once it can.
    disk.Thaw();
    program.WaitForEnd(10000);
    ASSERT_FALSE(program.running());
  }
  for (const auto& e : fs::directory_iterator(storage))
    EXPECT_NE(e.path().extension(), ".wav") << "a cut-off part passes for a recording: " << e.path();

  // The next start offers what is in no file: all of it, in one copy.
  const fs::path copy = folder.fs() / "copy.wav";
  ASSERT_EQ(test::SaveRecoveredCopy(folder.path(), copy), "");
  const QByteArray wav = test::ReadAll(copy);
  const test::WavHeader h = test::ParseWavHeader(wav);
  ASSERT_TRUE(h.valid);
  EXPECT_EQ(h.dataSize, static_cast<std::uint32_t>(wav.size() - 44)) << "sizes repaired";
  const double kept = static_cast<double>(wav.size() - 44) / kSecond;
  std::printf("[parts] killed after %.3f s while the first part was being written; the copy holds %.3f s\n", recorded,
              kept);
  EXPECT_GE(kept, recorded - 0.5) << "more than half a second lost";
  EXPECT_GT(kept, 2.0) << "the copy lacks the finished part or what came after it";
  for (int channel = 0; channel < 2; ++channel) {
    const auto x = test::WavChannel16(wav, channel);
    const std::size_t from = test::ToneStart(x, kPeak) + kConverterStart;
    const test::ToneVerdict tone = reference.Check(test::Normalized(x), kRate, started, from, x.size());
    EXPECT_TRUE(tone.ok()) << "channel " << channel << ": the parts do not join: " << tone;
  }
}

}  // namespace
