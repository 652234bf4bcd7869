#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace {
// What a later start sends, and what the running program answers.
const QByteArray kShowRequest = "show\n";
const QByteArray kShowAnswer = "shown\n";
// How long a lock may be without its program's name before it counts as left behind.
constexpr unsigned long kNamelessLockWaitMs = 300;
}  // namespace

SingleInstance::SingleInstance(const std::string& programFolder)
    : folder_(programFolder), lock_(LockPath(programFolder)) {
  // Only a lock whose program no longer runs is stale, however old it is: a
  // recording may run for days.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::LockPath(const std::string& programFolder) {
  return QString::fromStdString(programFolder) + "/.tavrin.lock";
}

QString SingleInstance::ServerName(const std::string& programFolder) {
  const QString folder = QString::fromStdString(programFolder);
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  const QByteArray hash =
      QCryptographicHash::hash((canonical.isEmpty() ? folder : canonical).toUtf8(), QCryptographicHash::Sha1).toHex();
  return QString("tavrin-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash.left(20)));
}

bool SingleInstance::Claim() {
  if (lock_.tryLock(0)) return true;
  // Any failure but a lock held elsewhere (a folder that cannot be written)
  // must not keep the user from recording.
  if (lock_.error() != QLockFile::LockFailedError) return true;
  // A lock that names its program is that program's, as long as it runs.
  qint64 pid = 0;
  QString host, application;
  if (lock_.getLockInfo(&pid, &host, &application)) return false;
  // One that names none was left half-made (a crash, a full disk): a program
  // that makes a lock names itself in it at once. Still nameless a moment
  // later, it is nobody's; removing it fails while a program holds it.
  QThread::msleep(kNamelessLockWaitMs);
  if (lock_.getLockInfo(&pid, &host, &application)) return false;
  return lock_.removeStaleLockFile() && lock_.tryLock(0);
}

void SingleInstance::Listen(std::function<void()> bringToFront) {
  server_ = std::make_unique<QLocalServer>();
  // In the abstract namespace the socket is no file: nothing is left behind
  // by a killed program, and a later start creates nothing.
  server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
  if (!server_->listen(ServerName(folder_))) return;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, bringToFront] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, bringToFront] {
        if (!socket->canReadLine()) return;
        if (socket->readLine() == kShowRequest) {
          bringToFront();
          socket->write(kShowAnswer);
        }
        socket->disconnectFromServer();
      });
    }
  });
}

bool SingleInstance::AskRunningToShow(int waitMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  QLocalSocket socket;
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
  // The running program may still be starting and not listen yet.
  for (;;) {
    socket.connectToServer(ServerName(folder_));
    if (socket.waitForConnected(500)) break;
    if (elapsed.elapsed() > waitMs) return false;
    QThread::msleep(100);
  }
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(1000)) return false;
  const int left = std::max(100, waitMs - static_cast<int>(elapsed.elapsed()));
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(left)) return false;
  }
  return socket.readLine() == kShowAnswer;
}
