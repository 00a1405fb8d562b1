#include "fs_plugin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <shell/app.hpp>
#include <shell/worker.hpp>

#include "fs_operations.hpp"
#include "plugin_support.hpp"

namespace quorvin::plugins {

namespace {

using shell::CommandResult;
using shell::Json;

class FsPlugin : public shell::Plugin {
 public:
  explicit FsPlugin(fs::ScopeRules rules) : rules_(std::move(rules)) {}
  [[nodiscard]] std::string name() const override { return "fs"; }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    ops_ = std::make_unique<fs::FileOperations>(
        fs::FsScope(rules_, {{"$APPLOCALDATA", app.app_local_data_dir()}}));
    worker_ = std::make_unique<shell::Worker>("fs-plugin");
    return std::nullopt;
  }

  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    const shell::Reply& reply = call.replier();
    auto args = std::make_shared<Args>(call, call.name());
    // The bytes of write and write_file are read now, while the call's body exists.
    std::optional<shell::Bytes> data;
    if (call.name() == "write_file" || call.name() == "write") data = args->bytes("data");
    worker_->run(reply, [this, name = call.name(), args, data] {
      CommandResult r = run(name, *args, data);
      return args->ok() ? std::move(r) : CommandResult::error(args->error());
    });
  }

  void exit(shell::AppHandle& /*app*/) override {
    worker_.reset();
    std::lock_guard lock(files_mutex_);
    for (const auto& [rid, fd] : files_) ::close(fd);
    files_.clear();
  }

 private:
  CommandResult run(const std::string& name, Args& a, const std::optional<shell::Bytes>& data) {
    if (name == "write") return write(a, data);
    const auto path = a.string(name == "rename" ? "oldPath" : "path");
    if (!a.ok()) return CommandResult::error(a.error());
    if (name == "exists") return ops_->exists(*path);
    if (name == "mkdir") return ops_->mkdir(*path, a.flag("recursive", "options"));
    if (name == "read_file" || name == "read_text_file") return ops_->read_file(*path);
    if (name == "read_dir") return ops_->read_dir(*path);
    if (name == "remove") return ops_->remove(*path, a.flag("recursive", "options"));
    if (name == "rename") {
      const auto to = a.string("newPath");
      if (!a.ok()) return CommandResult::error(a.error());
      return ops_->rename(*path, *to);
    }
    if (name == "write_file") {
      if (!data) return CommandResult::error(a.error());
      fs::WriteOptions o;
      o.append = a.flag("append", "options");
      o.create = a.flag("create", "options", true);
      o.create_new = a.flag("createNew", "options");
      return ops_->write_file(*path, *data, o);
    }
    if (name == "open") return open(*path, a);
    return CommandResult::error("Command plugin:fs|" + name + " not found");
  }

  // open answers a resource id for write; the files stay open until the program ends.
  CommandResult open(const std::string& path, Args& a) {
    const auto checked = ops_->check(path);
    if (!checked.ok()) return CommandResult::error(checked.error);
    const bool append = a.flag("append", "options");
    const bool write = a.flag("write", "options") || append;
    const bool read = a.flag("read", "options", !write);
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    if (append) flags |= O_APPEND;
    if (a.flag("truncate", "options")) flags |= O_TRUNC;
    if (a.flag("create", "options")) flags |= O_CREAT;
    if (a.flag("createNew", "options")) flags |= O_CREAT | O_EXCL;
    const int fd = ::open(checked.path.c_str(), flags, 0600);
    if (fd < 0) return CommandResult::error("cannot open " + path + ": " + fs::errno_message());
    std::lock_guard lock(files_mutex_);
    const std::uint32_t rid = next_rid_++;
    files_[rid] = fd;
    return CommandResult::ok(rid);
  }

  CommandResult write(Args& a, const std::optional<shell::Bytes>& data) {
    const auto rid = a.value("rid");
    if (!a.ok() || !data) return CommandResult::error(a.error());
    const auto id = parse_resource_id(*rid);
    if (!id) return CommandResult::error(invalid_resource_id("rid", "write"));
    std::lock_guard lock(files_mutex_);
    const auto it = files_.find(*id);
    if (it == files_.end()) return CommandResult::error("no open file with that resource id");
    std::size_t done = 0;
    while (done < data->size()) {
      const ssize_t n = ::write(it->second, data->data() + done, data->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return CommandResult::error(std::string("cannot write: ") + fs::errno_message());
      done += static_cast<std::size_t>(n);
    }
    return CommandResult::ok(done);
  }

  fs::ScopeRules rules_;
  std::unique_ptr<fs::FileOperations> ops_;
  std::unique_ptr<shell::Worker> worker_;
  std::mutex files_mutex_;
  std::map<std::uint32_t, int> files_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_fs_plugin(fs::ScopeRules rules) {
  return std::make_unique<FsPlugin>(std::move(rules));
}

}  // namespace quorvin::plugins
