/*
 * Sets up the web profile: storage under the XDG folders, the app scheme handler and the
 * file-request filter. It also builds each configured window with its page, PageLink, bridge
 * object and web channel. A page's message reaches on_page_message on the main thread, is checked
 * for the launch's key and its document id, and goes to route_call. route_call passes it through
 * the permission filter to a core plugin, a plugin or the invoke handler, along with a Reply that
 * posts the answer through the PageLink. start runs plugin set-up before any window exists and the
 * set-up hook after. finish runs the exit hooks once, in reverse plugin order.
 */
#include "src/qt/runtime.hpp"

#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "shell/fatal.hpp"
#include "shell/json.hpp"
#include "shell/start_trace.hpp"
#include "src/core/bridge_script.hpp"
#include "src/qt/qt_access.hpp"
#include "src/qt/request_filter.hpp"
#include "src/qt/scheme_handler.hpp"

namespace shell::qt {

namespace {

// The variable counts only when it holds an absolute path. Example: XDG_DATA_HOME="data" is
// ignored and $HOME/.local/share is used. A missing or empty HOME is fatal.
std::filesystem::path user_folder(const char* variable, const char* fallback_under_home) {
  const char* value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): main thread
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): main thread
  if (home == nullptr || home[0] == 0) fatal("no home folder: HOME is not set");
  return std::filesystem::path(home) / fallback_under_home;
}

// A folder that already exists is no error; any other failure is fatal.
std::filesystem::path ensure_folder(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) fatal("cannot create " + path.string() + ": " + error.message());
  return path;
}

// A resource that cannot be opened is fatal; the contents are read as UTF-8.
QString read_resource(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    fatal("missing resource " + name.toStdString());
  }
  return QString::fromUtf8(file.readAll());
}

std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Splits "plugin:<name>|<command>".
bool split_plugin_command(std::string_view full, std::string_view& plugin,
                          std::string_view& command) {
  // Example: "plugin:window|show" gives "window" and "show". "plugin:window" without a bar gives
  // false. Only the first bar splits, so the command may contain more bars.
  constexpr std::string_view kPrefix = "plugin:";
  if (!full.starts_with(kPrefix)) return false;
  const auto rest = full.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  plugin = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

// What the application's pages may use without asking: microphone, camera and notifications.
// Screen capture, location and the pointer lock are never granted.
bool page_may_use(QWebEnginePage::Feature feature) {
  // A true result grants only together with is_app_origin, as checked where permission requests
  // are answered.
  switch (feature) {
    case QWebEnginePage::Notifications:
    case QWebEnginePage::MediaAudioCapture:
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
      return true;
    default:
      return false;
  }
}

// Start-up frees megabytes that the allocator keeps (the engine's set-up buffers, scratch space
// of decoding and parsing): once the first page has loaded and the start has settled, they go
// back to the system, off the window's thread.
constexpr std::chrono::seconds kStartMemoryReleaseDelay{2};

// Without glibc this does nothing. With it, the trim runs on a pool thread, not the main one.
void release_freed_memory() {
#if defined(__GLIBC__)
  QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
}

}  // namespace

Runtime::Runtime(Context context, AppBuilder::State state)
    : context_(std::move(context)), state_(std::move(state)) {
  const auto& id = context_.config.identifier;
  // The folders come before the profile, whose storage and cache paths lie under data_dir_.
  data_dir_ = ensure_folder(user_folder("XDG_DATA_HOME", ".local/share") / id);
  config_dir_ = ensure_folder(user_folder("XDG_CONFIG_HOME", ".config") / id);

  // Never deleted: tasks queued from other threads late in the process still find it.
  anchor_ = new QObject();

  profile_ = new QWebEngineProfile(QStringLiteral("quorvin"));
  profile_->setPersistentStoragePath(QString::fromStdString((data_dir_ / "webview").string()));
  profile_->setCachePath(QString::fromStdString((data_dir_ / "webview-cache").string()));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  scheme_ = new AppSchemeHandler(context_.assets, store_, frames_, state_.invoke_key, profile_);
  // Installed before any window exists, so every page's first load already goes through it.
  profile_->installUrlSchemeHandler(kAppScheme, scheme_);
  // No page of this profile reaches the computer's files, by any kind of request.
  request_filter_ = new RequestFilter(state_.test_options.page_console_to_stderr, profile_);
  profile_->setUrlRequestInterceptor(request_filter_);
  profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  // A window's icon is the program's own: the icons pages name are never shown, so never fetched
  // (each one a request, and an SVG one a document of its own in the page process).
  profile_->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  // Filters the events of the whole application, not of one window.
  gesture_watch_ = new GestureWatch(anchor_);
  QCoreApplication::instance()->installEventFilter(gesture_watch_);
}

