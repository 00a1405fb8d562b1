// A bare web window: one static page over a custom scheme (which reports its first paint), a
// channel echo object and a raw signal pump of 8 KB strings. tools/bench/native.sh prints the
// program's figures beside this window's, measured in the same run. With --bench the page measures
// and the window quits.

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstdio>

namespace {

// Runs a minimal web window for comparison with the program's own figures. PageHandler answers the
// custom scheme with the inline page and the web channel script. BenchObject is registered on the
// page's web channel as "bench". ConsolePage copies every page console line to standard error. The
// page always logs its first contentful paint. Only when the URL carries the "bench" query does it
// time 1000 echo round trips and a pump of 2000 strings of 8192 characters. It then ends the
// application by logging "BENCH DONE" or "BENCH FAIL".
constexpr char kScheme[] = "bare";

// The same calls and message sizes as the program's self-test page uses for its figures.
constexpr char kPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Bare</title>
<script src="/qwebchannel.js"></script></head>
<body><p>Bare window</p>
<script>
// The same first-paint report the program's start trace gives its pages.
new PerformanceObserver((list, observer) => {
  if (list.getEntriesByName("first-contentful-paint").length === 0) return;
  observer.disconnect();
  console.info("page painted");
}).observe({ type: "paint", buffered: true });
new QWebChannel(qt.webChannelTransport, async (channel) => {
  if (!location.search.includes("bench")) return;
  const bench = channel.objects.bench;
  const times = [];
  for (let i = 0; i < 1000; i += 1) {
    const start = performance.now();
    await new Promise((resolve) => bench.echo(i, resolve));
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(`BENCH roundtrip_median_ms=${times[500].toFixed(3)}`);
  const count = 2000;
  let seen = 0;
  const start = performance.now();
  await new Promise((resolve) => {
    bench.message.connect((text) => { if (text.length === 8192) seen += 1; });
    bench.ended.connect(resolve);
    bench.pump(count, 8192);
  });
  const seconds = (performance.now() - start) / 1000;
  console.log(`BENCH channel_8k_msgs_per_s=${(seen / seconds).toFixed(0)}`);
  console.log(seen === count ? "BENCH DONE" : `BENCH FAIL ${seen} of ${count}`);
});
</script></body></html>)html";

class BenchObject : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Static and side-effect free, so a round trip measures only the channel's call-and-answer cost.
  Q_INVOKABLE static int echo(int value) { return value; }

  // Every message is emitted inside this one call and ended follows them, so the page's count of
  // 8192-character messages is final when ended resolves its promise.
  Q_INVOKABLE void pump(int count, int bytes) {
    const QString text(bytes, QLatin1Char('x'));
    for (int i = 0; i < count; ++i) emit message(text);
    emit ended();
  }

 signals:
  void message(const QString& text);
  void ended();
};

class PageHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  // Only "/" and "/qwebchannel.js" have bodies; any other path, or a channel script that could not
  // be read from Qt's resources, fails as not found.
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString path = job->requestUrl().path();
    QByteArray body;
    QByteArray type;
    if (path == QLatin1String("/")) {
      body = QByteArray(kPage);
      type = "text/html";
    } else if (path == QLatin1String("/qwebchannel.js")) {
      QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
      if (file.open(QIODevice::ReadOnly)) body = file.readAll();
      type = "text/javascript";
    }
    if (body.isEmpty()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // Parented to the job, so the buffer is deleted together with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
  }
};

class ConsolePage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/, const QString& message,
                                int /*line*/, const QString& /*source*/) override {
    (void)std::fprintf(stderr, "bare: console: %s\n", message.toUtf8().constData());
    if (message.startsWith(QLatin1String("BENCH DONE")) ||
        message.startsWith(QLatin1String("BENCH FAIL"))) {
      // Queued, so the quit happens after this console callback returns rather than inside the
      // engine's call.
      QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Custom schemes must be registered before the QApplication is constructed, which is why this
  // comes first in main.
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  const QApplication app(argc, argv);
  const bool bench = QApplication::arguments().contains(QStringLiteral("--bench"));
  // Declared so that teardown runs view, page, profile, handler: a profile must outlive its
  // pages, and its scheme handler the profile.
  PageHandler handler;
  QWebEngineProfile profile;
  profile.installUrlSchemeHandler(kScheme, &handler);
  ConsolePage page_object(&profile);
  auto* page = &page_object;
  QWebEngineView view;
  // Parented to the page, so the channel and the object are destroyed together with the page.
  auto* channel = new QWebChannel(page);
  auto* object = new BenchObject(page);
  channel->registerObject(QStringLiteral("bench"), object);
  page->setWebChannel(channel);
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [](bool ok) {
    (void)std::fprintf(stderr, "bare: page loaded ok=%d\n", ok ? 1 : 0);
  });
  view.setPage(page);
  view.setWindowTitle(QStringLiteral("Bare"));
  view.resize(1200, 800);
  view.show();
  // The "?bench" query is what the page's location.search check looks for; without --bench the
  // page only paints and reports it.
  page->load(QUrl(bench ? QStringLiteral("bare://app/?bench") : QStringLiteral("bare://app/")));
  return QApplication::exec();
}

#include "bare_window.moc"
