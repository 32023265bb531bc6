/*
 * Tests the chooser that answers document requests with a Qt file dialog. A test asks, finds the
 * open dialog among the application's top level widgets, ends it in some way and then advances the
 * main queue, because the answer is delivered there and not from within the dialog. Closed dialogs
 * are deleted by deferred delete events, which the tests send by hand. The last test takes the
 * whole path, from a presented picker to its delegate.
 */
#include "platform/display/FileDialogChooser.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/display/Application.h"
#include "platform/display/Window.h"
#include "platform/ui/DocumentPickerViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::filesystem::path>;
using Strings = std::vector<std::string>;
using ui::DocumentPickerViewController;

// Has to run before the test program creates its application object, which reads the platform from
// the environment.
[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

// The dialog the user would see now; null when none is open.
QFileDialog* openDialog() {
  // The list also holds hidden widgets, such as a finished dialog still waiting to be deleted,
  // hence the check for visibility.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// As the dialog's Open button does: QFileDialog keeps its override of accept() protected.
void pressOpen(QDialog& dialog) {
  // accept() is public and virtual in QDialog, so the call through the base class still runs
  // QFileDialog's own checks of the chosen names.
  dialog.accept();
}

DocumentPickerViewController::Request mediaRequest(bool multiple) {
  DocumentPickerViewController::Request request;
  request.contentTypes = {"public.movie"};
  // The filters are derived from the content types, so the tests need no list of file endings of
  // their own.
  request.nameFilters = DocumentPickerViewController::nameFilters(request.contentTypes);
  request.allowsMultipleSelection = multiple;
  return request;
}

// Runs on Qt's offscreen platform with the application object the test program makes (see
// WindowTests.cpp); the main queue on the virtual clock, so answers arrive when the test advances.
class FileDialogChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(display::Application::instance(), nullptr);
    dispatch::main().useVirtualClock();
    // The files must really exist: a dialog in an existing-files mode does not accept names that
    // it cannot find.
    for (const char* name : {"a.mp4", "b.mkv"}) testsupport::writeFile(folder_ / name, "media");
  }
  void TearDown() override {
    while (QFileDialog* dialog = openDialog()) dialog->reject();
    // Runs after the dialogs are rejected, so that their answers reach `answers_` while the
    // fixture still exists.
    dispatch::main().runUntilIdle();
    // deleteLater() only posts an event. Without an event loop running, it has to be sent by hand
    // for the dialogs to go away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dispatch::main().useRealClock();
  }

  // Asks `chooser` and counts its answers.
  void ask(display::FileDialogChooser& chooser, bool multiple) {
    // The callback refers to the fixture, so every request must be answered or dropped before the
    // test ends.
    chooser.choose(mediaRequest(multiple), [this](Paths chosen) { answers_.push_back(std::move(chosen)); });
  }

  testsupport::TempDir folder_;
  // One entry per answer. A cancelled request adds an empty entry, which keeps it apart from a
  // request that was never answered.
  std::vector<Paths> answers_;
};

TEST_F(FileDialogChooserTest, ChosenFilesComeBackOnceInTheDialogsOrder) {
  display::Window window;
  window.show();
  display::FileDialogChooser chooser;
  ask(chooser, true);
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parentWidget(), &window.canvas()) << "over the app's window";
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  QStringList globs;
  // Joined by spaces inside the brackets, the form in which Qt takes several patterns in one
  // filter.
  for (const auto& pattern : mediaRequest(true).nameFilters) globs << QString::fromStdString(pattern);
  EXPECT_EQ(dialog->nameFilters(), QStringList{"Supported files (" + globs.join(' ') + ")"})
      << "the request's types only";
  // Nothing has been chosen yet, so the first dialog starts in the home folder.
  EXPECT_EQ(QDir(dialog->directory()), QDir(QDir::homePath()));

  dialog->setDirectory(QString::fromStdString(folder_.path().string()));
  // Several names are given in one string, each in quotes. They are not in alphabetical order, so
  // the check below shows that the answer keeps the dialog's order.
  dialog->selectFile(R"("b.mkv" "a.mp4")");
  pressOpen(*dialog);
  EXPECT_TRUE(answers_.empty()) << "the answer waits for the main queue";
  dispatch::main().advance(1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], (Paths{folder_ / "b.mkv", folder_ / "a.mp4"}));

  // The next dialog starts where files were last chosen, and picks one file.
  ask(chooser, false);
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(QDir(dialog->directory()), QDir(QString::fromStdString(folder_.path().string())));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  dialog->selectFile("a.mp4");
  pressOpen(*dialog);
  // Deletes the dialog while its answer is still queued, so the answer cannot depend on the dialog
  // being alive.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  dispatch::main().advance(1);
  EXPECT_EQ(answers_, (std::vector<Paths>{{folder_ / "b.mkv", folder_ / "a.mp4"}, {folder_ / "a.mp4"}}))
      << "one answer per dialog, also once the dialog is gone";
}

