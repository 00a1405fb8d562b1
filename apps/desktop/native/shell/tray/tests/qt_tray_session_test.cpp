// The Qt tray against the fake tray host on the test session's private D-Bus: registration,
// tooltip, the unread badge, the left-click toggle and the menu, all through the item's own
// D-Bus interfaces, as a desktop panel would drive it. Needs DISPLAY and a session bus.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "qt_tray_host.hpp"

namespace st = quorvin::shell_tray;
namespace qt = quorvin::tray;

namespace {

// Pumps the event loop until the condition holds, for at most five seconds.
bool pump_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void pump_for(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A D-Bus call from a connection of its own, made on a worker while the GUI thread pumps, as a
// panel in another process would make it.
QDBusMessage call(const QDBusMessage& msg) {
  auto result = std::async(std::launch::async, [msg] {
    QDBusConnection probe = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "probe");
    return probe.call(msg, QDBus::Block, 5000);
  });
  pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return result.get();
}

struct MenuItem {
  int id;
  QString label;
};

void read_layout(const QDBusArgument& arg, std::vector<MenuItem>& out) {
  int id = 0;
  QVariantMap props;
  arg.beginStructure();
  arg >> id >> props;
  if (props.contains("label")) out.push_back({id, props.value("label").toString()});
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    read_layout(child.variant().value<QDBusArgument>(), out);
  }
  arg.endArray();
  arg.endStructure();
}

class QtTrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "qt_tray_session_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs the desktop test session";
    }
    if (watcher_first()) start_watcher();

    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Quorvin");
    window_->resize(400, 300);
    window_->show();
    st::QtTrayHostOptions options;
    options.find_window = [this](std::string_view label) -> QWidget* {
      return label == "main" ? window_.get() : nullptr;
    };
    options.listen = [this](std::string_view event, std::function<void(std::string_view)> h) {
      EXPECT_EQ(event, "tray-unread-update");
      unread_ = std::move(h);
    };
    qt::BadgeImage blue{};
    for (std::size_t i = 0; i < blue.size(); i += 4) {
      blue[i + 2] = 200;
      blue[i + 3] = 255;
    }
    options.default_icon = blue;
    host_ = std::make_unique<st::QtTrayHost>(std::move(options));
    ASSERT_EQ(qt::tray_setup(*host_), std::nullopt);
    if (!watcher_first()) {
      // No host yet: nothing may register, and the icon must still appear once one comes.
      pump_for(300);
      ASSERT_EQ(host_->qt_icon(), nullptr);
      start_watcher();
    }
    ASSERT_TRUE(pump_until([&] { return read_watcher() && output_.contains("item "); }))
        << output_.toStdString();
    const QStringList line = output_.mid(output_.indexOf("item ")).split('\n').first().split(' ');
    service_ = line.value(1);
    path_ = line.value(2);
  }

  void TearDown() override {
    host_.reset();
    window_.reset();
    if (watcher_.state() != QProcess::NotRunning) {
      watcher_.kill();
      watcher_.waitForFinished(2000);
    }
  }

  [[nodiscard]] virtual bool watcher_first() const { return true; }

  void start_watcher() {
    watcher_.start(QUORVIN_FAKE_WATCHER, {});
    ASSERT_TRUE(watcher_.waitForStarted(5000));
    ASSERT_TRUE(pump_until([&] { return read_watcher() && output_.contains("ready"); }));
  }

  bool read_watcher() {
    output_ += QString::fromUtf8(watcher_.readAllStandardOutput());
    return true;
  }

  QString tooltip() {
    QDBusMessage m =
        QDBusMessage::createMethodCall(service_, path_, "org.freedesktop.DBus.Properties", "Get");
    m << QString("org.kde.StatusNotifierItem") << QString("ToolTip");
    const QDBusMessage reply = call(m);
    if (reply.type() != QDBusMessage::ReplyMessage) return "error: " + reply.errorMessage();
    const QDBusArgument arg =
        reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QString icon, title, text;
    arg.beginStructure();
    arg >> icon;
    arg.beginArray();
    while (!arg.atEnd()) {
      int w = 0, h = 0;
      QByteArray data;
      arg.beginStructure();
      arg >> w >> h >> data;
      arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title;
  }

  void activate() {
    QDBusMessage m =
        QDBusMessage::createMethodCall(service_, path_, "org.kde.StatusNotifierItem", "Activate");
    m << 0 << 0;
    ASSERT_EQ(call(m).type(), QDBusMessage::ReplyMessage);
  }

  std::map<QString, int> menu() {
    QDBusMessage m =
        QDBusMessage::createMethodCall(service_, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    m << 0 << -1 << QStringList();
    const QDBusMessage reply = call(m);
    std::vector<MenuItem> items;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= 2) {
      read_layout(reply.arguments().at(1).value<QDBusArgument>(), items);
    }
    std::map<QString, int> ids;
    for (const auto& i : items) ids[i.label] = i.id;
    return ids;
  }

  void click_menu(int id) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(service_, "/MenuBar", "com.canonical.dbusmenu", "Event");
    m << id << QString("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    ASSERT_EQ(call(m).type(), QDBusMessage::ReplyMessage);
  }

  // The page's event, delivered on a worker thread as the shell delivers it.
  void emit_unread(const std::string& payload) {
    std::thread([this, payload] { unread_(payload); }).join();
  }

  QColor icon_corner() const {
    return window_->windowIcon().pixmap(32, 32).toImage().pixelColor(24, 24);
  }

  static QApplication* app_;
  QProcess watcher_;
  QString output_;
  QString service_, path_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<st::QtTrayHost> host_;
  std::function<void(std::string_view)> unread_;
};

