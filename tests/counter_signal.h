#pragma once
// A counter signal for checking that audio arrives whole: frame i holds
// (i mod 60000) - 30000 on the left and its negative on the right, exact in
// 16 bits, so a file can be checked frame by frame against what was pushed.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

inline int CounterAt(std::size_t frame) { return static_cast<int>(frame % 60000) - 30000; }

inline std::vector<float> Counter(std::size_t from, std::size_t frames) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(CounterAt(from + i)) / 32768.0f;
    out[2 * i] = v;
    out[2 * i + 1] = -v;
  }
  return out;
}

// Adds the file's frames to `frames`, counting those that are not the counter
// at their place in `wrong`.
inline void CheckCounterFile(const std::string& path, std::size_t& frames, std::size_t& wrong) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return;
  f.seek(44);
  for (;;) {
    const QByteArray piece = f.read(1 << 20);
    if (piece.isEmpty()) break;
    const auto* s = reinterpret_cast<const std::int16_t*>(piece.constData());
    for (qsizetype i = 0; i + 1 < piece.size() / 2; i += 2, ++frames)
      if (s[i] != CounterAt(frames) || s[i + 1] != -CounterAt(frames)) ++wrong;
  }
}

}  // namespace test
