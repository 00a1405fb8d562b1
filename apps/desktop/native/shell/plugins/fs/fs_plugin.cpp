/*
 * Exposes the file operations as the "fs" plugin. setup must run before any call: it resolves
 * $APPLOCALDATA in the scope rules to the app's local data folder and starts the worker. handle
 * reads the bytes to write on the calling thread, then queues run on the worker, which dispatches
 * by command name. open and write go through OpenFiles, tagged with the calling page's window and
 * document, and page_gone closes that page's files.
 */
#include "fs_plugin.hpp"

#include <fcntl.h>

#include <shell/app.hpp>
#include <shell/worker.hpp>

#include "fs_operations.hpp"
#include "open_files.hpp"
#include "plugin_support.hpp"

namespace quorvin::plugins {

namespace {

using shell::CommandResult;
using shell::Json;

// What may wait for the disk: a few thousand calls, holding at most 256 MiB of data to write, none
// for longer than a minute.
constexpr shell::WorkerLimits kWorkerLimits{4096, std::size_t{256} << 20, std::chrono::minutes(1)};

class FsPlugin : public shell::Plugin {
 public:
  explicit FsPlugin(fs::ScopeRules rules) : rules_(std::move(rules)) {}
  [[nodiscard]] std::string name() const override { return "fs"; }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    ops_ = std::make_unique<fs::FileOperations>(
        fs::FsScope(rules_, {{"$APPLOCALDATA", app.app_local_data_dir()}}));
    worker_ = std::make_unique<shell::Worker>("fs-plugin", kWorkerLimits);
    return std::nullopt;
  }

  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    const shell::Reply& reply = call.replier();
    // Shared so the worker's lambda keeps the Args object alive after handle returns.
    auto args = std::make_shared<Args>(call, call.name());
    // The bytes of write and write_file are read now, while the call's body exists.
    std::optional<shell::Bytes> data;
    if (call.name() == "write_file" || call.name() == "write") data = args->bytes("data");
    // Records which page called, so files opened here can be closed when that page goes.
    fs::PageOwner owner{call.window_label(), call.document()};
    worker_->run(
        reply,
        [this, name = call.name(), args, data, owner] {
          CommandResult r = run(name, *args, data, owner);
          // If any getter recorded an argument error, that error is answered instead of run's
          // result.
          return args->ok() ? std::move(r) : CommandResult::error(args->error());
        },
        data ? data->size() : 0);
  }

  void page_gone(shell::AppHandle& /*app*/, const std::string& window_label,
                 std::uint64_t document) override {
    files_.page_gone(window_label, document);
  }

  void exit(shell::AppHandle& /*app*/) override {
    worker_.reset();
    files_.close_all();
  }

 private:
  CommandResult run(const std::string& name, Args& a, const std::optional<shell::Bytes>& data,
                    const fs::PageOwner& owner) {
    // write is handled first because it takes a resource id, not a path.
    if (name == "write") return write(a, data, owner);
    const auto path = a.string(name == "rename" ? "oldPath" : "path");
    if (!a.ok()) return CommandResult::error(a.error());
    if (name == "exists") return ops_->exists(*path);
    // flag reads options.recursive, which is false when absent.
    if (name == "mkdir") return ops_->mkdir(*path, a.flag("recursive", "options"));
    // Both commands answer the file's raw bytes.
    if (name == "read_file" || name == "read_text_file") return ops_->read_file(*path);
    if (name == "read_dir") return ops_->read_dir(*path);
    if (name == "remove") return ops_->remove(*path, a.flag("recursive", "options"));
    if (name == "rename") {
      const auto to = a.string("newPath");
      if (!a.ok()) return CommandResult::error(a.error());
      return ops_->rename(*path, *to);
    }
    if (name == "write_file") {
      // Missing data means bytes() already recorded why.
      if (!data) return CommandResult::error(a.error());
      fs::WriteOptions o;
      o.append = a.flag("append", "options");
      // create defaults to true, matching WriteOptions.
      o.create = a.flag("create", "options", true);
      o.create_new = a.flag("createNew", "options");
      return ops_->write_file(*path, *data, o);
    }
    if (name == "open") return open(*path, a, owner);
    return CommandResult::error("Command plugin:fs|" + name + " not found");
  }

  // open answers a resource id for write; the page's files close when it goes (see OpenFiles).
  CommandResult open(const std::string& path, Args& a, const fs::PageOwner& owner) {
    const auto checked = ops_->check(path);
    if (!checked.ok()) return CommandResult::error(checked.error);
    const bool append = a.flag("append", "options");
    const bool write = a.flag("write", "options") || append;
    const bool read = a.flag("read", "options", !write);
    // Examples: {} gives O_RDONLY; {append:true} gives O_WRONLY|O_APPEND; {read:true, write:true}
    // gives O_RDWR; createNew adds O_CREAT|O_EXCL, so an existing file fails.
    int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (append) flags |= O_APPEND;
    if (a.flag("truncate", "options")) flags |= O_TRUNC;
    if (a.flag("create", "options")) flags |= O_CREAT;
    if (a.flag("createNew", "options")) flags |= O_CREAT | O_EXCL;
    if (!a.ok()) return CommandResult::error(a.error());
    return files_.open(checked.path, flags, owner);
  }

  CommandResult write(Args& a, const std::optional<shell::Bytes>& data,
                      const fs::PageOwner& owner) {
    const auto rid = a.value("rid");
    if (!a.ok() || !data) return CommandResult::error(a.error());
    // Values that are not integers or are above 4294967295 are refused, not truncated.
    const auto id = parse_resource_id(*rid);
    if (!id) return CommandResult::error(invalid_resource_id("rid", "write"));
    return files_.write(*id, *data, owner);
  }

  fs::ScopeRules rules_;
  std::unique_ptr<fs::FileOperations> ops_;
  std::unique_ptr<shell::Worker> worker_;
  // Keeps the open files for the plugin's lifetime; exit closes all of them after the worker is
  // dropped.
  fs::OpenFiles files_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_fs_plugin(fs::ScopeRules rules) {
  return std::make_unique<FsPlugin>(std::move(rules));
}

}  // namespace quorvin::plugins