Runtime::~Runtime() {
  // Pages before their profile. Taken out first: a deleted view removes its own entry.
  auto windows = std::move(windows_);
  // Clearing the moved-from map makes it certainly empty. The destroyed handlers of the views
  // deleted below then find no entry and return, so no page_ended runs during destruction.
  windows_.clear();
  for (auto& [label, entry] : windows) {
    entry.link->close();
    delete entry.view.data();
  }
  delete profile_;
}

void Runtime::report(const std::string& line) const {
  // Only test runs that send the page console to standard error get these lines.
  if (!state_.test_options.page_console_to_stderr) return;
  // Page-made names can be of any length; a line of the log stays short.
  constexpr std::size_t kLongest = 300;
  (void)std::fprintf(stderr, "shell: %s\n", line.substr(0, kLongest).c_str());
  (void)std::fflush(stderr);
}

// Built as the web channel library, a newline, the bridge script, then each plugin's init script
// wrapped by guard_page_script, in plugin order. It is read and built anew for each window.
std::string Runtime::page_script() const {
  std::string script = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")).toStdString();
  script.append("\n");
  script.append(render_bridge_script("linux", kChannelDataPath, state_.invoke_key));
  for (const auto& plugin : state_.plugins) {
    if (auto extra = plugin->page_init_script()) script.append(guard_page_script(*extra));
  }
  return script;
}

void Runtime::start() {
  SHELL_MAIN_THREAD("Runtime::start");
  for (const auto& plugin : state_.plugins) {
    // Any plugin's set-up error is fatal, and later plugins are not set up.
    if (auto error = plugin->setup(*this)) {
      fatal("error while running application: plugin " + plugin->name() + " failed: " + *error);
    }
    if (start_trace_enabled()) start_mark("plugin " + plugin->name() + " set up");
  }
  start_mark("plugins set up");
  bool first = true;
  for (const auto& settings : context_.config.windows) {
    // Only the first window is flagged, so a test start page replaces only its address.
    create_window(settings, first);
    first = false;
  }
  start_mark("windows made, first page requested");
  if (state_.setup) {
    if (auto error = state_.setup(*this)) {
      fatal("Failed to setup app: error encountered during setup hook: " + *error);
    }
  }
  start_mark("set-up hook done");
}

void Runtime::finish() {
  SHELL_MAIN_THREAD("Runtime::finish");
  // A second call does nothing, so exit hooks run once even if both cleanup paths are taken.
  if (finished_) return;
  finished_ = true;
  for (auto it = state_.plugins.rbegin(); it != state_.plugins.rend(); ++it) (*it)->exit(*this);
}

