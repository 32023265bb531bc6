/*
 * Translates content types into glob patterns, asks the installed chooser for files and reports
 * the result to the delegate. The constructor derives the patterns once, and finish applies the
 * same patterns to the answer, so a name typed into the dialog is held to them too. Control runs
 * from viewDidAppear through the chooser's callback to finish, then through the dismissal to the
 * delegate. The flags asked_ and finished_ let each half of that path run once per picker.
 */
#include "platform/ui/DocumentPickerViewController.h"

#include <algorithm>
#include <map>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/ui/UiLog.h"

namespace ui {

namespace {

// The extensions the desktop's files of each kind carry. The general kinds include the specific
// ones, as the type identifiers conform to each other.
const std::map<std::string, std::vector<std::string>>& extensionsByType() {
  // The lists and the table are built on the first call and shared afterwards. The lists come
  // first because the table copies from them.
  static const std::vector<std::string> movie{"mp4", "m4v",  "mov", "avi", "mkv", "webm", "mpg", "mpeg",
                                              "ts",  "m2ts", "mts", "wmv", "flv", "3gp",  "ogv"};
  static const std::vector<std::string> image{"jpg", "jpeg", "png",  "gif",  "bmp",
                                              "tif", "tiff", "heic", "heif", "webp"};
  static const std::vector<std::string> audio{"mp3",  "m4a", "aac", "wav",  "flac", "ogg", "oga",
                                              "opus", "wma", "aif", "aiff", "ac3",  "alac"};
  static const std::map<std::string, std::vector<std::string>> table{
      {"public.movie", movie},
      {"public.video", movie},
      {"public.audiovisual-content",
       [] {
         auto all = movie;
         all.insert(all.end(), audio.begin(), audio.end());
         return all;
       }()},
      {"public.mpeg-4", {"mp4", "m4v"}},
      {"com.apple.quicktime-movie", {"mov"}},
      {"public.avi", {"avi"}},
      {"public.image", image},
      {"public.jpeg", {"jpg", "jpeg"}},
      {"public.png", {"png"}},
      {"com.compuserve.gif", {"gif"}},
      {"public.heic", {"heic"}},
      {"public.audio", audio},
      {"public.mp3", {"mp3"}},
      {"public.mpeg-4-audio", {"m4a"}},
      {"com.microsoft.waveform-audio", {"wav"}},
      {"public.plain-text", {"txt"}},
  };
  return table;
}

// Types that put no limit on the file; one of them among the requested types is enough to lift the
// filter.
bool isAnyFileType(const std::string& type) {
  return type == "public.item" || type == "public.data" || type == "public.content" || type == "*";
}

// The one chooser shared by all pickers. As a function-local static it is constructed on first
// use, so it can be installed even during static initialization.
DocumentPickerViewController::Chooser& chooserSlot() {
  static DocumentPickerViewController::Chooser chooser;
  return chooser;
}

}  // namespace

DocumentPickerViewController::DocumentPickerViewController(std::vector<std::string> contentTypes) {
  // Must come before the next line, which moves contentTypes away.
  request_.nameFilters = nameFilters(contentTypes);
  request_.contentTypes = std::move(contentTypes);
}

DocumentPickerViewController::~DocumentPickerViewController() = default;

void DocumentPickerViewController::setChooser(Chooser chooser) {
  chooserSlot() = std::move(chooser);
}

std::vector<std::string> DocumentPickerViewController::nameFilters(const std::vector<std::string>& contentTypes) {
  std::vector<std::string> filters;
  auto add = [&filters](const std::string& pattern) {
    // Types overlap, so repeats are dropped and the first position is kept: public.jpeg followed
    // by public.image starts with *.jpg, *.jpeg and then continues with *.png.
    if (std::find(filters.begin(), filters.end(), pattern) == filters.end()) filters.push_back(pattern);
  };
  for (const auto& type : contentTypes) {
    // Discards the patterns gathered so far, because "*" already covers them.
    if (isAnyFileType(type)) return {"*"};
    // Identifiers are looked up exactly as written, case included; only bare extensions are
    // lowercased, so "MKV" and ".mkv" both give "*.mkv".
    const auto known = extensionsByType().find(type);
    if (known != extensionsByType().end()) {
      for (const auto& extension : known->second) add("*." + extension);
    } else if (type.find('.') == std::string::npos ||
               (type.front() == '.' && type.size() > 1 && type.find('.', 1) == std::string::npos)) {
      // A bare extension; identifiers always hold a dot after their domain.
      const auto extension = foundation::toLowerAscii(type.front() == '.' ? type.substr(1) : type);
      if (!extension.empty()) add("*." + extension);
    } else {
      detail::logWarning("document picker: unknown content type " + type);
    }
  }
  return filters;
}

// Compares the end of the file name with each pattern, both lowercased, so "Clip.MP4" matches
// "*.mp4". An empty filter list matches nothing.
bool DocumentPickerViewController::matches(const std::filesystem::path& file, const std::vector<std::string>& filters) {
  const auto name = foundation::toLowerAscii(file.filename().string());
  return std::any_of(filters.begin(), filters.end(), [&name](const std::string& filter) {
    if (filter == "*") return true;
    const auto suffix = foundation::toLowerAscii(filter.substr(1));  // "*.mp4" -> ".mp4"
    // The strict size test demands something before the extension: a file named just ".mp4" does
    // not match "*.mp4".
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

void DocumentPickerViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // A view can appear more than once, for example after another screen that covered it goes away;
  // the dialog is requested the first time only.
  if (asked_) return;
  asked_ = true;
  const auto chooser = chooserSlot();
  if (!chooser) {
    detail::logWarning("document picker: no file chooser installed");
    // Deferred through the main queue, so the dismissal does not start while the appearance
    // callback is still running.
    dispatch::main().async([weak = weak_from_this()] {
      if (auto self = std::static_pointer_cast<DocumentPickerViewController>(weak.lock())) self->finish({});
    });
    return;
  }
  // The callback holds the picker weakly: an open dialog does not keep it alive, and an answer
  // that comes after it is gone is dropped.
  std::weak_ptr<ViewController> weak = weak_from_this();
  chooser(request_, [weak](std::vector<std::filesystem::path> chosen) {
    if (auto self = std::static_pointer_cast<DocumentPickerViewController>(weak.lock())) {
      self->finish(std::move(chosen));
    }
  });
}

void DocumentPickerViewController::finish(std::vector<std::filesystem::path> chosen) {
  if (finished_) return;
  finished_ = true;
  // The dialog may let the user type any name: keep what the types allow, each file once.
  std::vector<std::filesystem::path> picked;
  for (auto& file : chosen) {
    if (!matches(file, request_.nameFilters)) continue;
    // Paths are compared as written, so two spellings of the same file count as two.
    if (std::find(picked.begin(), picked.end(), file) != picked.end()) continue;
    picked.push_back(std::move(file));
  }
  // Cut after filtering, so a rejected name does not use up the single place: with only JPEG
  // allowed, notes.txt followed by a.jpg yields a.jpg.
  if (!request_.allowsMultipleSelection && picked.size() > 1) picked.resize(1);
  // A strong reference keeps the picker alive until the dismissal's completion has run, since the
  // delegate receives it by reference.
  auto self = std::static_pointer_cast<DocumentPickerViewController>(shared_from_this());
  dismiss(true, [self, picked = std::move(picked)] {
    auto delegate = self->delegate();
    if (!delegate) return;
    // Also reached when files were chosen but none passed the filters, which the delegate hears as
    // a cancel.
    if (picked.empty()) {
      delegate->wasCancelled(*self);
    } else {
      delegate->didPickDocumentsAt(*self, picked);
    }
  });
}

}  // namespace ui
