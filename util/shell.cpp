/*
 * Carries out desktop shell actions: ShellOpen and ShellShowItem return a set hook's result from
 * the shared TestShellHooks instead of reaching the desktop. Otherwise ShellOpen passes a URL to
 * Qt, and ShellShowItem asks the file manager over the session bus, opening the parent folder if
 * that call fails.
 */
#include "util/shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

#include <filesystem>
#include <system_error>

ShellHooks& TestShellHooks() {
  static ShellHooks hooks;
  return hooks;
}

QUrl LocalFileUrl(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) absolute = path;
  return QUrl::fromEncoded("file://" + QByteArray::fromStdString(absolute.string()).toPercentEncoding("/"));
}

namespace {
QUrl ToUrl(const std::string& pathOrUrl) {
  const QUrl url(QString::fromStdString(pathOrUrl));
  if (url.isValid() && !url.scheme().isEmpty()) return url;
  return LocalFileUrl(pathOrUrl);
}
}  // namespace

bool ShellOpen(const std::string& pathOrUrl) {
  if (TestShellHooks().open) return TestShellHooks().open(pathOrUrl);
  return QDesktopServices::openUrl(ToUrl(pathOrUrl));
}

bool ShellShowItem(const std::string& path) {
  if (TestShellHooks().showItem) return TestShellHooks().showItem(path);
  // URIs go over D-Bus percent-encoded, bytes and all.
  const QString uri = QString::fromLatin1(LocalFileUrl(path).toEncoded());
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{uri} << QString();
  // Waits at most 3000 ms; an error reply or a timeout falls through to the fallback below.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  return QDesktopServices::openUrl(LocalFileUrl(std::filesystem::path(path).parent_path().string()));
}
