// localbase: the hosted backend platform's wire protocol on one loopback port.

#include <csignal>
#include <iostream>
#include <thread>

#include "core/settings.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"
#ifdef LOCALBASE_WITH_REALTIME
#include "realtime/service.hpp"
#endif

int main() {
  using namespace localbase;
  // Block the stop signals before any thread starts so only sigwait sees them.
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
#ifdef LOCALBASE_WITH_REALTIME
    realtime::Service realtime(settings, pool);
    realtime.start();
    app.realtime().websocket = realtime.websocket_handler();
    app.realtime().http = realtime.http_handler();
#endif
    server::HttpServer http(app, settings.bind_address, settings.port);
    // Each part stops in a bounded time, the others meanwhile: the HTTP loops finish the
    // requests in progress while realtime and the function workers end.
    std::thread stopper([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      http.stop();
#ifdef LOCALBASE_WITH_REALTIME
      realtime.stop();
#endif
      app.functions().stop_all();
    });
    std::cerr << "localbase: listening on " << settings.public_url << '\n';
    http.run();
    stopper.join();
    std::cerr << "localbase: stopped\n";
    // Connection threads may still be busy; leave without unwinding the shared state.
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::cerr << "localbase: " << e.what() << '\n';
    return 1;
  }
}
