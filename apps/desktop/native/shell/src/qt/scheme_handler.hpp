#pragma once

// Serves the application origin app://localhost: the embedded front end, the large reply bodies
// the page fetches by id, and the streams of frame outlets. Main thread; assets are decoded on a
// thread of their own (the largest takes tens of milliseconds) and answered back on this one.

#include <QWebEngineUrlSchemeHandler>
#include <memory>
#include <string>

#include "shell/context.hpp"
#include "shell/worker.hpp"
#include "src/qt/frame_outlets.hpp"
#include "src/qt/page_link.hpp"

namespace shell::qt {

inline constexpr const char* kAppScheme = "app";

// Before the application object exists: the scheme is standard and secure.
void register_app_scheme();

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(std::shared_ptr<const AssetReader> assets, std::shared_ptr<DataStore> store,
                   std::shared_ptr<FrameOutlets> frames, const std::string& invoke_key,
                   QObject* parent);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  void serve_data(QWebEngineUrlRequestJob* job, const QString& id);
  void serve_frame(QWebEngineUrlRequestJob* job, const QString& token);

  std::shared_ptr<const AssetReader> assets_;
  std::shared_ptr<DataStore> store_;
  std::shared_ptr<FrameOutlets> frames_;
  QByteArray invoke_key_;
  // Last member: destroyed first, so a decode still running ends before the rest goes.
  Worker decoder_{"asset-decode"};
};

}  // namespace shell::qt
