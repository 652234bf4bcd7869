#pragma once
// A private D-Bus bus of one test, and stand-ins for the two services that
// keep a machine awake: the XDG desktop portal's Inhibit and logind's
// Inhibit. The services answer as the real ones do and record what they were
// asked; whether a logind lock is still held is seen on its pipe, as logind
// sees it.
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace test {

// A dbus-daemon of the test's own, on a socket in a temporary folder, with
// no service activation (nothing else is started behind the test's back).
// Stopped by its PID.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string socket = dir_.path() + "/bus";
    const std::string config = dir_.path() + "/bus.conf";
    WriteAll(config,
             QByteArray::fromStdString(
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen>\n"
                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                 "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n"));
    const std::string out =
        Run("dbus-daemon --config-file='" + config + "' --fork --print-address=1 --print-pid=1 2>&1");
    const auto newline = out.find('\n');
    if (newline == std::string::npos) return;
    address_ = out.substr(0, newline);
    pid_ = std::atoll(out.c_str() + newline + 1);
    if (pid_ <= 0 || address_.find("unix:") != 0) address_.clear();
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // A connection of this process, named after `role` and this bus (the
  // toolkit keeps named connections for the whole process).
  QDBusConnection Connect(const QString& role) {
    const QString name = role + "@" + QString::fromStdString(address_);
    if (!names_.contains(name)) names_ << name;
    return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
  }

 private:
  TempFolder dir_;
  std::string address_;
  long long pid_ = 0;
  QStringList names_;
};

// The portal (org.freedesktop.portal.Desktop, Inhibit and Request.Close) and
// logind (org.freedesktop.login1, Manager.Inhibit) on a connection, each when
// asked for. Window thread: the calls arrive through the event loop.
class FakeSleepServices : public QDBusVirtualObject {
 public:
  struct PortalInhibit {
    QString window;
    unsigned flags = 0;
    QString reason;
  };
  struct LogindInhibit {
    QString what, who, why, mode;
  };

  FakeSleepServices(QDBusConnection bus, bool portal, bool logind) : bus_(std::move(bus)) {
    if (portal) {
      bus_.registerService("org.freedesktop.portal.Desktop");
      bus_.registerVirtualObject("/org/freedesktop/portal/desktop", this, QDBusConnection::SubPath);
    }
    if (logind) {
      bus_.registerService("org.freedesktop.login1");
      bus_.registerVirtualObject("/org/freedesktop/login1", this);
    }
  }
  ~FakeSleepServices() override {
    bus_.unregisterObject("/org/freedesktop/portal/desktop", QDBusConnection::UnregisterTree);
    bus_.unregisterObject("/org/freedesktop/login1");
    bus_.unregisterService("org.freedesktop.portal.Desktop");
    bus_.unregisterService("org.freedesktop.login1");
    for (int fd : locks_) ::close(fd);
  }

  // Portal answers wait until AnswerHeldBack (a slow portal).
  void HoldBackAnswers(bool hold) { holdBack_ = hold; }
  void AnswerHeldBack() {
    for (QDBusMessage& reply : heldBack_) bus_.send(reply);
    heldBack_.clear();
  }

  const std::vector<PortalInhibit>& portalInhibits() const { return portalInhibits_; }
  const std::vector<LogindInhibit>& logindInhibits() const { return logindInhibits_; }
  int portalCloses() const { return portalCloses_; }
  // Requests granted by the portal and not closed since.
  std::size_t portalHeld() const { return openRequests_.size(); }
  // logind locks whose descriptor the caller still holds.
  std::size_t logindHeld() {
    std::size_t held = 0;
    for (int fd : locks_) {
      pollfd p{fd, POLLIN, 0};
      // The read end reports an end of file once every copy of the write end is closed.
      if (::poll(&p, 1, 0) == 0) ++held;
    }
    return held;
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> args = message.arguments();
    if (message.interface() == "org.freedesktop.portal.Inhibit" && message.member() == "Inhibit" &&
        args.size() == 3) {
      const QVariantMap options = qdbus_cast<QVariantMap>(args[2].value<QDBusArgument>());
      portalInhibits_.push_back({args[0].toString(), args[1].toUInt(), options.value("reason").toString()});
      QString sender = message.service().mid(1);
      sender.replace('.', '_');
      const QString handle =
          "/org/freedesktop/portal/desktop/request/" + sender + "/" + options.value("handle_token").toString();
      openRequests_.insert(handle);
      const QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusObjectPath(handle)));
      if (holdBack_) {
        message.setDelayedReply(true);
        heldBack_.push_back(reply);
      } else {
        connection.send(reply);
      }
      return true;
    }
    if (message.interface() == "org.freedesktop.portal.Request" && message.member() == "Close") {
      ++portalCloses_;
      openRequests_.erase(message.path());
      connection.send(message.createReply());
      return true;
    }
    if (message.interface() == "org.freedesktop.login1.Manager" && message.member() == "Inhibit" &&
        args.size() == 4) {
      logindInhibits_.push_back({args[0].toString(), args[1].toString(), args[2].toString(), args[3].toString()});
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return false;
      locks_.push_back(ends[0]);
      {
        const QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
        connection.send(reply);
      }
      ::close(ends[1]);  // the caller's copy is now the only one
      return true;
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, "not offered here"));
    return true;
  }

 private:
  QDBusConnection bus_;
  bool holdBack_ = false;
  std::vector<QDBusMessage> heldBack_;
  std::vector<PortalInhibit> portalInhibits_;
  std::vector<LogindInhibit> logindInhibits_;
  int portalCloses_ = 0;
  std::set<QString> openRequests_;
  std::vector<int> locks_;
};

}  // namespace test
