/*
 * Gathers the application's settings through chained AppBuilder calls on the main thread, then
 * turns them into a running Qt application in run. run adds the engine arguments to
 * QTWEBENGINE_CHROMIUM_FLAGS, registers the app scheme and makes the QApplication. It then routes
 * termination signals through a socket pair into a quit of the event loop and moves the collected
 * State into a qt::Runtime. The runtime starts on the loop's first turn and is finished once the
 * loop returns.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/start_trace.hpp"
#include "src/qt/builder_state.hpp"
#include "src/qt/runtime.hpp"
#include "src/qt/scheme_handler.hpp"

namespace shell {

namespace {

// Both ends of the socket pair: the handler writes to [1] and the notifier reads [0]. They are
// global because a signal handler can reach no other state.
int g_signal_pipe[2] = {-1, -1};

void on_termination_signal(int /*signal*/) {
  const char byte = 1;
  // Only async-signal-safe work here; a full pipe means a quit is already on its way.
  [[maybe_unused]] const auto written = ::write(g_signal_pipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP become a clean quit of the loop, so the web view flushes its storage.
void install_termination_signals(QObject* parent) {
  // The ends are non-blocking, so the handler's write never stalls on a full pair, and the drain
  // loop stops when the pair is empty instead of blocking.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_pipe) != 0) {
    fatal("cannot create the signal pipe");
  }
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    std::array<char, 16> drain{};
    while (::read(g_signal_pipe[0], drain.data(), drain.size()) > 0) {
    }
    // Each of the three signals quits with code 0, which run then returns.
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

AppBuilder::AppBuilder() : state_(std::make_unique<State>()) {}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::invoke_key(std::string key) {
  SHELL_MAIN_THREAD("AppBuilder::invoke_key");
  state_->invoke_key = std::move(key);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  SHELL_MAIN_THREAD("AppBuilder::invoke_handler");
  state_->invoke_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  SHELL_MAIN_THREAD("AppBuilder::plugin");
  if (!plugin) fatal("valid plugin");
  const std::string name = plugin->name();
  bool repeated = false;
  for (const auto& known : state_->plugins) repeated = repeated || known->name() == name;
  // A null, unnamed, reserved or repeated plugin name ends the program through fatal.
  if (name.empty() || is_reserved_plugin_name(name) || repeated) fatal("valid plugin");
  state_->plugins.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  SHELL_MAIN_THREAD("AppBuilder::setup");
  state_->setup = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::command_filter(CommandFilter filter) {
  SHELL_MAIN_THREAD("AppBuilder::command_filter");
  state_->command_filter = std::move(filter);
  return *this;
}

AppBuilder& AppBuilder::core_commands(std::string plugin_name, CoreCommandHandler handler) {
  SHELL_MAIN_THREAD("AppBuilder::core_commands");
  // A later call with the same plugin name replaces the earlier handler.
  state_->core_commands[std::move(plugin_name)] = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::engine_arguments(std::vector<std::string> arguments) {
  SHELL_MAIN_THREAD("AppBuilder::engine_arguments");
  state_->engine_arguments = std::move(arguments);
  return *this;
}

AppBuilder& AppBuilder::test_options(TestOptions options) {
  SHELL_MAIN_THREAD("AppBuilder::test_options");
  state_->test_options = std::move(options);
  return *this;
}

int AppBuilder::run(Context context, int argc, char** argv) {
  SHELL_MAIN_THREAD("AppBuilder::run");
  if (state_->invoke_key.empty()) fatal("error while running application: no invoke key");
  if (!state_->engine_arguments.empty()) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread exists yet
    const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string flags = existing != nullptr ? existing : "";
    // With no flags set and the arguments {"--a","--b"}, the variable becomes " --a --b"; existing
    // flags keep their place in front.
    for (const auto& argument : state_->engine_arguments) flags.append(" ").append(argument);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread exists yet
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  }
  qt::register_app_scheme();
  // Qt application attributes such as this take effect only when set before the QApplication is
  // constructed.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // QApplication keeps a reference to argc, which must stay valid while it lives; the static gives
  // it storage of its own.
  static int qt_argc = 0;
  qt_argc = argc;
  QApplication app(qt_argc, argv);
  QApplication::setApplicationName(QString::fromStdString(context.config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.config.version));
  QApplication::setDesktopFileName(QString::fromStdString(context.config.identifier));
  // Windows and the tray decide when the program ends, not the last visible window.
  QApplication::setQuitOnLastWindowClosed(false);
  install_termination_signals(&app);
  start_mark("application object made");

  // This is read now because state_ is moved into the runtime on the next line.
  const bool report = state_->test_options.page_console_to_stderr;
  qt::Runtime runtime(std::move(context), std::move(*state_));
  start_mark("web profile made");
  // A zero timer defers start until exec has begun running the event loop.
  QTimer::singleShot(0, &app, [&runtime] { runtime.start(); });
  const int code = QApplication::exec();
  if (report) (void)std::fprintf(stderr, "shell: event loop ended with %d\n", code);
  // Both calls run while app still exists; runtime was declared after app, so it is also destroyed
  // before app.
  runtime.mark_loop_ended();
  runtime.finish();
  return code;
}

}  // namespace shell