// However the dialog ends without a choice, its request is answered once, with nothing.
TEST_F(FileDialogChooserTest, EveryOtherEndIsOneEmptyAnswer) {
  struct Case {
    const char* name;
    // The window and chooser come as optionals so that a case can destroy either one while the
    // dialog is open.
    std::function<void(QFileDialog&, std::optional<display::Window>&, std::optional<display::FileDialogChooser>&)> end;
  };
  const std::vector<Case> cases = {
      {"cancelled", [](QFileDialog& dialog, auto&, auto&) { dialog.reject(); }},
      {"closed", [](QFileDialog& dialog, auto&, auto&) { dialog.close(); }},
      {"its window went away", [](QFileDialog&, auto& window, auto&) { window.reset(); }},
      {"the chooser went away", [](QFileDialog&, auto&, auto& chooser) { chooser.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    // std::in_place constructs the object inside the optional, with no copy or move.
    std::optional<display::Window> window(std::in_place);
    window->show();
    std::optional<display::FileDialogChooser> chooser(std::in_place);
    ask(*chooser, true);
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(folder_.path().string()));
    // A file is selected in every case, so an ending that wrongly counted as a choice would give a
    // non-empty answer.
    dialog->selectFile("a.mp4");
    // When the window goes, the dialog goes with it, since its parent is the window's canvas; here
    // no button or close event ends it.
    c.end(*dialog, window, chooser);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dispatch::main().advance(1);
    // Exactly one entry, itself empty: no answer at all and a repeated answer both fail.
    EXPECT_EQ(answers_, std::vector<Paths>{Paths{}});
    EXPECT_EQ(openDialog(), nullptr);
  }
}

// Keeps each pick as its own entry and counts cancellations, so a doubled callback would show.
class Delegate : public ui::DocumentPickerDelegate {
 public:
  std::vector<Paths> picked;
  int cancelled = 0;
  void didPickDocumentsAt(DocumentPickerViewController&, const Paths& urls) override { picked.push_back(urls); }
  void wasCancelled(DocumentPickerViewController&) override { ++cancelled; }
};

// The application installs the dialog for every picker.
TEST_F(FileDialogChooserTest, PickersChooseWithTheDesktopDialog) {
  auto uiWindow = ui::Window::make({{0, 0}, {375, 667}});
  uiWindow->makeKeyAndVisible();
  auto root = std::make_shared<ui::ViewController>();
  ui::setRootViewController(uiWindow, root);
  auto delegate = std::make_shared<Delegate>();
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    auto picker = std::make_shared<DocumentPickerViewController>(Strings{"public.movie"});
    picker->setDelegate(delegate);
    root->present(picker, true);
    // Lets the presentation run on the virtual clock; the dialog is looked for only afterwards.
    dispatch::main().advance(1);
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(folder_.path().string()));
    dialog->selectFile("b.mkv");
    accept ? pressOpen(*dialog) : dialog->reject();
    dispatch::main().advance(1);
    // The picker must be gone after either ending, which also leaves the root free to present the
    // next one.
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
  // Checked after both rounds: the accepted one adds one pick and no cancellation, the cancelled
  // one the reverse.
  EXPECT_EQ(delegate->picked, std::vector<Paths>{Paths{folder_ / "b.mkv"}});
  EXPECT_EQ(delegate->cancelled, 1);
  ui::setRootViewController(uiWindow, nullptr);
}

}  // namespace
