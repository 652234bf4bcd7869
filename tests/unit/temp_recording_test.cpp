#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_state.h"
#include "recording/temp_recording.h"
#include "recording/wave_image.h"
#include "test_support.h"

namespace {

struct TempRecordingTest : ::testing::Test {
  test::TempFolder folder;
  void SetUp() override {
    SetProgramFolder(folder.path());
    Reset();
  }
  void TearDown() override { Reset(); }
  static void Reset() {
    AppState& s = State();
    s.TempRecording.Close(false);
    s.TempRecording.Forget();
    s.TempRecordingPath.clear();
    s.TempRecordingCreatedPath.clear();
    s.RecordBuffer.Free();
  }
  std::filesystem::path TempWav() const { return folder.fs() / "temp.wav"; }
};

// Waits (bounded) until pred holds; the bound only keeps a broken build from hanging.
template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

}  // namespace

// An image with the given bytes after a header, as a recording holds it.
void FillImage(const std::string& data) {
  ASSERT_TRUE(PrepareRecordImage(48000));
  ASSERT_TRUE(State().RecordBuffer.Append(data.data(), data.size()));
}

QByteArray Image() {
  const RecordImage& img = State().RecordBuffer;
  return QByteArray(reinterpret_cast<const char*>(img.Bytes()), img.AvailableBytes());
}

TEST_F(TempRecordingTest, MirrorsTheImageInOrderAndTakesTheSizesAtClose) {
  test::WriteAll(TempWav(), QByteArray(5000, 'x'));  // left by an earlier run
  FillImage("AAAABBBB");
  CreateTempRecording();
  EXPECT_EQ(State().TempRecordingPath, TempWav().string());
  EXPECT_EQ(State().TempRecordingCreatedPath, TempWav().string());
  // The writer follows the image while it grows: the header with sizes 0 and the data.
  ASSERT_TRUE(Eventually([&] { return State().TempRecording.Written() == 52; }));
  EXPECT_EQ(test::ReadAll(TempWav()), Image());
  ASSERT_TRUE(State().RecordBuffer.Append("CC", 2));
  MirrorTempRecording();
  ASSERT_TRUE(Eventually([&] { return State().TempRecording.Written() == 54; }));

  State().RecordBuffer.PatchSizes(46, 10);
  CloseTempRecording();
  const QByteArray file = test::ReadAll(TempWav());
  EXPECT_EQ(file, Image());
  EXPECT_EQ(file.mid(44), QByteArray("AAAABBBBCC"));
  EXPECT_EQ(static_cast<std::uint8_t>(file[4]), 46);
  EXPECT_EQ(static_cast<std::uint8_t>(file[40]), 10);
  EXPECT_TRUE(State().TempRecording.Mark());
}

TEST_F(TempRecordingTest, SecondRecordingOfTheRunReplacesTheFirstFile) {
  FillImage("first recording");
  CreateTempRecording();
  CloseTempRecording();

  FillImage("second");
  CreateTempRecording();
  CloseTempRecording();
  EXPECT_EQ(test::ReadAll(TempWav()).mid(44), QByteArray("second"));
}

TEST_F(TempRecordingTest, DiscardDeletesTheFileUnderItsCreatedPath) {
  FillImage("header");
  CreateTempRecording();
  test::TempFolder other;
  SetProgramFolder(other.path());  // the remembered path counts, not a fresh one
  DiscardTempRecording();
  EXPECT_FALSE(std::filesystem::exists(TempWav()));
  EXPECT_FALSE(State().TempRecording.IsOpen());
  SetProgramFolder(folder.path());
}

TEST_F(TempRecordingTest, WriterSyncsAtLeastOnceASecondWhileDataArrivesAndAtClose) {
  FillImage("data");
  TempRecordingFile file;  // the real interval
  ASSERT_TRUE(file.Open(TempWav().string(), State().RecordBuffer));
  // Four seconds of blocks arriving as the capture thread appends them: a
  // writer that syncs less than once a second leaves fewer than four syncs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(State().RecordBuffer.Append("more", 4));
    file.Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(file.SyncCount(), 4u);
  file.Close(false);

  // With the writer far from its next sync, a closing sync still happens.
  TempRecordingFile slow;
  slow.SetFlushIntervalForTesting(3'600'000);
  ASSERT_TRUE(slow.Open((folder.fs() / "slow.wav").string(), State().RecordBuffer));
  slow.Wake();
  ASSERT_TRUE(Eventually([&] { return slow.CaughtUp(); }));
  EXPECT_EQ(slow.SyncCount(), 0u);
  slow.Close(true);
  EXPECT_EQ(slow.SyncCount(), 1u);
  const QByteArray closed = test::ReadAll(folder.fs() / "slow.wav");
  EXPECT_EQ(closed.mid(44), Image().mid(44));
  EXPECT_EQ(GetLE32(reinterpret_cast<const std::uint8_t*>(closed.constData()) + 40),
            static_cast<std::uint32_t>(closed.size() - 44))
      << "a finished file's sizes are filled in";
}

// A recording in parts: the file goes on with the next part's samples (not
// its header), so it is one recording; moved on to a part, it begins there.
TEST_F(TempRecordingTest, FollowsThePartsAndMovesOnToAPartWhenAsked) {
  RecordImage& image = State().RecordBuffer;
  ASSERT_TRUE(PrepareRecordImage(48000));
  image.SetLimitForTesting(44 + 8);
  ASSERT_TRUE(image.Append("AAAABBBB", 8));
  CreateTempRecording();
  ASSERT_TRUE(image.Append("CCCC", 4));  // the second part
  ASSERT_TRUE(image.Append("DDDD", 4));
  ASSERT_TRUE(image.Append("EEEE", 4));  // the third
  MirrorTempRecording();
  ASSERT_EQ(image.SealedParts(), 2u);
  ASSERT_TRUE(Eventually([&] { return State().TempRecording.CaughtUp(); }));
  QByteArray file = test::ReadAll(TempWav());
  EXPECT_EQ(file.mid(44), QByteArray("AAAABBBBCCCCDDDDEEEE"));
  EXPECT_EQ(file.mid(4, 4), QByteArray(4, '\0')) << "sizes 0 while it runs";

  // The first two parts are in files of their own now; the writer is at the
  // third already.
  State().TempRecording.Rebase(image.CurrentPart());
  ASSERT_TRUE(Eventually([&] { return test::ReadAll(TempWav()).mid(44) == QByteArray("EEEE"); }));
  ASSERT_TRUE(image.Append("FFFF", 4));
  MirrorTempRecording();
  ASSERT_TRUE(Eventually([&] { return State().TempRecording.CaughtUp(); }));
  CloseTempRecording();
  file = test::ReadAll(TempWav());
  EXPECT_EQ(file.mid(44), QByteArray("EEEEFFFF"));
  EXPECT_EQ(static_cast<std::uint8_t>(file[40]), 8) << "sizes for what the file holds";
  while (image.TakeSealedPart()) {
  }
  EXPECT_FALSE(std::filesystem::exists(TempWav().string() + ".next"));
  image.SetLimitForTesting(kMaxImageBytes);
}
