/*
 * Blocks every request whose scheme is file, in any letter case, and lets all others through
 * unchanged. With reporting on, each blocked address is printed, cut to 300 characters, and
 * flushed at once.
 */
#include "src/qt/request_filter.hpp"

#include <cstdio>

namespace shell::qt {

RequestFilter::RequestFilter(bool report, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), report_(report) {}

void RequestFilter::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return;
  info.block(true);
  if (report_) {
    (void)std::fprintf(stderr, "shell: blocked %s\n",
                       url.toString().left(300).toUtf8().constData());
    (void)std::fflush(stderr);
  }
}

}  // namespace shell::qt
