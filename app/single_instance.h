#pragma once
// One running program per program folder. The first start holds a lock file
// in the folder for its whole run and answers later starts over a local
// socket; a later start asks it to bring its window to the front and ends
// without touching any file. Window thread.
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

class SingleInstance {
 public:
  explicit SingleInstance(const std::string& programFolder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process is the folder's program: it now holds the lock.
  // A lock left by a program that no longer runs (killed, crashed), or one
  // left half-made, is taken over. A folder where no lock can be made at all
  // (not writable) does not stop the program. False only while another
  // program runs on this folder; nothing has been written then.
  bool Claim();

  // After Claim: later starts reach `bringToFront` on this thread.
  void Listen(std::function<void()> bringToFront);

  // For a later start: asks the running program to bring its window to the
  // front, waiting up to `waitMs` for it (it may still be starting). True
  // when it answered.
  bool AskRunningToShow(int waitMs = 5000);

  // The local socket's name for a program folder (abstract namespace: no file).
  static QString ServerName(const std::string& programFolder);
  // The lock file's path in a program folder.
  static QString LockPath(const std::string& programFolder);

 private:
  std::string folder_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};