void Runtime::create_window(const WindowSettings& settings, bool first) {
  SHELL_MAIN_THREAD("Runtime::create_window");
  auto* view = new WebWindow(settings.label);
  auto* page = new AppPage(profile_, state_.test_options.page_console_to_stderr, view);
  auto link = std::make_shared<PageLink>(settings.label, waiting_);
  auto* bridge =
      new BridgeObject([this, link](const QString& text) { on_page_message(link, text); }, page);
  link->attach(bridge);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("quorvin"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("quorvin-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  // Runs at the creation of each new document, in the main frame only, before the page's own
  // scripts.
  script.setRunsOnSubFrames(false);
  script.setSourceCode(QString::fromStdString(page_script()));
  page->scripts().insert(script);

  auto* web_settings = page->settings();
  // Scripts may write the clipboard (copying a handle) but never read it: what the user pastes
  // reaches the page through the paste itself, which needs no permission.
  web_settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  web_settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  web_settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  // The engine's own screen capture takes the whole screen without asking anyone: the page
  // shares through the program's picker instead (a test run may measure against it).
  const bool engine_capture = state_.test_options.engine_screen_capture;
  web_settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, engine_capture);
  web_settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page, engine_capture](const QUrl& origin, QWebEnginePage::Feature feature) {
                     // Desktop capture is allowed only when the test option turns the engine's own
                     // capture on. Any request from an origin other than the app's is denied
                     // whatever the feature.
                     const bool allowed =
                         page_may_use(feature) ||
                         (engine_capture && (feature == QWebEnginePage::DesktopVideoCapture ||
                                             feature == QWebEnginePage::DesktopAudioVideoCapture));
                     page->setFeaturePermission(origin, feature,
                                                is_app_origin(origin) && allowed
                                                    ? QWebEnginePage::PermissionGrantedByUser
                                                    : QWebEnginePage::PermissionDeniedByUser);
                   });
  const std::string label = settings.label;
  QObject::connect(page, &QWebEnginePage::loadStarted, page, [this, link, label] {
    // A new load advances the generation first. drop_stale then frees raw bodies the old document
    // left unfetched, and plugins hear of the ended document.
    const std::uint64_t ended = link->document_gone();
    store_->drop_stale(link.get(), link->generation());
    if (ended != 0) page_ended(label, ended);
    if (auto it = windows_.find(label); it != windows_.end()) {
      auto& notice = it->second.notice;
      // The notice moves from kWaiting (process ended, script inserted) to kLoading (reload
      // begun), so the next loadFinished removes the script.
      if (notice == Notice::kWaiting) notice = Notice::kLoading;
    }
  });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view,
                   [this, label](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     page_process_ended(label, static_cast<int>(status), code);
                   });
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [this, page, label] {
    // The memory release is scheduled once, on the first finished load of any window.
    if (!start_memory_released_) {
      start_memory_released_ = true;
      QTimer::singleShot(kStartMemoryReleaseDelay, anchor_, release_freed_memory);
    }
    // The reload after a page process ended has carried its notice; later loads carry none.
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.notice != Notice::kLoading) return;
    it->second.notice = Notice::kNone;
    // Every script of that name goes, so the notice shows only on the recovery reload.
    for (const auto& notice : page->scripts().find(QString::fromLatin1(kRecoveredScriptName))) {
      page->scripts().remove(notice);
    }
  });
  view->setPage(page);
  view->keep_title_over(page);

  view->set_fixed_title(QString::fromStdString(settings.title));
  view->resize(settings.width, settings.height);
  if (settings.min_width || settings.min_height) {
    view->setMinimumSize(settings.min_width.value_or(0), settings.min_height.value_or(0));
  }
  if (settings.max_width || settings.max_height) {
    view->setMaximumSize(settings.max_width.value_or(QWIDGETSIZE_MAX),
                         settings.max_height.value_or(QWIDGETSIZE_MAX));
  }
  // A window that may not resize is fixed at its configured width and height, overriding the
  // minimum and maximum set above.
  if (!settings.resizable) view->setFixedSize(settings.width, settings.height);
  if (!settings.decorations) view->setWindowFlag(Qt::FramelessWindowHint, true);
  if (settings.always_on_top) view->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (!context_.default_window_icon.empty()) view->set_base_icon(context_.default_window_icon);

  auto handle = std::make_shared<QtWindow>(view);
  QObject::connect(view, &QObject::destroyed, anchor_, [this, label] {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Read before close, which stores 0. A link already closed gives 0 and reports no ended page.
    const std::uint64_t last = it->second.link->generation();
    it->second.link->close();
    // Generation 0 drops every unfetched body of this window.
    store_->drop_stale(it->second.link.get(), 0);
    windows_.erase(it);
    if (last != 0) page_ended(label, last);
    report("window " + label + " closed");
    // The last window gone ends the loop.
    if (windows_.empty()) QCoreApplication::exit(0);
  });
  windows_[label] = WindowEntry{view, link, handle, bridge, {}, Notice::kNone};

  for (const auto& plugin : state_.plugins) plugin->window_created(*this, *handle);

  std::string page_path = first && !state_.test_options.start_page.empty()
                              ? state_.test_options.start_page
                              : settings.url;
  if (!page_path.starts_with('/')) page_path.insert(0, "/");
  view->load(QUrl(QStringLiteral("app://localhost") + QString::fromStdString(page_path)));

  if (settings.maximized) view->setWindowState(view->windowState() | Qt::WindowMaximized);
  if (settings.fullscreen) view->setWindowState(view->windowState() | Qt::WindowFullScreen);
  // Focus is asked for only when the window is shown.
  if (settings.visible) {
    view->show();
    if (settings.focus) view->activateWindow();
  }
}

