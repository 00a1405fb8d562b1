// The Qt tray against the fake tray host on the test session's private D-Bus: registration,
// tooltip, the window badge, the icon's click and the menu, all through the item's own D-Bus
// interfaces, as a desktop panel would drive it. Needs DISPLAY and a session bus.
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
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "qt_tray_host.hpp"

namespace {

// Pumps the event loop until the condition holds, for at most five seconds.
bool pump_until(const std::function<bool()>& done) {
  // Checks the condition before the time limit, so a condition that holds when the limit is
  // reached still counts as met.
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    // Each pass handles events for at most 20 ms, then sleeps 5 ms so that waiting on an idle
    // queue does not spin.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Pumps for the whole time regardless of any condition, which gives a wrong registration the
// chance to happen.
void pump_for(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A D-Bus call from a connection of its own, made on a worker while the GUI thread pumps, as a
// panel in another process would make it.
QDBusMessage call(const QDBusMessage& msg) {
  // The call blocks on a worker with its own connection while the GUI thread keeps pumping, so the
  // tray item, answered from the GUI thread's event loop, can reply to it.
  auto result = std::async(std::launch::async, [msg] {
    QDBusConnection probe = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "probe");
    return probe.call(msg, QDBus::Block, 5000);
  });
  pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return result.get();
}

// One labelled entry from the menu layout, flattened.
struct MenuItem {
  int id;
  QString label;
};

// Walks the layout depth first: each node is (id, properties, children), and each child is a
// variant holding the same structure. A node is listed before its children, and nodes without a
// label are skipped, though their children are still walked.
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
    // QApplication keeps references to argc and argv, so both must outlive it; they are static,
    // and one application serves the whole suite.
    static int argc = 1;
    static char name[] = "qt_tray_session_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }

  void SetUp() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read on the test's own thread
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs the desktop test session";
    }
    // By default the fake host starts before the icon is created; the late-host subclass reverses
    // the order.
    if (watcher_first()) start_watcher();

    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Quorvin");
    window_->resize(400, 300);
    window_->show();
    shell::qt::QtTrayHostOptions options;
    // Only the label "main" resolves to the test window; the test relies on "other" giving null.
    options.find_window = [this](std::string_view label) -> QWidget* {
      return label == "main" ? window_.get() : nullptr;
    };
    // Solid blue, the colour icon_corner must show again once the badge is cleared.
    options.default_icon = filled({0, 0, 200, 255});
    host_ = std::make_unique<shell::qt::QtTrayHost>(std::move(options));
    shell::TrayIconSettings settings;
    settings.id = "test-tray";
    settings.tooltip = "Quorvin";
    settings.has_icon = true;
    settings.menu = {{"open", "Öffnen", true, {}},
                     {"hide", "Ausblenden", true, {}},
                     {{}, {}, true, {}},
                     {"quit", "Beenden", true, {}}};
    // The handlers only record what arrives, for the tests to inspect.
    settings.on_menu = [this](std::string_view id) { menu_ids_.emplace_back(id); };
    settings.on_icon = [this](const shell::TrayIconEvent& e) { icon_events_.push_back(e); };
    std::string error;
    icon_ = host_->create_tray_icon(std::move(settings), error);
    ASSERT_NE(icon_, nullptr) << error;
    if (!watcher_first()) {
      // No host yet: nothing may register, and the icon must still appear once one comes.
      pump_for(300);
      ASSERT_EQ(host_->qt_icon(), nullptr);
      start_watcher();
    }
    // read_watcher always returns true and only appends output; the wait ends once the host has
    // printed an "item <service> <path>" line.
    ASSERT_TRUE(pump_until([&] { return read_watcher() && output_.contains("item "); }))
        << output_.toStdString();
    // Takes the first line starting at "item " and splits it on spaces; value() gives an empty
    // string if a field is missing.
    const QStringList line = output_.mid(output_.indexOf("item ")).split('\n').first().split(' ');
    service_ = line.value(1);
    path_ = line.value(2);
  }

  void TearDown() override {
    icon_.reset();
    host_.reset();
    window_.reset();
    // Kills the host only if it is running, because skipped tests never start it.
    if (watcher_.state() != QProcess::NotRunning) {
      watcher_.kill();
      watcher_.waitForFinished(2000);
    }
  }

  [[nodiscard]] virtual bool watcher_first() const { return true; }

  void start_watcher() {
    watcher_.start(QUORVIN_FAKE_WATCHER, {});
    ASSERT_TRUE(watcher_.waitForStarted(5000));
    // The host prints "ready" once it can accept items.
    ASSERT_TRUE(pump_until([&] { return read_watcher() && output_.contains("ready"); }));
  }

  bool read_watcher() {
    output_ += QString::fromUtf8(watcher_.readAllStandardOutput());
    return true;
  }

  // Reads the ToolTip property, a struct of (icon name, array of (width, height, bytes) pixmaps,
  // title, text). The pixmaps are read and discarded to reach the title. A failed call returns
  // "error: " plus the message, so comparisons fail and the message shows.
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
    // The click position is (0, 0).
    m << 0 << 0;
    ASSERT_EQ(call(m).type(), QDBusMessage::ReplyMessage);
  }

  std::map<QString, int> menu() {
    QDBusMessage m =
        QDBusMessage::createMethodCall(service_, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    // Asks for the layout from the root (id 0), at any depth (-1), with all properties; the layout
    // is the reply's second argument, after the revision.
    m << 0 << -1 << QStringList();
    const QDBusMessage reply = call(m);
    std::vector<MenuItem> items;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= 2) {
      read_layout(reply.arguments().at(1).value<QDBusArgument>(), items);
    }
    std::map<QString, int> ids;
    // Maps each label to its id; with duplicate labels the last one wins.
    for (const auto& i : items) ids[i.label] = i.id;
    return ids;
  }

  void click_menu(int id) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(service_, "/MenuBar", "com.canonical.dbusmenu", "Event");
    // The arguments are the id, the event "clicked", an empty string as data, and timestamp 0.
    m << id << QString("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    ASSERT_EQ(call(m).type(), QDBusMessage::ReplyMessage);
  }

  static shell::Image filled(std::array<std::uint8_t, 4> px) {
    // 32 × 32 pixels of 4 bytes each give 4096 bytes.
    shell::Image img{32, 32, {}};
    for (int i = 0; i < 32 * 32; ++i) img.rgba.insert(img.rgba.end(), px.begin(), px.end());
    return img;
  }

  QColor icon_corner() const {
    // Samples the window icon at (24, 24), where the tests expect the badge's colour while one is
    // set and the default blue otherwise.
    return window_->windowIcon().pixmap(32, 32).toImage().pixelColor(24, 24);
  }

  static QApplication* app_;
  QProcess watcher_;
  QString output_;
  QString service_, path_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<shell::qt::QtTrayHost> host_;
  std::shared_ptr<shell::TrayIcon> icon_;
  std::vector<std::string> menu_ids_;
  std::vector<shell::TrayIconEvent> icon_events_;
};

