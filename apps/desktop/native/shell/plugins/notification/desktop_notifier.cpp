/*
 * Sends desktop notifications through the freedesktop notification service on the session bus,
 * using blocking QtDBus calls. notify first checks that the bus and a service are there. It then
 * asks the service whether it reads body markup, escapes the body if so, and returns the id the
 * service gives. close asks the service to remove a notification by that id.
 */
#include "desktop_notifier.hpp"

#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>

#include "notification_content.hpp"

namespace quorvin::plugins::notification {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kTimeoutMs = 5000;

}  // namespace

bool DesktopNotifier::available() const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusConnectionInterface* iface = bus.interface();
  // A service that is not running yet still counts when the bus can start it on demand.
  if (iface->isServiceRegistered(kService)) return true;
  const QDBusReply<QStringList> activatable = iface->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kService);
}

bool DesktopNotifier::reads_markup() const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, "GetCapabilities");
  const QDBusReply<QStringList> reply = bus.call(m, QDBus::Block, kTimeoutMs);
  return reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
}

NotifyResult DesktopNotifier::notify(const std::string& title, const std::string& body,
                                     const std::string& icon) const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return {0, "notifications are unavailable: no D-Bus session bus"};
  if (!available()) {
    return {0, "notifications are unavailable: no notification service is running"};
  }
  // Asked each time: the service may have been replaced since the last notification.
  const std::string text = reads_markup() ? escape_markup(body) : body;
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // Arguments of the Notify method, in order: app name, 0 to replace no earlier notification,
  // icon, summary, body, no actions, no hints, and -1 for the server's default expiry.
  m << QString::fromStdString(app_name_) << 0u << QString::fromStdString(icon)
    << QString::fromStdString(title) << QString::fromStdString(text) << QStringList()
    << QVariantMap() << -1;
  const QDBusMessage reply = bus.call(m, QDBus::Block, kTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return {0, "the notification could not be shown: " + reply.errorMessage().toStdString()};
  }
  // The service's first reply argument is the new notification's id.
  return {reply.arguments().first().toUInt(), {}};
}

void DesktopNotifier::close(std::uint32_t id) const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, "CloseNotification");
  m << id;
  // The reply is not read, since closing gives the caller no result.
  bus.call(m, QDBus::Block, kTimeoutMs);
}

}  // namespace quorvin::plugins::notification