void Runtime::on_page_message(const std::shared_ptr<PageLink>& link, const QString& text) {
  SHELL_MAIN_THREAD("Runtime::on_page_message");
  const QByteArray utf8 = text.toUtf8();
  // Bounded before parsing: a value nested thousands deep would overflow the stack of whatever
  // copies it later. Such a message has no answer, like any other message we cannot read.
  const auto parsed = parse_untrusted_json(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  // Anything unparseable or not an object gets no answer, only a log line in test runs.
  if (!parsed || !parsed->is_object()) {
    report("dropped a page message that is no JSON object or nests too deep");
    return;
  }
  const Json& message = *parsed;
  const auto key = message.find("key");
  // A request without this launch's key gets no answer at all.
  if (key == message.end() || !key->is_string() ||
      key->get_ref<const std::string&>() != state_.invoke_key) {
    // Dropped silently, with no log line.
    return;
  }
  const auto doc = message.find("doc");
  if (doc == message.end() || !doc->is_string()) return;
  std::uint64_t ended = 0;
  // The document id is observed before the command is read, so even "__hello__" records a new
  // document and ends the old one.
  const std::uint64_t generation = link->observe_document(doc->get<std::string>(), ended);
  store_->drop_stale(link.get(), generation);
  if (ended != 0) page_ended(link->window_label(), ended);

  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return;
  const std::string name = cmd->get<std::string>();
  if (name == "__hello__") return;
  if (name == "__ack__") {
    // The page has taken the batches up to this one: what they held may go.
    const auto sequence = message.find("s");
    // An ack whose "s" is missing or not an unsigned number is ignored.
    if (sequence != message.end() && sequence->is_number_unsigned()) {
      link->acknowledge(sequence->get<std::uint64_t>());
    }
    return;
  }

  // Callback ids are the page's 32-bit numbers; a larger one is refused, never cut down.
  const auto callback_id = [&message](const char* field) -> std::optional<std::uint32_t> {
    const auto it = message.find(field);
    if (it == message.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > 0xFFFFFFFFu) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  };
  const auto cb = callback_id("cb");
  const auto err = callback_id("err");
  if (!cb || !err) {
    report("dropped a call of " + name + " without valid callback ids");
    return;
  }
  CallBody body = Json::object();
  // A base64 "raw" field takes precedence over "body". With neither, the body is an empty object.
  if (auto raw = message.find("raw"); raw != message.end() && raw->is_string()) {
    const QByteArray decoded =
        QByteArray::fromBase64(QByteArray::fromStdString(raw->get<std::string>()));
    body = Bytes(decoded.begin(), decoded.end());
  } else if (auto value = message.find("body"); value != message.end()) {
    body = *value;
  }
  route_call(link, generation, name, std::move(body), *cb, *err);
}

void Runtime::route_call(const std::shared_ptr<PageLink>& link, std::uint64_t generation,
                         const std::string& name, CallBody body, std::uint32_t cb,
                         std::uint32_t err) {
  auto store = store_;
  // The reply copies everything it needs (link, generation, ids and store), so it touches no
  // member of Runtime.
  Reply reply([link, generation, cb, err, store](const CommandResult& result) {
    const std::string head =
        R"({"k":"r","cb":)" + std::to_string(cb) + R"(,"err":)" + std::to_string(err);
    const auto failed = [&](const std::string& text) {
      return head + R"(,"ok":false,"v":)" + to_page_json(Json(text)) + "}";
    };
    // Every call is answered: an answer with no room left to wait becomes a short error, which
    // is never refused for room.
    const std::string no_room = "the answer is too large for the page to take now";
    if (result.is_raw()) {
      // A raw result is charged against the total only. Its bytes wait in the store, and the page
      // gets just the small id message, which is uncharged.
      auto held = charge(link->total_budget(), nullptr, result.bytes().size());
      if (!held) {
        link->post(failed(no_room), generation, Charge());
        return;
      }
      const auto id = store->put(link, generation, result.bytes(), std::move(*held));
      link->post(head + R"(,"ok":true,"d":)" + std::to_string(id) + "}", generation, Charge());
      return;
    }
    std::string text = result.is_json()
                           ? head + R"(,"ok":true,"v":)" + to_page_json(result.json()) + "}"
                           : failed(result.error_text());
    // A failed post means the page has gone or the total is full. Only while the document is still
    // alive is the short uncharged error sent instead.
    if (!link->post(std::move(text), generation) && link->alive(generation)) {
      link->post(failed(no_room), generation, Charge());
    }
  });
  ChannelOpener open_channel = [link, generation,
                                frames = frames_](std::uint32_t id) -> StreamChannelPtr {
    // Once the document has gone, no channel is opened for it.
    if (!link->alive(generation)) return nullptr;
    return std::make_shared<PageChannel>(link, generation, id, frames);
  };

  std::string_view plugin_name;
  std::string_view command;
  try {
    if (split_plugin_command(name, plugin_name, command)) {
      // Every plugin command, the shell's own included, passes the permission table first.
      if (state_.command_filter && !state_.command_filter(link->window_label(), name)) {
        reply(CommandResult::error("Command " + name + " not allowed by ACL"));
        return;
      }
      CommandCall call(std::string(command), std::move(body), link->window_label(), reply,
                       open_channel, generation);
      if (is_reserved_plugin_name(plugin_name)) {
        if (!handle_core_plugin(plugin_name, call)) reply(CommandResult::error(not_found(name)));
        return;
      }
      // The first plugin with a matching name takes the call.
      for (const auto& plugin : state_.plugins) {
        if (plugin->name() != plugin_name) continue;
        plugin->handle(*this, call);
        return;
      }
      reply(CommandResult::error(not_found(name)));
      return;
    }
    CommandCall call(name, std::move(body), link->window_label(), reply, open_channel, generation);
    // A missing handler, or one that returns false, is answered as not found.
    if (!state_.invoke_handler || !state_.invoke_handler(call)) {
      reply(CommandResult::error(not_found(name)));
    }
  } catch (const std::exception& error) {
    // A handler that throws has met input it did not expect: that call fails, the program goes
    // on. Broken invariants of our own end the program through fatal(), never by exceptions.
    reply(CommandResult::error("command " + name + " failed: " + error.what()));
  } catch (...) {
    reply(CommandResult::error("command " + name + " failed"));
  }
}

// Tells each plugin, in order, that the document of that generation in that window has gone.
void Runtime::page_ended(const std::string& label, std::uint64_t document) {
  SHELL_MAIN_THREAD("Runtime::page_ended");
  for (const auto& plugin : state_.plugins) plugin->page_gone(*this, label, document);
}

void Runtime::page_process_ended(const std::string& label, int status, int code) {
  SHELL_MAIN_THREAD("Runtime::page_process_ended");
  auto it = windows_.find(label);
  // Nothing is reloaded after the loop has ended, or for a window whose view is already gone.
  if (loop_ended_.load() || it == windows_.end() || !it->second.view) return;
  // The engine's termination statuses in order: normal, abnormal, crashed, killed.
  static constexpr const char* kReasons[] = {"ended", "ended", "crashed", "killed"};
  // Statuses outside 0 to 3 are reported as "ended".
  const char* what = status >= 0 && status <= 3 ? kReasons[status] : "ended";
  // Without its page process the window shows nothing: reload it, and tell the user why. A page
  // that keeps losing its process is reloaded less and less often.
  const auto now = std::chrono::steady_clock::now();
  auto& ended = it->second.process_ends;
  while (!ended.empty() && now - ended.front() > kProcessEndMemory) ended.pop_front();
  ended.push_back(now);
  const auto delay = std::min<std::chrono::milliseconds>(
      kLongestReloadDelay,
      kFirstReloadDelay * (1LL << std::min<std::size_t>(ended.size() - 1, 10)));
  (void)std::fprintf(stderr,
                     "shell: the page process of window %s %s (status %d, exit code %d); reloading "
                     "in %lld ms\n",
                     label.c_str(), what, status, code, static_cast<long long>(delay.count()));
  (void)std::fflush(stderr);
  QWebEngineView* view = it->second.view.data();
  QWebEnginePage* page = view->page();
  // The notice script is inserted once per recovery; further ends before the reload only push the
  // reload back.
  if (it->second.notice == Notice::kNone) {
    it->second.notice = Notice::kWaiting;
    QWebEngineScript notice;
    notice.setName(QString::fromLatin1(kRecoveredScriptName));
    notice.setInjectionPoint(QWebEngineScript::DocumentCreation);
    notice.setWorldId(QWebEngineScript::MainWorld);
    notice.setRunsOnSubFrames(false);
    notice.setSourceCode(QString::fromStdString(render_recovered_script(what)));
    page->scripts().insert(notice);
  }
  // The view is the timer's context, so a view deleted before the delay passes is not reloaded.
  QTimer::singleShot(delay, view, [view] { view->reload(); });
}

bool Runtime::handle_core_plugin(std::string_view plugin, const CommandCall& call) {
  // Extra core commands registered by name take precedence over the built-in event, window and app
  // plugins.
  if (auto extra = state_.core_commands.find(plugin); extra != state_.core_commands.end()) {
    return extra->second(*this, call);
  }
  if (plugin == "event") {
    if (call.name() == "emit") {
      const auto* args = std::get_if<Json>(&call.body());
      if (args == nullptr || !args->is_object() || !args->contains("event") ||
          !(*args)["event"].is_string()) {
        call.reply(CommandResult::error("event emit needs a string `event`"));
        return true;
      }
      // A missing payload is sent as null.
      emit_event((*args)["event"].get<std::string>(), args->value("payload", Json()));
      call.reply(CommandResult::ok(nullptr));
      return true;
    }
    return false;
  }
  if (plugin == "window") {
    window_command(call);
    return true;
  }
  if (plugin == "app") {
    const auto& info = context_.info;
    if (call.name() == "name") {
      call.reply(CommandResult::ok(info.name));
    } else if (call.name() == "version") {
      call.reply(CommandResult::ok(context_.config.version));
    } else {
      // False lets route_call answer with not found.
      return false;
    }
    return true;
  }
  return false;
}

void Runtime::window_command(const CommandCall& call) {
  const auto* args = std::get_if<Json>(&call.body());
  std::string label = call.window_label();
  // The target is the calling window unless the body names another by a string label.
  if (args != nullptr && args->is_object() && args->contains("label") &&
      (*args)["label"].is_string()) {
    label = (*args)["label"].get<std::string>();
  }
  auto target = window(label);
  if (!target) {
    call.reply(CommandResult::error("window not found: " + label));
    return;
  }
  const std::string& name = call.name();
  auto done = [&](bool ok) {
    call.reply(ok ? CommandResult::ok(nullptr)
                  : CommandResult::error("window " + name + " failed"));
  };
  auto answer = [&](const std::optional<bool>& value) {
    if (value) {
      call.reply(CommandResult::ok(*value));
    } else {
      call.reply(CommandResult::error("window " + name + " failed"));
    }
  };
  if (name == "show") return done(target->show());
  if (name == "hide") return done(target->hide());
  if (name == "unminimize") return done(target->unminimize());
  if (name == "set_focus") return done(target->set_focus());
  if (name == "is_visible") return answer(target->is_visible());
  if (name == "is_focused") return answer(target->is_focused());
  if (name == "set_title") {
    if (args == nullptr || !args->contains("title") || !(*args)["title"].is_string()) {
      call.reply(CommandResult::error("window set_title needs a string `title`"));
      return;
    }
    return done(target->set_title((*args)["title"].get<std::string>()));
  }
  if (name == "close") {
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.view) {
      // Success is answered before the close is asked for.
      call.reply(CommandResult::ok(nullptr));
      it->second.view->close();
      return;
    }
    return done(false);
  }
  call.reply(CommandResult::error(not_found("plugin:window|" + name)));
}

