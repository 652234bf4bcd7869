#pragma once
// Keeps the machine awake while a recording runs: asks the desktop not to
// suspend or go idle, and withdraws the request afterwards.
//
// The XDG desktop portal's Inhibit (session bus) is asked first: it is what
// desktops offer to every program, sandboxed or not, and it shows the
// reason in the desktop's own power settings. Where no portal answers,
// logind's Inhibit("sleep:idle", mode "block") on the system bus serves;
// its lock is a file descriptor held until the release. Where neither
// answers nothing is shown: the recording does not depend on it.
//
// Window thread. No call blocks: the services answer asynchronously, and a
// release that comes before the answer withdraws the request as soon as it
// is granted.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

class QDBusPendingCallWatcher;

class SleepInhibitor : public QObject {
  Q_OBJECT
 public:
  enum class Holder { kNone, kPortal, kLogind };

  SleepInhibitor();
  ~SleepInhibitor() override;  // releases

  // Asks for the machine to stay awake, giving `reason` to the user and
  // `windowId` (an X11 window, 0 for none) to the portal. Nothing happens
  // when a request is already held or on its way.
  void Take(const QString& reason, unsigned long long windowId = 0);
  // Withdraws the request, held or on its way.
  void Release();

  // Which service holds the machine awake now.
  Holder Holding() const { return holder_; }
  // A request was made and not yet answered.
  bool Pending() const { return pending_ != nullptr; }

  // The buses asked (tests give private ones); by default the session bus
  // and the system bus, connected on the first Take.
  void UseBuses(const QDBusConnection& session, const QDBusConnection& system);

 private:
  void AskPortal();
  void AskLogind();
  void PortalAnswered(QDBusPendingCallWatcher* call);
  void LogindAnswered(QDBusPendingCallWatcher* call);
  void Drop();
  void Forget(QDBusPendingCallWatcher* call);

  std::optional<QDBusConnection> session_;
  std::optional<QDBusConnection> system_;
  bool wanted_ = false;
  QString reason_;
  unsigned long long windowId_ = 0;
  QDBusPendingCallWatcher* pending_ = nullptr;
  Holder holder_ = Holder::kNone;
  QString portalRequest_;  // the portal's Request object while it holds
  int logindLock_ = -1;    // logind's lock while it holds
  unsigned tokens_ = 0;
};
