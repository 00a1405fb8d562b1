/*
 * Builds the picker dialog and fills it. load_source turns a source's base64 JPEG into a QImage,
 * and can run on any thread. show_sources puts screens first, then mirrors the list rows into
 * sources_, so that row i is sources_[i]. The finished signal and the destructor both call finish,
 * which runs the done callback at most once.
 */
#include "picker_dialog.hpp"

#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace quorvin::plugins {

namespace {

// The size the program's previews have at the most.
constexpr QSize kThumbnailBox{192, 108};

QString text_of(const std::string& utf8) { return QString::fromStdString(utf8); }

// Every preview in the same box, centred, so the grid stays even whatever the shape.
QIcon boxed_icon(const QImage& thumbnail) {
  // Each preview is letterboxed on black: a 100x200 image scales to 54x108 and is drawn at x =
  // (192 - 54) / 2 = 69, y = 0.
  QPixmap box(kThumbnailBox);
  box.fill(Qt::black);
  if (!thumbnail.isNull()) {
    const QImage fitted =
        thumbnail.scaled(kThumbnailBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&box);
    painter.drawImage((kThumbnailBox.width() - fitted.width()) / 2,
                      (kThumbnailBox.height() - fitted.height()) / 2, fitted);
  }
  return QIcon(box);
}

}  // namespace

LoadedSource load_source(PickerSource source) {
  LoadedSource loaded{std::move(source), {}};
  if (loaded.source.thumbnail_jpeg_base64) {
    const QByteArray jpeg =
        QByteArray::fromBase64(QByteArray::fromStdString(*loaded.source.thumbnail_jpeg_base64));
    // If the bytes are not a readable JPEG, fromData returns a null QImage, and boxed_icon then
    // draws a plain black box.
    loaded.thumbnail = QImage::fromData(jpeg, "JPEG");
  }
  loaded.source.thumbnail_jpeg_base64.reset();  // decoded; the text is not needed any more
  return loaded;
}

PickerDialog::PickerDialog(const PickerTexts& texts, Done done)
    : texts_(texts), done_(std::move(done)) {
  setWindowTitle(text_of(texts_.title));
  // Closing, accepting or rejecting deletes the dialog, which clears the plugin's QPointer to it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  resize(720, 480);

  auto* layout = new QVBoxLayout(this);
  status_ = new QLabel(text_of(texts_.loading), this);
  layout->addWidget(status_);

  list_ = new QListWidget(this);
  list_->setViewMode(QListView::IconMode);
  list_->setIconSize(kThumbnailBox);
  // The grid is 216x156, leaving room under each 192x108 preview for its wrapped name.
  list_->setGridSize(kThumbnailBox + QSize(24, 48));
  list_->setResizeMode(QListView::Adjust);
  list_->setMovement(QListView::Static);
  list_->setWordWrap(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(list_, 1);

  auto* buttons = new QDialogButtonBox(this);
  share_ = buttons->addButton(text_of(texts_.share), QDialogButtonBox::AcceptRole);
  buttons->addButton(text_of(texts_.cancel), QDialogButtonBox::RejectRole);
  // Share stays disabled until the list has a current row, so an empty or still-loading list
  // cannot be accepted by the button.
  share_->setEnabled(false);
  share_->setDefault(true);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::currentRowChanged, this,
          [this](int row) { share_->setEnabled(row >= 0); });
  // Activating an item (a double-click, or Enter on it) accepts with that item as the current row.
  connect(list_, &QListWidget::itemActivated, this, [this] { accept(); });
  // This signal fires for every ending (accept, reject, Escape, close). Only an accept with a
  // valid row yields a source; an accept on an empty list answers nothing.
  connect(this, &QDialog::finished, this, [this](int result) {
    const int row = list_->currentRow();
    if (result == QDialog::Accepted && row >= 0 &&
        static_cast<std::size_t>(row) < sources_.size()) {
      finish(sources_[static_cast<std::size_t>(row)]);
    } else {
      finish(std::nullopt);
    }
  });
  list_->setFocus();
}

// Covers destruction without a finished signal, such as the plugin's exit; finish ignores the call
// if done already ran.
PickerDialog::~PickerDialog() { finish(std::nullopt); }

// The callback is moved out and cleared before it runs, so any later call, including one the
// callback itself triggers, returns at once.
void PickerDialog::finish(std::optional<PickerSource> choice) {
  if (!done_) return;
  auto done = std::move(done_);
  done_ = nullptr;
  done(std::move(choice));
}

void PickerDialog::show_sources(std::vector<LoadedSource> sources) {
  // stable_partition keeps each group in its given order: [editor window, screen 1, target window]
  // becomes [screen 1, editor window, target window].
  std::stable_partition(sources.begin(), sources.end(),
                        [](const LoadedSource& s) { return s.source.kind == "screen"; });
  list_->clear();
  sources_.clear();
  for (auto& loaded : sources) {
    auto* item = new QListWidgetItem(boxed_icon(loaded.thumbnail), text_of(loaded.source.name));
    item->setToolTip(text_of(loaded.source.name));
    list_->addItem(item);
    // Pushed in the same order as the items, which keeps row i matched to sources_[i] for the
    // finished handler.
    sources_.push_back(std::move(loaded.source));
  }
  if (sources_.empty()) {
    show_empty();
    return;
  }
  status_->hide();
  // Making row 0 current emits currentRowChanged, which enables Share.
  list_->setCurrentRow(0);
  list_->setFocus();
}

void PickerDialog::show_empty() {
  list_->clear();
  sources_.clear();
  status_->setText(text_of(texts_.empty));
  status_->show();
  share_->setEnabled(false);
}

// Returns the ids of sources_, which follow the rows' order.
std::vector<std::string> PickerDialog::shown_ids() const {
  std::vector<std::string> ids;
  ids.reserve(sources_.size());
  for (const auto& source : sources_) ids.push_back(source.id);
  return ids;
}

}  // namespace quorvin::plugins