WindowPtr Runtime::window(std::string_view label) {
  SHELL_MAIN_THREAD("AppHandle::window");
  auto it = windows_.find(label);
  // An entry whose view has been destroyed counts as no window.
  if (it == windows_.end() || !it->second.view) return nullptr;
  return it->second.handle;
}

std::vector<WindowPtr> Runtime::windows() {
  SHELL_MAIN_THREAD("AppHandle::windows");
  std::vector<WindowPtr> out;
  for (auto& [label, entry] : windows_) {
    if (entry.view) out.push_back(entry.handle);
  }
  return out;
}

ListenerId Runtime::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(listeners_mutex_);
  // Ids only increase, so an id that has been unlistened is not handed out again.
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void Runtime::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void Runtime::emit_event(std::string event, Json payload) {
  // The payload is serialised once, on the calling thread, and shared by every window's message
  // and every native listener.
  auto payload_json = std::make_shared<std::string>(to_page_json(payload));
  run_on_main_thread([this, event = std::move(event), payload_json] {
    const std::string message =
        R"({"k":"e","event":)" + to_page_json(Json(event)) + R"(,"payload":)" + *payload_json + "}";
    for (auto& [label, entry] : windows_) {
      // Each window's message is charged against the total and addressed to that window's current
      // document. A full total or a closed link drops the event for that window only.
      if (!entry.link->post(message, entry.link->generation())) {
        report("dropped an event for window " + label);
      }
    }
    deliver_native(event, *payload_json);
  });
}

