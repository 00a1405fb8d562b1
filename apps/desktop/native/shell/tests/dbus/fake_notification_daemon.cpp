// A desktop notification daemon for tests on a private session bus. Prints one JSON line per
// notification: {"app": …, "summary": …, "body": …, "icon": …, "id": …}. With --markup it says
// that it reads markup in bodies, as most desktops' daemons do.

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusConnection>
#include <cstdio>

// Serves the freedesktop notifications interface on its parent object; moc turns the public slots
// into bus methods and the signals into bus signals.
class NotificationsAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  NotificationsAdaptor(QObject* parent, bool markup)
      : QDBusAbstractAdaptor(parent), markup_(markup) {}

 public slots:  // NOLINT(readability-redundant-access-specifiers): moc reads the mark
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& /*actions*/, const QVariantMap& /*hints*/,
              int /*timeout*/) {
    // A nonzero replaces id is given back unchanged; otherwise the counter moves on. The first two
    // new notifications get 1 and 2, and replaces=7 returns 7 without touching the counter.
    const uint id = replaces != 0 ? replaces : ++last_;
    const QJsonObject line{{"app", app},
                           {"summary", summary},
                           {"body", body},
                           {"icon", icon},
                           {"id", static_cast<int>(id)}};
    (void)std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    (void)std::fflush(stdout);
    return id;
  }
  // "body-markup" tells clients that bodies may hold markup; it is only listed with --markup.
  QStringList GetCapabilities() {
    return markup_ ? QStringList{"body", "body-markup"} : QStringList{"body"};
  }
  // The out parameters become extra reply values, sent after the returned name.
  QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
    vendor = "Quorvin tests";
    version = "1";
    spec = "1.2";
    return "fake-notification-daemon";
  }
  // Closes at once with reason 3. No ids are tracked, so any id is accepted, even one never
  // issued.
  void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

 signals:
  void NotificationClosed(uint id, uint reason);
  void ActionInvoked(uint id, const QString& action);

 private:
  // Starts at 0 so the first new id is 1, leaving 0 to mean "replace nothing".
  bool markup_ = false;
  uint last_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* root = new QObject;
  // The adaptor belongs to root as its parent, and root stays alive until the process ends.
  new NotificationsAdaptor(root, QCoreApplication::arguments().contains("--markup"));
  // If the object path or the well-known name cannot be taken, for example because another daemon
  // holds it, the process exits with 1.
  if (!bus.registerObject("/org/freedesktop/Notifications", root) ||
      !bus.registerService("org.freedesktop.Notifications")) {
    (void)std::fprintf(stderr, "fake daemon: cannot claim org.freedesktop.Notifications\n");
    return 1;
  }
  (void)std::printf("ready\n");
  (void)std::fflush(stdout);
  // "ready" is printed only after both registrations, so a test can wait for that line before it
  // sends anything.
  return QCoreApplication::exec();
}

#include "fake_notification_daemon.moc"
