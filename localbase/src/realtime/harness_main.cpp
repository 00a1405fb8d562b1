// localbase with the realtime service wired into the HTTP server: the same process as the
// server's own binary, for the realtime suite while the server does not install it itself.

#include <csignal>
#include <iostream>
#include <thread>

#include "core/settings.hpp"
#include "realtime/service.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"

int main() {
  using namespace localbase;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c)

  try {
    Settings settings = load_settings();
    pg::Pool pool(settings.database_url, settings.db_pool_size);
    server::App app(settings, pool);
    {
      auto lease = pool.acquire();
      app.rest().reload(lease.get());
    }
    realtime::Service realtime(settings, pool);
    realtime.start();
    app.realtime().websocket = realtime.websocket_handler();
    app.realtime().http = realtime.http_handler();
    server::HttpServer http(app, settings.bind_address, settings.port);
    std::thread stopper([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      http.stop();
    });
    std::cerr << "localbase: listening on " << settings.public_url << " (with realtime)\n";
    http.run();
    stopper.join();
    realtime.stop();
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::cerr << "localbase: " << e.what() << '\n';
    return 1;
  }
}
