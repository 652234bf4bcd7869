#include "tray/tray_icon.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

namespace {
// The StatusNotifierItem host's registry; it registers anew when the desktop's
// panel restarts, which is when icons have to be announced again.
const char* const kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
// The X11 platform's notice that the XEmbed tray (the owner of
// _NET_SYSTEM_TRAY_Sn) appeared, changed or went away.
const char* const kXEmbedTrayChanged = "systemTrayWindowChanged(QScreen*)";

// The platform plugin's native interface as the QObject it is (its class
// derives from QObject alone; its header is not public, so the compiler only
// knows the name).
QObject* PlatformNativeObject() {
  if (!qGuiApp) return nullptr;
  return reinterpret_cast<QObject*>(qGuiApp->platformNativeInterface());
}
}  // namespace

TrayIcon::TrayIcon() = default;

TrayIcon::~TrayIcon() {
  // Qt objects cannot be touched after the application object has gone; at
  // that point the process is ending and the tray host drops the icon itself.
  if (!QCoreApplication::instance()) {
    Unhook();
    (void)icon_.release();
    (void)hostWatcher_.release();
    (void)hostChanged_.release();
    return;
  }
  Remove();
}

std::string TrayIcon::CutTip(const std::string& tip) {
  if (tip.size() <= kTrayTipMaxBytes) return tip;
  std::size_t end = kTrayTipMaxBytes;
  // tip[end] is the first byte dropped; a continuation byte there means the
  // character it belongs to starts before the cut and must go as a whole.
  while (end > 0 && (static_cast<unsigned char>(tip[end]) & 0xC0u) == 0x80u) --end;
  return tip.substr(0, end);
}

int TrayIcon::EventCode(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger: return kTrayLeftButtonDown;
    case QSystemTrayIcon::DoubleClick: return kTrayLeftDoubleClick;
    case QSystemTrayIcon::Context: return kTrayRightButtonUp;
    case QSystemTrayIcon::MiddleClick: return kTrayMiddleButtonUp;
    case QSystemTrayIcon::Unknown: break;
  }
  return 0;
}

bool TrayIcon::IsAdded() const { return icon_ && icon_->isVisible(); }

// QSystemTrayIcon::isVisible() is true after show() even where no tray host
// exists (GNOME without an extension, a bare X server): ask the desktop too.
bool TrayIcon::IsShown() const { return IsAdded() && QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayIcon::Add(QWidget* window, const std::string& tip) {
  if (!window) return false;
  window_ = window;
  tip_ = CutTip(tip);
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    activated_ = QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                                  [this](QSystemTrayIcon::ActivationReason r) { DeliverActivation(r); });
  }
  icon_->setIcon(window->windowIcon());
  icon_->setToolTip(QString::fromStdString(tip_));
  icon_->show();
  return IsShown();
}

bool TrayIcon::SetTip(const std::string& tip) {
  tip_ = CutTip(tip);
  if (!icon_) return false;
  icon_->setToolTip(QString::fromStdString(tip_));
  // Not IsShown(): the tip changes every second while recording, and asking
  // the desktop for its tray host each time is not worth it.
  return IsAdded();
}

bool TrayIcon::Remove() {
  Unhook();
  window_ = nullptr;
  if (!IsAdded()) return false;
  icon_->hide();
  return true;
}

void TrayIcon::HookWindow(std::optional<EventHandler> handler) {
  if (!window_) return;
  Unhook();
  handler_ = handler ? std::move(*handler) : EventHandler{};
  if (!handler_) return;
  WatchTrayHosts();
}

void TrayIcon::WatchTrayHosts() {
  // Without a session bus the watcher simply never fires.
  if (!hostWatcher_) {
    hostWatcher_ = std::make_unique<QDBusServiceWatcher>(
        QString::fromLatin1(kStatusNotifierWatcher), QDBusConnection::sessionBus(),
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
  }
  hostRegistered_ = QObject::connect(hostWatcher_.get(), &QDBusServiceWatcher::serviceRegistered,
                                     hostWatcher_.get(), [this] { DeliverHostCreated(); });
  hostUnregistered_ = QObject::connect(hostWatcher_.get(), &QDBusServiceWatcher::serviceUnregistered,
                                       hostWatcher_.get(), [this] { DeliverHostChanged(); });
  // The XEmbed tray has no public signal; the X11 platform plugin has one of
  // its own (other platforms lack it, and then there is nothing to connect).
  // It fires while the plugin still updates its record of the tray, so the
  // look at the desktop waits for the next turn of the event loop.
  if (!hostChanged_) {
    hostChanged_ = std::make_unique<QTimer>();
    hostChanged_->setSingleShot(true);
    hostChanged_->setInterval(0);
    QObject::connect(hostChanged_.get(), &QTimer::timeout, hostChanged_.get(), [this] { DeliverHostChanged(); });
    QObject* native = PlatformNativeObject();
    if (native && native->metaObject()->indexOfSignal(kXEmbedTrayChanged) >= 0)
      QObject::connect(native, (QByteArray("2") + kXEmbedTrayChanged).constData(), hostChanged_.get(), SLOT(start()));
  }
}

void TrayIcon::Unhook() {
  QObject::disconnect(hostRegistered_);
  QObject::disconnect(hostUnregistered_);
  handler_ = {};
}

void TrayIcon::DeliverActivation(QSystemTrayIcon::ActivationReason reason) {
  if (const int code = EventCode(reason)) Deliver(code);
}

void TrayIcon::DeliverHostCreated() { Deliver(kTrayHostCreated); }

void TrayIcon::DeliverHostChanged() {
  Deliver(QSystemTrayIcon::isSystemTrayAvailable() ? kTrayHostCreated : kTrayHostGone);
}

void TrayIcon::Deliver(int code) {
  if (!handler_) return;
  // A copy: the handler may unhook or hook anew while it runs.
  const EventHandler handler = handler_;
  handler(code);
}
