#include "util/sleep_inhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kPortalService = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kPortalInhibit = "org.freedesktop.portal.Inhibit";
const char* const kPortalRequest = "org.freedesktop.portal.Request";
// The portal's flags: 4 suspend, 8 idle.
constexpr unsigned kPortalSuspendAndIdle = 4 | 8;

const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";

// Who asks, as logind lists it.
const char* const kWho = "Tavrin 录音机";

// A service that does not answer within this time counts as absent.
constexpr int kAnswerMs = 5000;

}  // namespace

SleepInhibitor::SleepInhibitor() = default;

SleepInhibitor::~SleepInhibitor() { Release(); }

void SleepInhibitor::UseBuses(const QDBusConnection& session, const QDBusConnection& system) {
  session_ = session;
  system_ = system;
}

void SleepInhibitor::Take(const QString& reason, unsigned long long windowId) {
  if (wanted_) return;
  wanted_ = true;
  // A request still on its way after a release serves again: its answer
  // finds it wanted.
  if (pending_) return;
  reason_ = reason;
  windowId_ = windowId;
  if (!session_) session_ = QDBusConnection::sessionBus();
  AskPortal();
}

void SleepInhibitor::Release() {
  wanted_ = false;
  // An answer still on its way is withdrawn when it comes (see the answers).
  Drop();
}

void SleepInhibitor::AskPortal() {
  if (!session_->isConnected()) {
    AskLogind();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInhibit, "Inhibit");
  const QString window =
      windowId_ != 0 && QGuiApplication::platformName() == "xcb" ? QString("x11:%1").arg(windowId_, 0, 16) : QString();
  QVariantMap options;
  options.insert("reason", reason_);
  options.insert("handle_token", QString("tavrin%1").arg(++tokens_));
  call << window << kPortalSuspendAndIdle << options;
  pending_ = new QDBusPendingCallWatcher(session_->asyncCall(call, kAnswerMs), this);
  connect(pending_, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::PortalAnswered);
}

void SleepInhibitor::AskLogind() {
  if (!system_) system_ = QDBusConnection::systemBus();
  if (!system_->isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
  call << QString("sleep:idle") << QString::fromUtf8(kWho) << reason_ << QString("block");
  pending_ = new QDBusPendingCallWatcher(system_->asyncCall(call, kAnswerMs), this);
  connect(pending_, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::LogindAnswered);
}

void SleepInhibitor::PortalAnswered(QDBusPendingCallWatcher* call) {
  const QDBusPendingReply<QDBusObjectPath> reply = *call;
  Forget(call);
  if (reply.isError()) {
    // No portal, or one without this interface: logind may still answer.
    if (wanted_) AskLogind();
    return;
  }
  holder_ = Holder::kPortal;
  portalRequest_ = reply.value().path();
  if (!wanted_) Drop();  // released while the question was on its way
}

void SleepInhibitor::LogindAnswered(QDBusPendingCallWatcher* call) {
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
  Forget(call);
  if (reply.isError() || !reply.value().isValid()) return;
  // Our own copy: the reply's goes with the reply.
  logindLock_ = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (logindLock_ < 0) return;
  holder_ = Holder::kLogind;
  if (!wanted_) Drop();
}

void SleepInhibitor::Drop() {
  if (holder_ == Holder::kPortal && session_ && session_->isConnected()) {
    // Closing the Request ends the inhibition; the answer is not needed.
    const QDBusMessage close = QDBusMessage::createMethodCall(kPortalService, portalRequest_, kPortalRequest, "Close");
    session_->call(close, QDBus::NoBlock);
  }
  if (logindLock_ >= 0) ::close(logindLock_);
  logindLock_ = -1;
  portalRequest_.clear();
  holder_ = Holder::kNone;
}

void SleepInhibitor::Forget(QDBusPendingCallWatcher* call) {
  if (pending_ == call) pending_ = nullptr;
  call->deleteLater();
}
