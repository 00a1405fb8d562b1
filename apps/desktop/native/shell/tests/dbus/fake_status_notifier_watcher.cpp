// A StatusNotifierWatcher that also claims to be the host, for tests on a private session bus.
// Prints "item <service> <path> <sender>" for every registered tray item, one line each.

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>
#include <cstdio>

class Watcher : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  QStringList items;

 public slots:  // NOLINT(readability-redundant-access-specifiers): moc reads the mark
  void registerItem(const QString& service) {
    const QString sender = message().service();
    // Qt passes either a bus name or an object path; the item lives at the sender then.
    const QString name = service.startsWith('/') ? sender : service;
    const QString path = service.startsWith('/') ? service : QStringLiteral("/StatusNotifierItem");
    items << name + path;
    (void)std::printf("item %s %s %s\n", qPrintable(name), qPrintable(path), qPrintable(sender));
    (void)std::fflush(stdout);
  }
};

class WatcherAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  explicit WatcherAdaptor(Watcher* w) : QDBusAbstractAdaptor(w), watcher_(w) {}
  [[nodiscard]] QStringList registeredItems() const { return watcher_->items; }
  [[nodiscard]] bool hostRegistered() const { return true; }
  [[nodiscard]] int protocolVersion() const { return 0; }

 public slots:  // NOLINT(readability-redundant-access-specifiers): moc reads the mark
  void RegisterStatusNotifierItem(const QString& service) {
    watcher_->registerItem(service);
    emit StatusNotifierItemRegistered(service);
  }
  void RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  Watcher* watcher_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* watcher = new Watcher;
  new WatcherAdaptor(watcher);
  if (!bus.registerObject("/StatusNotifierWatcher", watcher) ||
      !bus.registerService("org.kde.StatusNotifierWatcher")) {
    (void)std::fprintf(stderr, "fake watcher: cannot claim org.kde.StatusNotifierWatcher\n");
    return 1;
  }
  (void)std::printf("ready\n");
  (void)std::fflush(stdout);
  return QCoreApplication::exec();
}

#include "fake_status_notifier_watcher.moc"
