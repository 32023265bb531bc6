/*
 * Fills an action sheet with copy, mail and cancel buttons for a list of items. The copy and mail
 * handlers hold the shared content block instead of the controller, so they work after the sheet
 * is destroyed and read the items and subject as they stand when they run.
 */
#include "platform/ui/ActivityViewController.h"

#include <utility>

#include "platform/foundation/MailComposer.h"
#include "platform/ui/Pasteboard.h"

namespace ui {

namespace {

bool isLineBreak(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

ActivityViewController::ActivityViewController(std::vector<ActivityItem> items)
    : AlertController(std::nullopt, std::nullopt, AlertControllerStyle::actionSheet),
      content_(std::make_shared<Content>(Content{std::move(items), std::nullopt})) {
  copyAction_ = AlertAction::make(
      copyTitle, AlertActionStyle::defaultStyle,
      [content = content_](const AlertActionPtr&) { Pasteboard::general().setString(joinedText(content->items)); });
  mailAction_ =
      AlertAction::make(mailTitle, AlertActionStyle::defaultStyle, [content = content_](const AlertActionPtr&) {
        foundation::MailComposer::shared().compose({content->subject.value_or(""), joinedText(content->items)});
      });
  addAction(copyAction_);
  addAction(mailAction_);
  addAction(AlertAction::make(cancelTitle, AlertActionStyle::cancel));
}

const std::vector<ActivityItem>& ActivityViewController::activityItems() const {
  return content_->items;
}

const std::optional<std::string>& ActivityViewController::subject() const {
  return content_->subject;
}

// Writes into the block the mail handler reads, so a subject set at any time before that handler
// runs still reaches the mail.
void ActivityViewController::setSubject(std::optional<std::string> subject) {
  content_->subject = std::move(subject);
}

std::string ActivityViewController::joinedText(const std::vector<ActivityItem>& items) {
  std::string text;
  for (const auto& item : items) {
    if (item.value.empty()) continue;
    // Only the characters on either side of the join count: "a" and "b" give "a b", while "a\n"
    // and "b" stay as they are. Empty values were skipped above, so front() has a character to
    // read.
    if (!text.empty() && !isLineBreak(text.back()) && !isLineBreak(item.value.front())) text += ' ';
    text += item.value;
  }
  return text;
}

}  // namespace ui
