#pragma once

// The running application on Qt: windows, the page bridge, plugins and events. Created by
// AppBuilder::run on the main thread, which it never leaves except where a member says so.

#include <QObject>
#include <QPointer>
#include <QWebEngineProfile>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "src/qt/builder_state.hpp"
#include "src/qt/frame_outlets.hpp"
#include "src/qt/page_link.hpp"
#include "src/qt/web_window.hpp"

namespace shell::qt {

class AppSchemeHandler;
class RequestFilter;

class Runtime final : public AppHandle {
 public:
  Runtime(Context context, AppBuilder::State state);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Main thread: plugins' set-up, the configured windows, the set-up hook.
  void start();
  // Main thread, after the loop: plugins' exit hooks, in reverse order.
  void finish();

  [[nodiscard]] const Context& context() const override { return context_; }
  [[nodiscard]] std::filesystem::path app_local_data_dir() const override { return data_dir_; }
  [[nodiscard]] std::filesystem::path app_config_dir() const override { return config_dir_; }
  WindowPtr window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  ListenerId listen(std::string event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  void emit_event(std::string event, Json payload) override;
  bool run_on_main_thread(std::function<void()> task) override;
  bool request_exit(int code) override;
  [[noreturn]] void cleanup_and_exit(int code) override;

  // Main thread. The widget of a window, or null.
  QWidget* widget(std::string_view label);

  // Any thread; set by the loop's owner when the loop has ended.
  void mark_loop_ended() { loop_ended_.store(true); }

 private:
  struct WindowEntry {
    QPointer<WebWindow> view;
    std::shared_ptr<PageLink> link;
    std::shared_ptr<QtWindow> handle;
    BridgeObject* bridge = nullptr;
    // When the page process ended lately, oldest first.
    std::deque<std::chrono::steady_clock::time_point> process_ends;
    // The notice for the load after the page process ended: waiting for that load to start,
    // carried by it until it finished, or none.
    enum Notice : std::uint8_t { kNone, kWaiting, kLoading } notice = kNone;
  };
  using Notice = WindowEntry::Notice;

  static constexpr const char* kRecoveredScriptName = "quorvin-page-recovered";
  static constexpr std::chrono::milliseconds kFirstReloadDelay{250};
  static constexpr std::chrono::milliseconds kLongestReloadDelay{30000};
  static constexpr std::chrono::minutes kProcessEndMemory{2};

  void create_window(const WindowSettings& settings, bool first);
  // A document of the window's page has gone: the plugins free what it held.
  void page_ended(const std::string& label, std::uint64_t document);
  // The web engine's process of the window's page has ended (status: the engine's termination
  // status): reported, and the page reloaded with a notice for the user.
  void page_process_ended(const std::string& label, int status, int code);
  void on_page_message(const std::shared_ptr<PageLink>& link, const QString& text);
  void route_call(const std::shared_ptr<PageLink>& link, std::uint64_t generation,
                  const std::string& name, CallBody body, std::uint32_t cb, std::uint32_t err);
  bool handle_core_plugin(std::string_view plugin, const CommandCall& call);
  void window_command(const CommandCall& call);
  void deliver_native(const std::string& event, const std::string& payload_json);
  std::string page_script() const;
  // Test runs only: one line on standard error about what the shell did with page input.
  void report(const std::string& line) const;

  Context context_;
  AppBuilder::State state_;
  std::filesystem::path data_dir_;
  std::filesystem::path config_dir_;
  QObject* anchor_ = nullptr;  // lives on the main thread; target of queued tasks
  QWebEngineProfile* profile_ = nullptr;
  AppSchemeHandler* scheme_ = nullptr;
  RequestFilter* request_filter_ = nullptr;
  // Notes user input on the application's windows: the gestures that may open outside links.
  QObject* gesture_watch_ = nullptr;
  std::shared_ptr<DataStore> store_ = std::make_shared<DataStore>();
  // What may wait for all pages together.
  std::shared_ptr<ByteBudget> waiting_ = std::make_shared<ByteBudget>(kTotalWaitingBytes);
  // Frames the pages read themselves.
  std::shared_ptr<FrameOutlets> frames_ = std::make_shared<FrameOutlets>(waiting_);
  std::map<std::string, WindowEntry, std::less<>> windows_;
  std::atomic<bool> loop_ended_{false};
  bool finished_ = false;
  bool start_memory_released_ = false;

  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
};

}  // namespace shell::qt
