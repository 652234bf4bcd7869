/*
 * Finds breaks in a steady test tone, and separates the rig's breaks from ours by comparing
 * against a second capture of the same source. FindToneBreaks predicts each sample from the two
 * before it, as a sine would, and groups the mismatches into breaks. It then measures the phase
 * step across each break. CompareTone runs this on both recordings and pairs runs of breaks by
 * moment and step, best pairs first. ToneReference spawns parec to write raw floats into a
 * temporary folder and maps steady-clock moments onto reference time. Check waits until the file
 * covers the compared time, then reads it and compares.
 */
#include "tone_reference.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <thread>

extern char** environ;

namespace test {

namespace {

constexpr double kMergeGap = 0.030;      // s: breaks closer than this are one
constexpr double kPhaseWindow = 0.010;   // s of tone on each side of a break
constexpr double kPhaseGuard = 0.002;    // s left out beside a break (converter ringing)
constexpr double kShortestWindow = 0.003;
constexpr double kSameStep = 0.1;        // rad: a 10 ms loss moves the phase by 0.19
constexpr double kOwnRunSpan = 0.5;      // s: our breaks this close may be one break of the reference's

// Subtracts the nearest multiple of 2 pi, giving a value in [-pi, pi], so phase differences
// compare by their shortest distance; 6.0 rad becomes about -0.28.
double Wrap(double a) { return std::remainder(a, 2.0 * std::numbers::pi); }

// The tone's phase at sample 0, as x[begin, end) shows it (Hann-weighted, so
// that the tone's mirror image does not leak in).
double PhaseAtZero(const std::vector<float>& x, double rate, std::size_t begin, std::size_t end) {
  // Radians the tone advances per sample, about 0.13 at 48 kHz.
  const double w = 2.0 * std::numbers::pi * kToneFrequency / rate;
  const double n = static_cast<double>(end - begin);
  std::complex<double> acc;
  for (std::size_t i = begin; i < end; ++i) {
    const double k = static_cast<double>(i - begin);
    // The half-sample offset makes the weights symmetric over the n samples and keeps the end
    // weights above zero.
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (k + 0.5) / n);
    // The reference phasor uses the absolute index i, not i - begin, so the argument is the phase
    // referred to sample 0; windows anywhere in the recording are then directly comparable. fmod
    // keeps the angle small for large i.
    acc += hann * static_cast<double>(x[i]) * std::polar(1.0, -std::fmod(w * static_cast<double>(i), 2.0 * std::numbers::pi));
  }
  return std::arg(acc);
}

// Rounds to the nearest sample; 0.030 s at 48 kHz is 1440 samples.
std::size_t Samples(double seconds, double rate) { return static_cast<std::size_t>(std::lround(seconds * rate)); }

}  // namespace

int ToneVerdict::Own() const {
  // Counts the breaks that no reference break was paired with.
  return static_cast<int>(std::count_if(breaks.begin(), breaks.end(), [](const ToneBreak& b) { return !b.inReference; }));
}

std::pair<std::size_t, std::size_t> ToneVerdict::LongestUnbroken() const {
  std::pair<std::size_t, std::size_t> best{0, 0};
  // The strict comparison keeps the earliest of equally long spans; with no spans the result is
  // {0, 0}.
  for (const auto& span : unbroken)
    if (span.second - span.first > best.second - best.first) best = span;
  return best;
}

std::ostream& operator<<(std::ostream& out, const ToneVerdict& verdict) {
  // The counts below are still printed, so a failed check shows whatever breaks of ours were
  // found.
  if (!verdict.problem.empty()) out << "tone check not made: " << verdict.problem << "\n";
  out << verdict.breaks.size() << " break(s) in the tone, " << verdict.Own() << " not in the reference ("
      << verdict.referenceBreaks << " break(s) in the reference over that time)\n";
  // snprintf truncates any line longer than the buffer rather than overrunning it.
  char line[160];
  for (const ToneBreak& b : verdict.breaks) {
    if (b.inReference)
      std::snprintf(line, sizeof line, "  at %.4f s, %.4f s long, phase step %+.3f rad: the rig's (the reference's at %.4f s)\n",
                    b.at, b.length, b.phaseStep, b.referenceAt);
    else
      std::snprintf(line, sizeof line, "  at %.4f s, %.4f s long, phase step %+.3f rad: OURS (not in the reference)\n",
                    b.at, b.length, b.phaseStep);
    out << line;
  }
  return out;
}

