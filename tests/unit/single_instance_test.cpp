// The lock rules of one program per folder, in one process: a held lock
// stops a second claim without touching the folder; a lock whose program is
// gone, or one left without a program's name, is taken over.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <filesystem>
#include <map>

#include "app/single_instance.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, fs::file_time_type> Listing(const fs::path& dir) {
  std::map<std::string, fs::file_time_type> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = e.last_write_time();
  return out;
}

// A process id that no process has now: one that has just ended.
qint64 EndedProcessId() {
  QProcess p;
  p.start("true", {});
  p.waitForStarted();
  const qint64 pid = p.processId();
  p.waitForFinished();
  return pid;
}

}  // namespace

TEST(SingleInstance, AHeldLockStopsASecondClaimWithoutTouchingTheFolder) {
  test::TempFolder folder;
  SingleInstance first(folder.path());
  ASSERT_TRUE(first.Claim());
  const QByteArray lock = test::ReadAll(SingleInstance::LockPath(folder.path()).toStdString());
  EXPECT_TRUE(lock.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n")) << lock.toStdString();
  const auto before = Listing(folder.fs());
  SingleInstance second(folder.path());
  EXPECT_FALSE(second.Claim());
  EXPECT_EQ(Listing(folder.fs()), before);
  EXPECT_EQ(test::ReadAll(SingleInstance::LockPath(folder.path()).toStdString()), lock);
}

TEST(SingleInstance, ALockLeftBehindIsTakenOver) {
  test::TempFolder folder;
  const std::string lockPath = SingleInstance::LockPath(folder.path()).toStdString();
  // What a program writes into its lock, for a process that has ended.
  QByteArray written;
  {
    SingleInstance gone(folder.path());
    ASSERT_TRUE(gone.Claim());
    written = test::ReadAll(lockPath);
  }
  ASSERT_FALSE(fs::exists(lockPath)) << "the lock goes with its program";
  QByteArray ended = written;
  ended.replace(0, written.indexOf('\n'), QByteArray::number(EndedProcessId()));
  const struct {
    const char* name;
    QByteArray content;
  } table[] = {{"its program has ended", ended}, {"empty", ""}, {"no program's name", "garbage"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    test::WriteAll(lockPath, row.content);
    SingleInstance next(folder.path());
    EXPECT_TRUE(next.Claim());
    EXPECT_TRUE(test::ReadAll(lockPath).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
  }
}
