#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertController.h"

namespace ui {

// One thing to share: a text, or a URL (shared as its text).
struct ActivityItem {
  enum class Kind { text, url };
  Kind kind = Kind::text;
  std::string value;

  static ActivityItem text(std::string value) { return {Kind::text, std::move(value)}; }
  static ActivityItem url(std::string value) { return {Kind::url, std::move(value)}; }
  friend bool operator==(const ActivityItem&, const ActivityItem&) = default;
};

// The share sheet of a desktop: an action sheet with "Copy" (the items' text to the general
// pasteboard), "E-mail" (a new mail in the desktop's mail program, with the subject and the items'
// text as its body) and "Cancel". It is an action sheet in every other way: on a tablet it
// honours a popover anchor, and the chosen action runs once the sheet is gone.
//
// The items' text: their values in order, one space between two neighbours unless one of them
// already ends or begins with a line break there.
//
// Main thread only.
class ActivityViewController : public AlertController {
 public:
  static constexpr const char* copyTitle = "Copy";
  static constexpr const char* mailTitle = "E-mail";
  static constexpr const char* cancelTitle = "Cancel";

  explicit ActivityViewController(std::vector<ActivityItem> items);
  static std::shared_ptr<ActivityViewController> make(std::vector<ActivityItem> items) {
    return std::make_shared<ActivityViewController>(std::move(items));
  }

  const std::vector<ActivityItem>& activityItems() const;
  // The mail's subject; none leaves it empty.
  const std::optional<std::string>& subject() const;
  void setSubject(std::optional<std::string> subject);

  static std::string joinedText(const std::vector<ActivityItem>& items);

  const AlertActionPtr& copyAction() const { return copyAction_; }
  const AlertActionPtr& mailAction() const { return mailAction_; }

 private:
  // Shared with the actions' handlers, which run after the sheet (and maybe this controller) is
  // gone.
  struct Content {
    std::vector<ActivityItem> items;
    std::optional<std::string> subject;
  };
  std::shared_ptr<Content> content_;
  AlertActionPtr copyAction_;
  AlertActionPtr mailAction_;
};

using ActivityViewControllerPtr = std::shared_ptr<ActivityViewController>;

}  // namespace ui
