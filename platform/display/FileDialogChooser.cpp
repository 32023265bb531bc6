/*
 * Turns a document picker's request into a Qt file dialog and brings the chosen paths back through
 * the main queue. A dialog can end by its finished signal or by being destroyed; both lead to one
 * shared Answer, which passes on only the first. The remembered folder and the open dialogs live
 * in a State that the chooser object owns and the callbacks hold only weakly, so a callback that
 * outlives the chooser still answers.
 */
#include "platform/display/FileDialogChooser.h"

#include "platform/dispatch/MainQueue.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace display {

namespace {

using Paths = FileDialogChooser::Paths;

// Hands the answer to the main queue once, whichever of the dialog's ends comes first.
class Answer {
 public:
  explicit Answer(std::function<void(Paths)> done) : done_(std::move(done)) {}

  void give(Paths chosen) {
    // A finished dialog is destroyed later and answers again with no files; by then the first call
    // has emptied done_, so the second stops here.
    if (!done_) return;
    dispatch::main().async([done = std::exchange(done_, nullptr), chosen = std::move(chosen)] {
      if (done) done(chosen);
    });
  }

 private:
  std::function<void(Paths)> done_;
};

// One filter line with the request's patterns only: files of other types could not be picked.
QString filterLine(const std::vector<std::string>& patterns) {
  QStringList globs;
  for (const auto& pattern : patterns) globs << QString::fromStdString(pattern);
  // Only a lone "*" counts as all files. "*.png" and "*.jpg" give "Supported files (*.png *.jpg)".
  const QString label = globs == QStringList{"*"} ? QStringLiteral("All files") : QStringLiteral("Supported files");
  return label + " (" + globs.join(' ') + ")";
}

// The active window, else the first one shown; popups, tool tips and other dialogs are no windows
// of the app's.
QWidget* appWindow() {
  // Dialogs, popups and tool tips have window types of their own, so the exact comparison leaves
  // them out.
  auto isAppWindow = [](QWidget* widget) { return widget && widget->windowType() == Qt::Window; };
  if (QWidget* active = QApplication::activeWindow(); isAppWindow(active)) return active;
  const auto windows = QApplication::topLevelWidgets();
  const auto shown = std::find_if(windows.begin(), windows.end(),
                                  [&](QWidget* widget) { return isAppWindow(widget) && widget->isVisible(); });
  return shown == windows.end() ? nullptr : *shown;
}

}  // namespace

struct FileDialogChooser::State {
  QString lastFolder;
  std::vector<QPointer<QFileDialog>> dialogs;

  QString startFolder() const {
    // The folder may have been removed since the last choice, so it is checked each time.
    return !lastFolder.isEmpty() && QFileInfo(lastFolder).isDir() ? lastFolder : QDir::homePath();
  }

  static void choose(const std::shared_ptr<State>& state, const ui::DocumentPickerViewController::Request& request,
                     std::function<void(Paths)> done) {
    auto answer = std::make_shared<Answer>(std::move(done));
    if (!state || request.nameFilters.empty()) {
      // Even this answer goes through the main queue, like those of a dialog.
      answer->give({});
      return;
    }
    // QPointers turn null when their dialog is deleted; dropping them here keeps the list from
    // growing.
    std::erase_if(state->dialogs, [](const QPointer<QFileDialog>& dialog) { return dialog.isNull(); });
    auto* dialog = new QFileDialog(appWindow(), QString(), state->startFolder(), filterLine(request.nameFilters));
    state->dialogs.emplace_back(dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    std::weak_ptr<State> weak = state;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer, weak](int result) {
      Paths chosen;
      if (result == QDialog::Accepted) {
        const QStringList files = dialog->selectedFiles();
        // encodeName gives the bytes the file system uses for the name.
        for (const QString& file : files) chosen.emplace_back(QFile::encodeName(file).toStdString());
        if (auto state = weak.lock(); state && !files.isEmpty())
          state->lastFolder = QFileInfo(files.front()).absolutePath();
      }
      answer->give(std::move(chosen));
      // The dialog is still sending its signal, so it must not be deleted on the spot.
      dialog->deleteLater();
    });
    // Its window closed, or the chooser went away, before the user answered.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->give({}); });
    dialog->open();
  }
};

FileDialogChooser::FileDialogChooser() : state_(std::make_shared<State>()) {}

FileDialogChooser::~FileDialogChooser() {
  // The state goes first, so choosers handed out earlier already find it gone while the dialogs
  // are deleted. Deleting a dialog sends its empty answer; one that is already gone is a null
  // pointer, which delete ignores.
  const auto dialogs = std::move(state_->dialogs);
  state_.reset();
  for (const auto& dialog : dialogs) delete dialog.data();
}

void FileDialogChooser::choose(const ui::DocumentPickerViewController::Request& request,
                               std::function<void(Paths)> done) {
  State::choose(state_, request, std::move(done));
}

ui::DocumentPickerViewController::Chooser FileDialogChooser::chooser() const {
  return [weak = std::weak_ptr<State>(state_)](const ui::DocumentPickerViewController::Request& request,
                                               std::function<void(Paths)> done) {
    // Once the chooser is gone, lock() gives null and choose answers with no files.
    State::choose(weak.lock(), request, std::move(done));
  };
}

}  // namespace display