std::vector<float> Normalized(const std::vector<std::int16_t>& x) {
  std::vector<float> out(x.size());
  std::transform(x.begin(), x.end(), out.begin(), [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
  return out;
}

std::vector<ToneBreak> FindToneBreaks(const std::vector<float>& x, double rate, std::size_t from, std::size_t to,
                                      double tolerance) {
  to = std::min(to, x.size());
  // At least 2, because the prediction reads x[n - 2].
  from = std::max<std::size_t>(from, 2);
  // x[n] = 2 cos(w) x[n-1] - x[n-2] for a sine; a lost or repeated stretch
  // moves a sample by its phase jump times the peak.
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * kToneFrequency / rate);
  // An absolute sample difference: 0.0025 * 0.5 = 0.00125 with the default tolerance.
  const double limit = tolerance * kTonePeak;
  // One period rounded up, plus one; at 48 kHz, ceil(48.14) + 1 = 50 samples.
  const auto period = static_cast<std::size_t>(std::ceil(rate / kToneFrequency)) + 1;
  std::vector<std::size_t> hits;
  std::size_t sincePeak = 0;
  for (std::size_t n = from; n < to; ++n) {
    const double predicted = c * x[n - 1] - x[n - 2];
    bool hit = std::abs(x[n] - predicted) > limit;
    // A sample within 90 % of the peak restarts the count. A stretch longer than a period with no
    // such sample, such as silence or a dropped level, counts as a hit even when it follows the
    // sine recurrence.
    if (std::abs(x[n]) >= 0.9 * kTonePeak)
      sincePeak = 0;
    else if (++sincePeak > period)
      hit = true;
    if (hit) {
      hits.push_back(n);
      // Restarting the count keeps a silent stretch from flagging every following sample; it flags
      // about once per period instead.
      sincePeak = 0;
      n += 2;  // the next two samples are predicted from this one
    }
  }

  std::vector<ToneBreak> breaks;
  const std::size_t gap = Samples(kMergeGap, rate), guard = std::max<std::size_t>(3, Samples(kPhaseGuard, rate));
  const std::size_t window = Samples(kPhaseWindow, rate), shortest = Samples(kShortestWindow, rate);
  for (std::size_t i = 0; i < hits.size();) {
    std::size_t j = i;
    while (j + 1 < hits.size() && hits[j + 1] - hits[j] < gap) ++j;
    const std::size_t first = hits[i], last = hits[j];
    ToneBreak b;
    b.at = static_cast<double>(first) / rate;
    // Zero for a break of a single hit.
    b.length = static_cast<double>(last - first) / rate;
    b.phaseStep = std::numeric_limits<double>::quiet_NaN();
    // The before window ends guard samples ahead of the first hit and spans up to one window,
    // clipped at from. The after window starts guard samples past the last hit. At 48 kHz that is
    // 96 guard samples and 480 window samples.
    const std::size_t beforeEnd = first > from + guard ? first - guard : from;
    const std::size_t beforeBegin = beforeEnd > from + window ? beforeEnd - window : from;
    const std::size_t afterBegin = last + guard, afterEnd = std::min(to, afterBegin + window);
    // Each side needs at least 144 samples at 48 kHz. The afterEnd > afterBegin test stops the
    // unsigned subtraction from wrapping when the break lies near to.
    if (beforeEnd - beforeBegin >= shortest && afterEnd > afterBegin && afterEnd - afterBegin >= shortest)
      b.phaseStep = Wrap(PhaseAtZero(x, rate, afterBegin, afterEnd) - PhaseAtZero(x, rate, beforeBegin, beforeEnd));
    breaks.push_back(b);
    i = j + 1;
  }
  return breaks;
}

ToneVerdict CompareTone(const std::vector<float>& ours, double ourRate, const std::vector<float>& reference,
                        double referenceRate, double offset, std::size_t from, std::size_t to, double slack) {
  ToneVerdict verdict;
  to = std::min(to, ours.size());
  if (from >= to) {
    verdict.problem = "nothing to compare (from " + std::to_string(from) + ", to " + std::to_string(to) + ")";
    return verdict;
  }
  verdict.breaks = FindToneBreaks(ours, ourRate, from, to);
  std::size_t start = from;
  for (const ToneBreak& b : verdict.breaks) {
    // Each unbroken span ends at a break's first sample and the next starts one past its last
    // disturbed sample; both are recovered by rounding the break's seconds back to samples.
    const auto first = static_cast<std::size_t>(std::lround(b.at * ourRate));
    if (first > start) verdict.unbroken.emplace_back(start, first);
    start = static_cast<std::size_t>(std::lround((b.at + b.length) * ourRate)) + 1;
  }
  if (to > start) verdict.unbroken.emplace_back(start, to);

  // The breaks and spans are still returned, but with the problem set ok() is false.
  if (reference.empty()) {
    verdict.problem = "the reference recorded nothing";
    return verdict;
  }
  // The compared span's ends in reference seconds.
  const double firstTime = offset + static_cast<double>(from) / ourRate, lastTime = offset + static_cast<double>(to) / ourRate;
  // Widened by the slack on each side and clamped at zero before the conversion; FindToneBreaks
  // clamps the end to the reference's size.
  const auto refFrom = static_cast<std::size_t>(std::max(0.0, (firstTime - slack) * referenceRate));
  const auto refTo = static_cast<std::size_t>(std::max(0.0, (lastTime + slack) * referenceRate));
  const std::vector<ToneBreak> theirs = FindToneBreaks(reference, referenceRate, refFrom, refTo);
  // Only breaks overlapping the unwidened span are counted, and only for the report.
  for (const ToneBreak& r : theirs)
    if (r.at + r.length >= firstTime && r.at <= lastTime) ++verdict.referenceBreaks;

  // A run of our breaks is the rig's when a run of the reference's at the
  // same moment (within the slack) moved the phase by as much. Runs, because
  // one break may show as two on one side and as one on the other. Each break
  // explains at most one: the best pairs first (closest step, then closest
  // moment), so that a loss of ours beside a rig break of the same step
  // stays ours.
  const auto sum = [](const std::vector<ToneBreak>& v, std::size_t first, std::size_t last) {
    double s = 0;
    // A NaN step anywhere in the run makes the sum NaN, which the step comparison below treats as
    // matching.
    for (std::size_t m = first; m <= last; ++m) s += v[m].phaseStep;
    return s;
  };
  struct Pair {
    std::size_t i, k, a, b;  // our run i..k, their run a..b
    double score;
  };
  auto& found = verdict.breaks;
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < found.size(); ++i)
    for (std::size_t k = i; k < found.size() && found[k].at - found[i].at <= kOwnRunSpan; ++k) {
      const double ourStep = sum(found, i, k);
      // The moment of our run's first break in reference time.
      const double expected = found[i].at + offset;
      for (std::size_t a = 0; a < theirs.size(); ++a) {
        // Skips reference breaks that end before the window opens, or begin after our run's end
        // plus the slack.
        if (theirs[a].at + theirs[a].length < expected - slack || theirs[a].at > found[k].at + found[k].length + offset + slack)
          continue;
        for (std::size_t b = a; b < theirs.size() && theirs[b].at - theirs[a].at <= kOwnRunSpan; ++b) {
          const double theirStep = sum(theirs, a, b);
          // Where a step cannot be measured (a break at the very edge), the moment alone decides.
          const double stepGap = std::isnan(ourStep) || std::isnan(theirStep) ? 0.0 : std::abs(Wrap(ourStep - theirStep));
          if (stepGap <= kSameStep)
            pairs.push_back({i, k, a, b, stepGap / kSameStep + std::abs(theirs[a].at - expected) / slack});
        }
      }
    }
  // std::sort is not stable, so pairs with equal scores are taken in an unspecified order.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.score < y.score; });
  std::vector<bool> theirsUsed(theirs.size(), false);
  // Takes a pair only when none of its breaks, on either side, is claimed yet; the best-scored
  // candidates therefore claim first.
  for (const Pair& pair : pairs) {
    bool free = true;
    for (std::size_t m = pair.i; m <= pair.k; ++m) free = free && !found[m].inReference;
    for (std::size_t m = pair.a; m <= pair.b; ++m) free = free && !theirsUsed[m];
    if (!free) continue;
    for (std::size_t m = pair.i; m <= pair.k; ++m) {
      found[m].inReference = true;
      // Every break of our run records the moment of the first break in the reference run.
      found[m].referenceAt = theirs[pair.a].at;
    }
    for (std::size_t m = pair.a; m <= pair.b; ++m) theirsUsed[m] = true;
  }
  return verdict;
}

