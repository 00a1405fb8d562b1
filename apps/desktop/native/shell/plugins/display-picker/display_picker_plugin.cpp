/*
 * Serves the single "pick" command by showing a PickerDialog and answering with the chosen source
 * or null. The dialog opens at once with the loading text. The lister and the preview decoding run
 * on a worker that is made on first use, and the result is posted back to the main thread. A
 * QPointer tracks the one open dialog: a second pick raises that dialog instead of opening
 * another, and exit deletes it, which makes its pending reply answer null.
 */
#include "display_picker_plugin.hpp"

#include <QPointer>
#include <shell/app.hpp>
#include <shell/worker.hpp>

#include "picker_dialog.hpp"
#include "plugin_support.hpp"

namespace quorvin::plugins {

namespace {

constexpr const char* kCommand = "pick";

shell::Json answer_of(const PickerSource& source) {
  return shell::Json{{"id", source.id}, {"kind", source.kind}, {"name", source.name}};
}

class DisplayPickerPlugin final : public shell::Plugin {
 public:
  explicit DisplayPickerPlugin(DisplayPickerOptions options) : options_(std::move(options)) {}

  [[nodiscard]] std::string name() const override { return "display-picker"; }

  void handle(shell::AppHandle& app, const shell::CommandCall& call) override {
    if (call.name() != kCommand) {
      call.reply(shell::CommandResult::error("Command plugin:display-picker|" + call.name() +
                                             " not found"));
      return;
    }
    Args args(call, kCommand);
    const auto texts = args.value("texts");
    if (!args.ok()) return call.reply(shell::CommandResult::error(args.error()));
    PickerTexts labels;
    // Only string members are copied; a missing key, a non-string value or a texts value that is
    // no object leaves that label as an empty string.
    const auto read = [&](const char* key, std::string& into) {
      if (!texts->is_object()) return;
      const auto it = texts->find(key);
      if (it != texts->end() && it->is_string()) into = it->get<std::string>();
    };
    read("title", labels.title);
    read("share", labels.share);
    read("cancel", labels.cancel);
    read("loading", labels.loading);
    read("empty", labels.empty);

    // A second pick while a dialog exists answers null at once; the first call's reply stays
    // pending until that dialog finishes.
    if (open_) {
      open_->raise();
      open_->activateWindow();
      return call.reply(shell::CommandResult::ok(nullptr));
    }
    // The lambda captures reply by value, so it holds its own copy of the replier after handle
    // returns.
    const shell::Reply& reply = call.replier();
    auto* dialog =
        new PickerDialog(labels, [reply, chosen = options_.chosen, label = call.window_label(),
                                  document = call.document()](std::optional<PickerSource> choice) {
          // The program's listener runs before the page gets its answer, so it learns the choice
          // first.
          if (choice && chosen) chosen(*choice, label, document);
          reply(choice ? shell::CommandResult::ok(answer_of(*choice))
                       : shell::CommandResult::ok(nullptr));
        });
    open_ = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // Passed to the lister so it can leave the picker's own window out of the list.
    const auto own_window = static_cast<std::uint64_t>(dialog->winId());

    // The previews take a grab of every source: never on this thread.
    const QPointer<PickerDialog> target(dialog);
    const bool queued = worker().post([lister = options_.lister, &app, target, own_window] {
      std::optional<std::vector<LoadedSource>> loaded;
      try {
        std::vector<LoadedSource> sources;
        // load_source decodes each JPEG preview here on the worker, keeping that work off the main
        // thread.
        for (auto& source : lister(own_window)) sources.push_back(load_source(std::move(source)));
        loaded = std::move(sources);
      } catch (const std::exception&) {
        loaded.reset();
      }
      app.run_on_main_thread([target, loaded = std::move(loaded)]() mutable {
        // The QPointer is null once the dialog was deleted, for example when the user closed it
        // during loading.
        if (!target) return;  // closed before the list came
        if (loaded) {
          target->show_sources(std::move(*loaded));
        } else {
          target->show_empty();
        }
      });
    });
    // If the worker refused the job, nothing would ever fill the dialog, so it shows the empty
    // text at once.
    if (!queued) dialog->show_empty();
  }

  void exit(shell::AppHandle& /*app*/) override {
    // An open picker answers "cancelled" as it goes.
    delete open_.data();
    worker_.reset();
  }

 private:
  shell::Worker& worker() {
    if (!worker_) worker_ = std::make_unique<shell::Worker>("display-picker", 4);
    return *worker_;
  }

  DisplayPickerOptions options_;
  QPointer<PickerDialog> open_;
  std::unique_ptr<shell::Worker> worker_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_display_picker_plugin(DisplayPickerOptions options) {
  return std::make_unique<DisplayPickerPlugin>(std::move(options));
}

}  // namespace quorvin::plugins
