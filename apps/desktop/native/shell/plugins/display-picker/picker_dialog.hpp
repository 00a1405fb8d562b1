#pragma once

// The picker window itself: the listed screens and windows with their previews, Share and
// Cancel. Main thread, every member; it never waits, the sources arrive later through
// show_sources once a worker has listed them.

#include <QDialog>
#include <QImage>
#include <functional>
#include <optional>
#include <vector>

#include "display_picker_plugin.hpp"

class QLabel;
class QListWidget;
class QPushButton;

namespace quorvin::plugins {

struct PickerTexts {
  std::string title;
  std::string share;
  std::string cancel;
  std::string loading;
  std::string empty;
};

// A source with its preview decoded, ready to show; made on the worker.
struct LoadedSource {
  PickerSource source;
  QImage thumbnail;  // null where the source had no preview
};

// Any thread. Decodes the preview; a preview that is no image leaves the thumbnail null.
LoadedSource load_source(PickerSource source);

class PickerDialog final : public QDialog {
 public:
  // done runs once: with the chosen source, or with nothing when the dialog was cancelled,
  // closed or destroyed before a choice.
  using Done = std::function<void(std::optional<PickerSource>)>;
  PickerDialog(const PickerTexts& texts, Done done);
  ~PickerDialog() override;
  PickerDialog(const PickerDialog&) = delete;
  PickerDialog& operator=(const PickerDialog&) = delete;

  // Screens first, then windows, each in the order given.
  void show_sources(std::vector<LoadedSource> sources);
  // The lister failed: nothing to choose.
  void show_empty();

  // What the list holds now, for tests: the ids in shown order.
  [[nodiscard]] std::vector<std::string> shown_ids() const;

 private:
  void finish(std::optional<PickerSource> choice);

  PickerTexts texts_;
  Done done_;
  std::vector<PickerSource> sources_;
  QLabel* status_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* share_ = nullptr;
};

}  // namespace quorvin::plugins
