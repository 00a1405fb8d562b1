#include "src/qt/scheme_handler.hpp"

#include <QBuffer>
#include <QElapsedTimer>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/start_trace.hpp"
#include "src/core/asset_route.hpp"
#include "src/core/bridge_script.hpp"
#include "src/qt/web_window.hpp"

namespace shell::qt {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Not a local scheme: the web engine allows local origins only fragment changes through the
  // history API, which would break the front end's router. No local access either: the page
  // reaches no file: address.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::ServiceWorkersAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AppSchemeHandler::AppSchemeHandler(std::shared_ptr<const AssetReader> assets,
                                   std::shared_ptr<DataStore> store,
                                   std::shared_ptr<FrameOutlets> frames,
                                   const std::string& invoke_key, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      assets_(std::move(assets)),
      store_(std::move(store)),
      frames_(std::move(frames)),
      invoke_key_(QByteArray::fromStdString(invoke_key)) {}

namespace {

// The job owns the body and drops it once the engine has read it all; until then it holds the
// bytes' charge, if any.
class BodyBuffer final : public QBuffer {
 public:
  BodyBuffer(Charge charge, QObject* parent) : QBuffer(parent), charge_(std::move(charge)) {}

 private:
  Charge charge_;
};

void reply_bytes(QWebEngineUrlRequestJob* job, const QByteArray& type, const QByteArray& body,
                 Charge charge = Charge()) {
  auto* buffer = new BodyBuffer(std::move(charge), job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(type, buffer);
}

// Reads the asset's shared bytes in place and holds them until the engine has read them all.
class BytesDevice final : public QBuffer {
 public:
  BytesDevice(SharedBytes bytes, QObject* parent) : QBuffer(parent), bytes_(std::move(bytes)) {
    setData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes_.bytes.data()),
                                    static_cast<qsizetype>(bytes_.bytes.size())));
    open(QIODevice::ReadOnly);
  }

 private:
  SharedBytes bytes_;
};

}  // namespace

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!is_app_origin(url)) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  const QString path = url.path(QUrl::FullyEncoded);
  const QString data_prefix =
      QString::fromLatin1(kChannelDataPath.data(), static_cast<qsizetype>(kChannelDataPath.size()));
  if (path.startsWith(data_prefix)) {
    serve_data(job, path.mid(data_prefix.size()));
    return;
  }
  const QString frames_prefix =
      QString::fromLatin1(kFramesPath.data(), static_cast<qsizetype>(kFramesPath.size()));
  if (path.startsWith(frames_prefix)) {
    serve_frame(job, path.mid(frames_prefix.size()));
    return;
  }
  if (job->requestMethod() != "GET" && job->requestMethod() != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QByteArray encoded = path.toUtf8();
  std::string asset_path(encoded.constData(), static_cast<std::size_t>(encoded.size()));
  // The job may be cancelled (and deleted) while its asset decodes: the answer then goes nowhere.
  QPointer<QWebEngineUrlRequestJob> pending(job);
  auto decode = [this, assets = assets_, asset_path = std::move(asset_path), pending] {
    QElapsedTimer took;
    took.start();
    auto answer = std::make_shared<std::optional<ServedAsset>>(serve_asset(*assets, asset_path));
    const qint64 took_us = took.nsecsElapsed() / 1000;
    QMetaObject::invokeMethod(
        this,
        [pending, answer, took_us] {
          if (!pending) return;
          if (!*answer) {
            pending->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
          }
          auto& served = **answer;
          if (start_trace_enabled()) {
            start_mark("asset " + served.path + " " + std::to_string(served.body.bytes.size()) +
                       " bytes ready in " + std::to_string(took_us) + " us");
          }
          const QByteArray type = QByteArray::fromStdString(served.content_type);
          pending->reply(type, new BytesDevice(std::move(served.body), pending.data()));
        },
        Qt::QueuedConnection);
  };
  if (!decoder_.post(decode)) job->fail(QWebEngineUrlRequestJob::RequestFailed);
}

void AppSchemeHandler::serve_data(QWebEngineUrlRequestJob* job, const QString& id) {
  const auto headers = job->requestHeaders();
  const auto key = headers.value(QByteArrayLiteral("Quorvin-Invoke-Key"));
  bool ok = false;
  const auto number = id.toULongLong(&ok);
  if (key != invoke_key_ || !ok) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  auto taken = store_->take(number);
  if (!taken) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QByteArray body(reinterpret_cast<const char*>(taken->data.data()),
                        static_cast<qsizetype>(taken->data.size()));
  taken->data = Bytes();
  reply_bytes(job, QByteArrayLiteral("application/octet-stream"), body, std::move(taken->charge));
}

void AppSchemeHandler::serve_frame(QWebEngineUrlRequestJob* job, const QString& token) {
  // The token is the claim; only the application's own documents and workers make it.
  if (job->requestMethod() != "GET" || !is_app_origin(job->initiator())) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (!frames_->answer(job, token.toStdString())) job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

}  // namespace shell::qt
