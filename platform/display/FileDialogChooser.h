#pragma once

#include "platform/ui/DocumentPickerViewController.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace display {

// The desktop's file dialog behind ui::DocumentPickerViewController: a Qt file dialog that opens
// existing files of the request's types only, one or several as the request allows, starting in
// the folder files were last chosen from (the user's home at first). It sits over the app's
// window when one is shown. The dialog is opened without a nested event loop and answers through
// its signals, since the main queue runs inside Qt's loop.
//
// display::Application makes one and installs its chooser. Main thread only.
class FileDialogChooser {
 public:
  using Paths = std::vector<std::filesystem::path>;

  FileDialogChooser();
  // Closes the dialogs still open; they answer with no files.
  ~FileDialogChooser();
  FileDialogChooser(const FileDialogChooser&) = delete;
  FileDialogChooser& operator=(const FileDialogChooser&) = delete;

  // Opens a dialog for `request`. `done` runs once, on the main queue, with the chosen files in
  // the order the dialog gives them; with none when the user cancels or closes the dialog, when
  // the dialog goes away with its window, or when the request names no file type.
  void choose(const ui::DocumentPickerViewController::Request& request, std::function<void(Paths)> done);

  // For DocumentPickerViewController::setChooser. Once this object is gone it answers every
  // request with no files.
  ui::DocumentPickerViewController::Chooser chooser() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace display
