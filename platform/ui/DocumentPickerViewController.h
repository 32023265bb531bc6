#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace ui {

class DocumentPickerViewController;

// Hears what the user picked. Called on the main thread, after the picker has been dismissed.
class DocumentPickerDelegate {
 public:
  virtual ~DocumentPickerDelegate() = default;
  // The files in the order the user chose them; one at most unless multiple selection is on.
  virtual void didPickDocumentsAt(DocumentPickerViewController& picker,
                                  const std::vector<std::filesystem::path>& urls) {
    (void)picker, (void)urls;
  }
  virtual void wasCancelled(DocumentPickerViewController& picker) { (void)picker; }
};

// Lets the user choose files of given types, used in place (nothing is copied). Presented like any
// controller: when it comes on screen it asks the chooser (the desktop's file dialog, installed by
// the display layer) and, when the chooser answers, dismisses itself and tells its delegate.
class DocumentPickerViewController : public ViewController {
 public:
  // What the chooser is asked for.
  struct Request {
    std::vector<std::string> contentTypes;
    // Glob patterns ("*.mp4"), or {"*"} for any file.
    std::vector<std::string> nameFilters;
    bool allowsMultipleSelection = false;
  };
  // Shows the dialog for `request` and calls `done` once, on the main queue, with the chosen
  // files (none when the user cancelled).
  using Chooser =
      std::function<void(const Request& request, std::function<void(std::vector<std::filesystem::path>)> done)>;

  // `contentTypes` are type identifiers ("public.movie", "public.image", "public.audio",
  // "public.jpeg", ...) or file extensions ("mkv", ".srt").
  explicit DocumentPickerViewController(std::vector<std::string> contentTypes);
  ~DocumentPickerViewController() override;

  const std::vector<std::string>& contentTypes() const { return request_.contentTypes; }
  bool allowsMultipleSelection() const { return request_.allowsMultipleSelection; }
  void setAllowsMultipleSelection(bool allows) { request_.allowsMultipleSelection = allows; }
  // Held weakly.
  std::shared_ptr<DocumentPickerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<DocumentPickerDelegate>& delegate) { delegate_ = delegate; }
  const Request& request() const { return request_; }

  // The file dialog for every picker; without one a picker reports a cancel.
  static void setChooser(Chooser chooser);

  // The glob patterns that match the content types, without repeats, in the order of the types;
  // {"*"} when a type stands for any file. Unknown identifiers add nothing.
  static std::vector<std::string> nameFilters(const std::vector<std::string>& contentTypes);
  // Whether the file's name matches one of the patterns (extensions ignore case).
  static bool matches(const std::filesystem::path& file, const std::vector<std::string>& nameFilters);

 protected:
  void viewDidAppear(bool animated) override;

 private:
  void finish(std::vector<std::filesystem::path> chosen);

  Request request_;
  std::weak_ptr<DocumentPickerDelegate> delegate_;
  bool asked_ = false;
  bool finished_ = false;  // a chooser that answers twice is heard once
};

}  // namespace ui