QApplication* QtTrayTest::app_ = nullptr;

TEST_F(QtTrayTest, TooltipFromAnyThreadAndTheWindowBadge) {
  EXPECT_EQ(tooltip(), "Quorvin");
  // Sets the tooltip from another thread, then polls until the D-Bus property shows the new text.
  std::thread([this] { icon_->set_tooltip("Quorvin · 5 neu"); }).join();
  EXPECT_TRUE(pump_until([&] { return tooltip() == "Quorvin · 5 neu"; }))
      << tooltip().toStdString();

  const auto window = host_->find_window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(host_->find_window("other"), nullptr);
  ASSERT_TRUE(window->set_overlay_icon(filled({220, 38, 38, 255})));
  EXPECT_TRUE(pump_until([&] { return icon_corner() == QColor(220, 38, 38); }));
  ASSERT_TRUE(window->set_overlay_icon(std::nullopt));
  EXPECT_TRUE(pump_until([&] { return icon_corner() == QColor(0, 0, 200); }));
}

TEST_F(QtTrayTest, ActivateAndTheMenuReachTheHandlersAndTheWindowObeys) {
  // Activate is expected to arrive as a left-button click, button up.
  activate();
  ASSERT_TRUE(pump_until([&] { return !icon_events_.empty(); }));
  EXPECT_EQ(icon_events_[0].kind, shell::TrayIconEventKind::kClick);
  EXPECT_EQ(icon_events_[0].button, shell::TrayMouseButton::kLeft);
  EXPECT_EQ(icon_events_[0].state, shell::TrayButtonState::kUp);

  const auto window = host_->find_window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->is_visible(), true);
  window->hide();
  EXPECT_TRUE(pump_until([&] { return !window_->isVisible(); }));
  EXPECT_EQ(window->is_visible(), false);
  window_->showMinimized();
  window->unminimize();
  window->show();
  window->set_focus();
  EXPECT_TRUE(pump_until([&] { return window_->isVisible() && !window_->isMinimized(); }));

  const auto ids = menu();
  ASSERT_EQ(ids.count("Öffnen"), 1u);
  ASSERT_EQ(ids.count("Ausblenden"), 1u);
  ASSERT_EQ(ids.count("Beenden"), 1u);
  click_menu(ids.at("Ausblenden"));
  // Hide is clicked before open, so the handler must record them in that order.
  click_menu(ids.at("Öffnen"));
  EXPECT_TRUE(pump_until([&] { return menu_ids_.size() == 2; }));
  EXPECT_EQ(menu_ids_, (std::vector<std::string>{"hide", "open"}));

  // An exit request ends the event loop with its code.
  QTimer::singleShot(0, app_, [this] { EXPECT_TRUE(host_->request_exit(0)); });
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
  // With the host started only after the icon, the Qt icon must exist and answer the tooltip.
  EXPECT_NE(host_->qt_icon(), nullptr);
  EXPECT_EQ(tooltip(), "Quorvin");
}

}  // namespace