ToneReference::ToneReference(const std::string& server, const std::string& source) {
  // mkdtemp replaces the X's in place and creates the folder.
  char pattern[] = "/tmp/tavrin-tone.XXXXXX";
  if (!mkdtemp(pattern)) {
    error_ = "no folder for the reference";
    return;
  }
  folder_ = pattern;
  const std::string data = (folder_ / "reference.f32").string(), log = (folder_ / "parec.log").string();
  // Matches kRate and the float layout that Read expects.
  std::vector<std::string> args = {"parec", "-d", source, "--raw", "--format=float32le", "--rate=48000", "--channels=1",
                                   "--latency-msec=20"};
  // Without --server, parec uses its default server.
  if (!server.empty()) args.push_back("--server=" + server);
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay alive until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard input comes from /dev/null, the raw samples go to the data file and parec's messages
  // go to the log.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawnp searches PATH and reports failure through its return value, not errno.
  const int spawned = posix_spawnp(&pid, "parec", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    error_ = "could not start parec";
    return;
  }
  pid_ = pid;
  // The reference's clock: the moment its first data arrived, and how much.
  const auto until = ToneClock::now() + std::chrono::seconds(5);
  std::error_code ec;
  while (ToneClock::now() < until) {
    const auto size = std::filesystem::file_size(data, ec);
    // The moment the file first holds a whole float, and the frames it holds then, anchor TimeOf.
    if (!ec && size >= sizeof(float)) {
      firstData_ = ToneClock::now();
      firstFrames_ = static_cast<std::size_t>(size / sizeof(float));
      return;
    }
    int status = 0;
    // parec exited before writing data; waitpid reaps it and the log text becomes the error.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid_ = 0;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      error_ = "parec ended at once: " + text;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  error_ = "no data from the reference capture of " + source + " within 5 s";
  // Ends the capture and reads whatever arrived; error_ stays set, so ok() is false.
  Stop();
}

ToneReference::~ToneReference() {
  Stop();
  std::error_code ec;
  // Removes the data file and the log with their folder.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void ToneReference::Stop() {
  if (pid_ > 0) {
    const auto pid = static_cast<pid_t>(pid_);
    ::kill(pid, SIGINT);  // parec writes out what it has and ends
    int status = 0;
    bool ended = false;
    // Waits up to 300 * 10 ms = 3 s for a clean exit, then kills it and waits until it is reaped.
    for (int i = 0; i < 300 && !ended; ++i) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    pid_ = 0;
  }
  // Runs even when nothing is running, so samples_ always reflects the file.
  Read();
}

bool ToneReference::Running() {
  int status = 0;
  // Reaps an exited capture and clears pid_, so later calls neither signal nor wait on that PID.
  if (pid_ > 0 && waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) pid_ = 0;
  return pid_ > 0;
}

void ToneReference::Read() {
  if (folder_.empty()) return;
  std::ifstream in(folder_ / "reference.f32", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A trailing partial float is dropped.
  samples_.resize(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples_.size() * sizeof(float), reinterpret_cast<char*>(samples_.data()));
}

double ToneReference::TimeOf(ToneClock::time_point moment) const {
  // Seconds already recorded at the first arrival, plus the steady time elapsed since. With 960
  // frames first and 1.5 s later, the moment maps to 0.02 + 1.5 = 1.52 s.
  return static_cast<double>(firstFrames_) / kRate + std::chrono::duration<double>(moment - firstData_).count();
}

ToneVerdict ToneReference::Check(const std::vector<float>& ours, double ourRate, ToneClock::time_point oursStarted,
                                 std::size_t from, std::size_t to, double slack) {
  if (!ok()) {
    ToneVerdict verdict;
    verdict.problem = error_;
    return verdict;
  }
  const double offset = TimeOf(oursStarted);
  // A running reference is read once it holds the time compared (its data
  // comes a little after real time), so one reference serves several checks.
  const double needed = offset + static_cast<double>(std::min(to, ours.size())) / ourRate + slack;
  const auto until = ToneClock::now() + std::chrono::seconds(3);
  std::error_code ec;
  // Polls every 10 ms for up to 3 s. If parec has ended, it reads what is there at once.
  while (Running() && ToneClock::now() < until) {
    const auto size = std::filesystem::file_size(folder_ / "reference.f32", ec);
    if (!ec && static_cast<double>(size / sizeof(float)) / kRate >= needed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Read();
  return CompareTone(ours, ourRate, samples_, kRate, offset, from, to, slack);
}

}  // namespace test
