#pragma once

// Keeps every page of the profile away from the computer's files: a request for a file: address
// (a fetch, a frame, an image, media, a worker, a style sheet…) is blocked before it is made,
// whichever page or frame made it. Any thread.

#include <QWebEngineUrlRequestInterceptor>

namespace shell::qt {

class RequestFilter final : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  // report: test runs print each blocked address on standard error.
  RequestFilter(bool report, QObject* parent);

  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  bool report_;
};

}  // namespace shell::qt
