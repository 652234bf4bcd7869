/*
 * Unit tests of AudioPlayer: splitting seconds into minutes and seconds, the results for a failed
 * stream, and the lengths of WAV files written to a temporary folder. Wav builds the 44-byte PCM
 * header and silent data for the last test.
 */
#include <QByteArray>
#include <QtEndian>
#include <gtest/gtest.h>

#include "playback/audio_player.h"
#include "test_support.h"

TEST(AudioPlayer, SplitsSecondsIntoMinutesAndSecondsTruncatingTowardZero) {
  // Both parts truncate toward zero and keep the sign, so -61 gives -1 and -1, and 59.99 gives 0
  // and 59.
  const struct { double seconds; std::int32_t minutes, rest; } cases[] = {
      {0, 0, 0},   {59.99, 0, 59}, {61.5, 1, 1},  {600, 10, 0},   {6000, 100, 0},
      {7530.2, 125, 30}, {-1, 0, -1}, {-61, -1, -1}, {609.5, 10, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioPlayer::SplitSeconds(c.seconds, 0), c.minutes) << c.seconds;
    EXPECT_EQ(AudioPlayer::SplitSeconds(c.seconds, 1), c.rest) << c.seconds;
    EXPECT_EQ(AudioPlayer::SplitSeconds(c.seconds, 7), c.rest) << "any part but 0 gives the seconds";
  }
}

TEST(AudioPlayer, FailedStreamsGiveTheFailureText) {
  test::TempFolder folder;
  AudioPlayer player;
  BASS_Init(0, 44100, 0, nullptr, nullptr);
  BASS_ChannelGetLength(0, BASS_POS_BYTE);  // leaves BASS_ERROR_HANDLE
  ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  // A missing file yields handle 0, and the earlier error code is left untouched.
  EXPECT_EQ(player.OpenStream((folder.fs() / "gone.wav").string()), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << "a missing file must not reach the library";
  BASS_Free();

  // Handle 0 stands for a failed stream: the length is all ones, the seconds are negative and the
  // text shows -1 seconds.
  EXPECT_EQ(player.GetLength(0), ~QWORD64{0});
  EXPECT_LT(player.BytesToSeconds(0, 1000), 0.0);
  EXPECT_EQ(player.LengthText(0), "00:0-1");
  EXPECT_EQ(player.FreeStream(0), 0);
}

namespace {

// A 16-bit PCM WAV of silence.
QByteArray Wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  // Two bytes per sample for each channel of each frame.
  const std::uint32_t data = frames * channels * 2u;
  QByteArray b(44, '\0');
  auto put32 = [&](int at, std::uint32_t v) { qToLittleEndian(v, b.data() + at); };
  auto put16 = [&](int at, std::uint16_t v) { qToLittleEndian(v, b.data() + at); };
  std::memcpy(b.data(), "RIFF", 4);
  // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus the data.
  put32(4, 36 + data);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  // A 16-byte fmt chunk with format 1 (PCM), then the byte rate, the block align and 16 bits per
  // sample.
  put32(16, 16);
  put16(20, 1);
  put16(22, channels);
  put32(24, rate);
  put32(28, rate * channels * 2u);
  put16(32, static_cast<std::uint16_t>(channels * 2u));
  put16(34, 16);
  std::memcpy(b.data() + 36, "data", 4);
  put32(40, data);
  b.append(QByteArray(static_cast<qsizetype>(data), '\0'));
  return b;
}

}  // namespace

// Needs the audio library's file streams (BASS_StreamCreateFile and the length
// operations); it fails for as long as those are placeholders.
TEST(AudioPlayerWithFileStreams, MeasuresWrittenWavs) {
  test::TempFolder folder;
  BASS_Init(0, 44100, 0, nullptr, nullptr);
  AudioPlayer player;
  // Lengths as "mm:ss", the minutes not limited to two digits (1000 Hz mono
  // keeps the long ones small).
  const struct { std::uint32_t rate, frames; const char* text; } cases[] = {
      {22050, 0, "00:00"}, {22050, 22050 * 61 + 11025, "01:01"}, {1000, 609500, "10:09"}, {1000, 6000000, "100:00"},
  };
  // 22050 * 61 + 11025 frames is 61.5 s, shown as 01:01; 609500 frames at 1000 Hz is 609.5 s,
  // shown as 10:09; 6000000 frames is 6000 s, shown as 100:00.
  for (const auto& c : cases) {
    // Each case overwrites the same file, whose non-ASCII name also tests how paths reach the
    // library.
    const auto path = (folder.fs() / "长度.wav").string();
    test::WriteAll(path, Wav(c.rate, c.rate == 1000 ? 1 : 2, c.frames));
    const HSTREAM h = player.OpenStream(path);
    ASSERT_NE(h, 0u) << "BASS_StreamCreateFile failed, error " << BASS_ErrorGetCode();
    EXPECT_EQ(player.LengthText(h), c.text) << c.frames;
    EXPECT_NE(player.FreeStream(h), 0);
    // The same handle value, once freed, gives the failure text.
    EXPECT_EQ(player.LengthText(h), "00:0-1") << "a freed handle measures as a failure";
  }
  BASS_Free();
}
