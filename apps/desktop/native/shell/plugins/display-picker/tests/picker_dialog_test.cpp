// The picker window on the offscreen platform: what it lists and in which order, how a choice by
// keyboard or button reaches the caller, and that every way out answers exactly once.
#include "picker_dialog.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace quorvin::plugins {
namespace {

// Encodes a solid 320x180 image as a quality-80 JPEG and returns it as base64 text, the form a
// lister supplies previews in.
std::string jpeg_base64(QColor colour) {
  QImage image(320, 180, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 80);
  return bytes.toBase64().toStdString();
}

// The screen comes second and one window has no preview, so the ordering and no-preview cases are
// both exercised.
std::vector<LoadedSource> sample_sources() {
  std::vector<LoadedSource> out;
  out.push_back(load_source({"window:7:0", "window", "editor", jpeg_base64(Qt::blue)}));
  out.push_back(load_source({"screen:1:0", "screen", "Bildschirm 1", jpeg_base64(Qt::red)}));
  out.push_back(load_source({"window:9:0", "window", "picker-target", jpeg_base64(Qt::magenta)}));
  out.push_back(load_source({"window:3:0", "window", "no preview", std::nullopt}));
  return out;
}

// Shared through shared_ptr, so the counts are still readable after the dialog and its callback
// have been destroyed.
struct Answers {
  int calls = 0;
  std::optional<PickerSource> last;
};

struct Opened {
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  QPointer<PickerDialog> dialog;
};

// Every dialog gets the same texts; the callback counts its calls and keeps the last choice.
Opened open_picker() {
  Opened opened;
  auto answers = opened.answers;
  opened.dialog =
      new PickerDialog({"Pick a source", "Share", "Cancel", "Loading", "Nothing to share"},
                       [answers](std::optional<PickerSource> choice) {
                         ++answers->calls;
                         answers->last = std::move(choice);
                       });
  opened.dialog->show();
  return opened;
}

// Finds the button by the "Share" text that open_picker passes.
QPushButton* share_button(PickerDialog& dialog) {
  for (auto* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == "Share") return button;
  }
  return nullptr;
}

// The screen moves to the front and the windows keep their given order, including the window
// without a preview.
TEST(PickerDialog, ListsScreensFirstAndKeepsSourcesWithoutPreview) {
  auto opened = open_picker();
  opened.dialog->show_sources(sample_sources());
  EXPECT_EQ(opened.dialog->shown_ids(),
            (std::vector<std::string>{"screen:1:0", "window:7:0", "window:9:0", "window:3:0"}));
  delete opened.dialog.data();
}

TEST(PickerDialog, DecodesPreviewsAndLeavesBadOnesEmpty) {
  EXPECT_FALSE(load_source({"screen:1:0", "screen", "s", jpeg_base64(Qt::red)}).thumbnail.isNull());
  // The middle case gives base64 text that QImage cannot read as a JPEG; both it and the missing
  // preview must leave the thumbnail null.
  EXPECT_TRUE(load_source({"screen:1:0", "screen", "s", "bm90IGFuIGltYWdl"}).thumbnail.isNull());
  EXPECT_TRUE(load_source({"screen:1:0", "screen", "s", std::nullopt}).thumbnail.isNull());
}

TEST(PickerDialog, TypingATitleAndEnterChoosesThatWindow) {
  auto opened = open_picker();
  opened.dialog->show_sources(sample_sources());
  auto* list = opened.dialog->findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  // Typing into the list uses its keyboard search to make the item whose name starts with the
  // typed text current; Return then activates it, which accepts.
  QTest::keyClicks(list, "picker-target");
  QTest::keyClick(list, Qt::Key_Return);
  // Lets queued signals and events run before the answer is checked.
  QCoreApplication::processEvents();
  ASSERT_EQ(opened.answers->calls, 1);
  ASSERT_TRUE(opened.answers->last.has_value());
  EXPECT_EQ(opened.answers->last->id, "window:9:0");
  EXPECT_EQ(opened.answers->last->kind, "window");
  EXPECT_EQ(opened.answers->last->name, "picker-target");
}

// Each way out must call done exactly once and with no source, whether it comes through the
// finished signal or the destructor.
TEST(PickerDialog, EveryWayOutWithoutAChoiceAnswersNothingOnce) {
  struct Case {
    const char* name;
    std::function<void(PickerDialog&)> leave;
  };
  const std::vector<Case> cases{
      {"escape", [](PickerDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"closed", [](PickerDialog& d) { d.close(); }},
      {"destroyed", [](PickerDialog& d) { delete &d; }},
  };
  for (const auto& c : cases) {
    auto opened = open_picker();
    opened.dialog->show_sources(sample_sources());
    c.leave(*opened.dialog);
    QCoreApplication::processEvents();
    // If the dialog still exists it is deleted here, and its destructor must not answer again; if
    // it is already gone, the QPointer is null and this delete does nothing.
    delete opened.dialog.data();
    EXPECT_EQ(opened.answers->calls, 1) << c.name;
    EXPECT_FALSE(opened.answers->last.has_value()) << c.name;
  }
}

// Share is checked twice: while the list is still loading, and after an empty list arrives.
TEST(PickerDialog, NothingToChooseUntilTheListCameAndWhenItIsEmpty) {
  auto opened = open_picker();
  auto* share = share_button(*opened.dialog);
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(share->isEnabled());  // still loading
  opened.dialog->show_sources({});
  EXPECT_FALSE(share->isEnabled());
  // Accepting with no current row must still answer once, with nothing.
  opened.dialog->accept();
  QCoreApplication::processEvents();
  EXPECT_EQ(opened.answers->calls, 1);
  EXPECT_FALSE(opened.answers->last.has_value());
}

TEST(PickerDialog, ShareButtonTakesTheSelectedSource) {
  auto opened = open_picker();
  opened.dialog->show_sources(sample_sources());
  auto* list = opened.dialog->findChild<QListWidget*>();
  // After sorting, row 0 is screen:1:0, so row 1 is the editor window, window:7:0.
  list->setCurrentRow(1);
  QTest::mouseClick(share_button(*opened.dialog), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_EQ(opened.answers->calls, 1);
  ASSERT_TRUE(opened.answers->last.has_value());
  EXPECT_EQ(opened.answers->last->id, "window:7:0");
}

}  // namespace
}  // namespace quorvin::plugins

int main(int argc, char** argv) {
  // Must be set before QApplication is constructed, so the widgets render without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
