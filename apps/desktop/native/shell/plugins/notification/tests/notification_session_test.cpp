// The notifier against the test daemon on the session's private bus, and without any daemon.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <cstdlib>

#include "desktop_notifier.hpp"

namespace qn = quorvin::plugins::notification;

namespace {

class NotificationTest : public ::testing::Test {
 protected:
  // Qt needs argc and argv to stay valid while the application object exists, hence the statics;
  // one object serves every test in the suite.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "notification_session_test";
    static char* argv[] = {name, nullptr};
    // The application object lives as long as the test process.
    new QCoreApplication(argc, argv);  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)
  }
  void SetUp() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test's own thread reads it
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  }
  void TearDown() override {
    // Kills a daemon left running, so the next test starts with none.
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished(2000);
    }
  }
  void start_daemon() {
    daemon_.start(QUORVIN_FAKE_DAEMON, {});
    ASSERT_TRUE(daemon_.waitForStarted(5000));
    ASSERT_TRUE(read_until("ready"));
  }
  // Adds the daemon's output to out_ in 100 ms waits until the text appears or 5 seconds pass;
  // out_ keeps all earlier output, so earlier text also matches.
  bool read_until(const QString& text) {
    QElapsedTimer t;
    t.start();
    while (!out_.contains(text) && t.elapsed() < 5000) {
      daemon_.waitForReadyRead(100);
      out_ += QString::fromUtf8(daemon_.readAllStandardOutput());
    }
    return out_.contains(text);
  }
  QProcess daemon_;
  QString out_;
};

// No daemon is started here, so the notifier finds no service.
TEST_F(NotificationTest, WithoutADaemonNotifyFailsClearly) {
  const qn::DesktopNotifier n("Quorvin");
  EXPECT_FALSE(n.available());
  const auto r = n.notify("Neue Nachricht", "", "");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("no notification service"), std::string::npos) << r.error;
}

TEST_F(NotificationTest, ANotificationReachesTheDaemon) {
  start_daemon();
  const qn::DesktopNotifier n("Quorvin");
  EXPECT_TRUE(n.available());
  const auto r = n.notify("Eingehender Anruf", "Mara ruft dich an", "");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_GT(r.id, 0u);
  ASSERT_TRUE(read_until("Eingehender Anruf"));
  // The daemon prints each notification as one JSON line; the line starting at the first "{" is
  // parsed.
  const QString line = out_.mid(out_.indexOf('{')).split('\n').first();
  const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
  EXPECT_EQ(o["app"].toString(), "Quorvin");
  EXPECT_EQ(o["summary"].toString(), "Eingehender Anruf");
  EXPECT_EQ(o["body"].toString(), "Mara ruft dich an");
}

}  // namespace