QApplication* QtTrayTest::app_ = nullptr;

TEST_F(QtTrayTest, TooltipAndBadgeFollowTheUnreadCount) {
  EXPECT_EQ(tooltip(), "Quorvin");
  emit_unread(R"({"count": 5})");
  EXPECT_TRUE(pump_until([&] { return tooltip() == "Quorvin · 5 neu"; }))
      << tooltip().toStdString();
  EXPECT_TRUE(pump_until([&] { return icon_corner() == QColor(220, 38, 38); }));
  for (const char* bad : {R"({"count": -1})", "[]", R"({"count": 2, "count": 3})", "nonsense"}) {
    emit_unread(bad);
  }
  pump_for(300);  // let anything queued arrive
  EXPECT_EQ(tooltip(), "Quorvin · 5 neu");
  emit_unread(R"({"count": 0})");
  EXPECT_TRUE(pump_until([&] { return tooltip() == "Quorvin"; }));
  EXPECT_TRUE(pump_until([&] { return icon_corner() == QColor(0, 0, 200); }));
}

TEST_F(QtTrayTest, ActivateTogglesTheWindowAndTheMenuDoesWhatItSays) {
  ASSERT_TRUE(window_->isVisible());
  activate();
  EXPECT_TRUE(pump_until([&] { return !window_->isVisible(); }));
  activate();
  EXPECT_TRUE(pump_until([&] { return window_->isVisible(); }));

  const auto ids = menu();
  ASSERT_EQ(ids.count("Öffnen"), 1u);
  ASSERT_EQ(ids.count("Ausblenden"), 1u);
  ASSERT_EQ(ids.count("Beenden"), 1u);
  click_menu(ids.at("Ausblenden"));
  EXPECT_TRUE(pump_until([&] { return !window_->isVisible(); }));
  window_->showMinimized();
  window_->hide();
  click_menu(ids.at("Öffnen"));
  EXPECT_TRUE(pump_until([&] { return window_->isVisible() && !window_->isMinimized(); }));

  // "Beenden" ends the event loop with exit code 0.
  const int quit = ids.at("Beenden");
  QTimer::singleShot(0, app_, [this, quit] { click_menu(quit); });
  QTimer::singleShot(10000, app_, [] { QCoreApplication::exit(99); });  // bounded
  EXPECT_EQ(QApplication::exec(), 0);
}

// Qt asks for a tray host once per process and keeps the answer; a host that appears after the
// program started must still get the icon.
class QtTrayLateHostTest : public QtTrayTest {
 protected:
  [[nodiscard]] bool watcher_first() const override { return false; }
};

TEST_F(QtTrayLateHostTest, TheIconRegistersOnceAHostAppears) {
  EXPECT_NE(host_->qt_icon(), nullptr);
  EXPECT_EQ(tooltip(), "Quorvin");
}

}  // namespace