void Runtime::deliver_native(const std::string& event, const std::string& payload_json) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_) {
      // Handlers are copied under the lock and called after it is released. A handler may then
      // call listen or unlisten without deadlocking on the non-recursive mutex.
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  for (const auto& handler : handlers) handler(payload_json);
}

bool Runtime::run_on_main_thread(std::function<void()> task) {
  // Refused once the loop has ended. The task otherwise runs on the main thread through anchor_,
  // which is never deleted.
  if (loop_ended_.load()) return false;
  return QMetaObject::invokeMethod(anchor_, std::move(task), Qt::QueuedConnection);
}

bool Runtime::request_exit(int code) {
  if (loop_ended_.load()) return false;
  return QMetaObject::invokeMethod(
      anchor_, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void Runtime::cleanup_and_exit(int code) {
  SHELL_MAIN_THREAD("AppHandle::cleanup_and_exit");
  finish();
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  // _exit runs no atexit handlers or static destructors, so exit hooks and stdio flushes happen
  // first.
  _exit(code);
}

}  // namespace shell::qt

namespace shell::qt {

QWidget* Runtime::widget(std::string_view label) {
  SHELL_MAIN_THREAD("Runtime::widget");
  auto it = windows_.find(label);
  // A destroyed view yields null, as does an unknown label.
  return it == windows_.end() ? nullptr : it->second.view.data();
}

QWidget* widget_of(AppHandle& app, std::string_view label) {
  // An AppHandle that is not a Runtime has no widgets here and gives null.
  auto* runtime = dynamic_cast<Runtime*>(&app);
  return runtime != nullptr ? runtime->widget(label) : nullptr;
}

void run_cleanup(AppHandle& app) {
  // Any other kind of AppHandle is left untouched.
  if (auto* runtime = dynamic_cast<Runtime*>(&app)) runtime->finish();
}

}  // namespace shell::qt
