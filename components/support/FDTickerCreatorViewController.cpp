/*
 * Runs the feedback form: it keeps a placeholder in the message box, enables the send button once
 * the message is long enough, and asks before typed text is dropped. Sending is a chain of
 * callbacks: translate, then sendFeedback to create the ticket, then updateTicket, ending in
 * either leaving the screen or sendFailed. sending_ blocks a second start while the chain runs,
 * and createdTicketId_ keeps a created ticket until its update succeeds, so a retry resumes at
 * that step. The callbacks hold the screen weakly, so the chain stops quietly once the screen is
 * gone.
 */
#include "components/support/FDTickerCreatorViewController.h"

#include "components/support/FDNetworkHelper.h"
#include "components/support/FDTranslator.h"
#include "components/support/FDUtil.h"
#include "components/support/KeloNibView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Toast.h"

namespace {

constexpr graphics::Color kLightGray{2.0 / 3, 2.0 / 3, 2.0 / 3, 1};
constexpr graphics::Color kLabel{0, 0, 0, 1};
constexpr std::size_t kRuleLength = 94;

// UTF-16 units of UTF-8 text: code points above the basic plane take two.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  // Steps from lead byte to lead byte, so the text has to be well-formed UTF-8. "aé" followed by
  // an emoji of four bytes takes 1 + 2 + 4 bytes and counts 1 + 1 + 2 = 4 units.
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += bytes == 4 ? 2 : 1;
    at += bytes;
  }
  return units;
}

// The English texts of a translator answer: an array of one element per input text, each with a
// "translations" array whose first entry holds the "text". Absent unless both are there.
std::optional<std::pair<std::string, std::string>> translations(const std::optional<nlohmann::json>& result) {
  if (!result || !result->is_array() || result->size() < 2) return std::nullopt;
  auto english = [&](std::size_t index) -> std::optional<std::string> {
    const auto& element = (*result)[index];
    if (!element.is_object() || !element.contains("translations")) return std::nullopt;
    const auto& list = element["translations"];
    if (!list.is_array() || list.empty() || !list[0].is_object()) return std::nullopt;
    auto text = list[0].find("text");
    if (text == list[0].end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
  };
  auto subject = english(0);
  auto content = english(1);
  // Both or neither: if one text is missing the other is dropped too, and the caller falls back to
  // both originals.
  if (!subject || !content) return std::nullopt;
  return std::make_pair(*subject, *content);
}

ui::ViewPtr makeScreen() {
  const double width = ui::Screen::main().bounds().size.width;
  auto view = std::make_shared<KeloNibView>(graphics::Rect{{0, 0}, ui::Screen::main().bounds().size});
  view->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  using Mask = ui::AutoresizingMask;
  auto subject = ui::TextField::make({{16, 16}, {width - 32, 40}});
  subject->setBorderStyle(ui::TextBorderStyle::roundedRect);
  subject->setFont(graphics::Font::system(16));
  subject->setAutoresizingMask(Mask::flexibleWidth);
  view->addSubview(subject);
  auto content = ui::TextView::make({{16, 68}, {width - 32, 240}});
  content->setFont(graphics::Font::system(16));
  content->setBorderColor(graphics::Color{0.8, 0.8, 0.82, 1});
  content->setBorderWidth(1);
  content->setCornerRadius(6);
  content->setAutoresizingMask(Mask::flexibleWidth);
  view->addSubview(content);
  // loadView looks the fields up by these names, so both places have to change together.
  view->outlets["subjectTextField"] = subject;
  view->outlets["contentTextView"] = content;
  return view;
}

}  // namespace

std::shared_ptr<FDTickerCreatorViewController> FDTickerCreatorViewController::fromNib() {
  return std::make_shared<FDTickerCreatorViewController>();
}

// Puts the original above a line of dashes and the translation below it, the subject first in each
// half. The parameters come content first, and as all four are strings a swapped pair still
// compiles. When nothing was translated, translate passes the originals twice and both halves read
// the same.
std::string FDTickerCreatorViewController::composeFeedbackContent(const std::string& content,
                                                                  const std::string& subject,
                                                                  const std::string& translatedContent,
                                                                  const std::string& translatedSubject) {
  return "Original: " + subject + "\n" + "Message: " + content + "\n" + std::string(kRuleLength, '-') + "\n" +
         "Translated: " + translatedSubject + "\n" + "Message: " + translatedContent + "\n";
}

void FDTickerCreatorViewController::loadView() {
  // makeScreen is handed over as the way to build the screen in code. If no view comes back, the
  // base class makes one and both outlets stay empty, which is why later code tests each lock.
  auto view = loadKeloNib(nibName, makeScreen);
  if (!view) {
    ui::ViewController::loadView();
    return;
  }
  if (auto nib = std::dynamic_pointer_cast<KeloNibView>(view)) {
    contentTextView = nib->outlet<ui::TextView>("contentTextView");
    subjectTextField = nib->outlet<ui::TextField>("subjectTextField");
  }
  setView(std::move(view));
}

void FDTickerCreatorViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The buttons and the recognizer belong to this screen, so a strong pointer in their handlers
  // would form a cycle and keep it alive.
  std::weak_ptr<FDTickerCreatorViewController> weak = self();
  navigationItem()->setTitle(FDUtil::localizedStringWithKey("send_feedback"));
  // Set before the message box is filled below. Later checks compare the box's text with this
  // string to tell the placeholder from typed text.
  placeholderString = FDUtil::localizedStringWithKey("please_provide_feedback") + "\n" +
                      FDUtil::localizedStringWithKey("please_describe_detail");
  sendButton = ui::BarButtonItem::withImage(FDUtil::imageWithName("send").value_or(graphics::Image()),
                                            ui::BarButtonItemStyle::plain, [weak](const ui::BarButtonItemPtr&) {
                                              if (auto screen = weak.lock()) screen->sendButtonDidTap();
                                            });
  sendButton->setEnabled(false);
  navigationItem()->setRightBarButtonItem(sendButton);
  // In place of the bar's own back button, which would go back without a word: Escape taps this
  // one too, so both ways ask before typed text is lost.
  navigationItem()->setLeftBarButtonItem(
      ui::BarButtonItem::withImage(FDUtil::imageWithName("back").value_or(graphics::Image()),
                                   ui::BarButtonItemStyle::plain, [weak](const ui::BarButtonItemPtr&) {
                                     if (auto screen = weak.lock()) screen->backButtonDidTap();
                                   }));
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(this, [weak](ui::GestureRecognizer& recognizer) {
    auto screen = weak.lock();
    if (!screen) return;
    // A click in the subject or the message places the cursor or selects there: only a tap
    // beside them ends editing.
    const auto inside = [&](const ui::ViewPtr& text) {
      return text && !text->isHidden() && text->pointInside(recognizer.locationIn(text.get()));
    };
    if (inside(screen->subjectTextField.lock()) || inside(screen->contentTextView.lock())) return;
    screen->viewDidTap();
  });
  // Taps still reach the fields and the bar under the recognizer.
  tap->setCancelsTouchesInView(false);
  view()->addGestureRecognizer(tap);
  if (auto field = subjectTextField.lock()) {
    field->setPlaceholder(FDUtil::localizedStringWithKey("subject"));
    field->setDelegate(self());
  }
  if (auto content = contentTextView.lock()) {
    content->setTextColor(kLightGray);
    content->setText(placeholderString);
    content->setDelegate(self());
  }
}

void FDTickerCreatorViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  // Only when it opens: coming back to the screen keeps whatever the user was editing.
  if (!isMovingToParent()) return;
  if (auto field = subjectTextField.lock()) field->becomeFirstResponder();
}

// --- Going back ---

bool FDTickerCreatorViewController::hasTypedText() {
  // Blanks and line breaks alone do not count, so a message of two spaces is dropped without a
  // question.
  const auto typed = [](const std::string& text) { return text.find_first_not_of(" \t\r\n") != std::string::npos; };
  auto field = subjectTextField.lock();
  auto content = contentTextView.lock();
  // The message box holds the placeholder as its real text while unused, so that text has to be
  // ruled out; the subject field keeps its placeholder apart from its text.
  return (field && typed(field->text())) || (content && content->text() != placeholderString && typed(content->text()));
}

void FDTickerCreatorViewController::backButtonDidTap() {
  if (!hasTypedText()) {
    goBack();
    return;
  }
  // The question takes the keyboard from the field being edited and gives it back to it when the
  // user keeps editing.
  auto alert = ui::AlertController::make(FDUtil::localizedStringWithKey("discard_feedback"),
                                         FDUtil::localizedStringWithKey("discard_feedback_message"));
  std::weak_ptr<FDTickerCreatorViewController> weak = self();
  alert->addAction(ui::AlertAction::make(FDUtil::localizedStringWithKey("keep_editing"), ui::AlertActionStyle::cancel));
  alert->addAction(ui::AlertAction::make(FDUtil::localizedStringWithKey("discard"), ui::AlertActionStyle::destructive,
                                         [weak](const ui::AlertActionPtr&) {
                                           if (auto screen = weak.lock()) screen->goBack();
                                         }));
  present(alert, true);
}

void FDTickerCreatorViewController::goBack() {
  if (auto navigation = navigationController()) navigation->pop(true);
}

// --- The message's placeholder ---

void FDTickerCreatorViewController::textViewDidBeginEditing(ui::TextView& content) {
  // The placeholder has to be emptied before typing starts, or the user's words would be added to
  // it. The colour changes from grey to black along with it.
  if (content.text() == placeholderString) {
    content.setTextColor(kLabel);
    content.setText("");
  } else if (!content.text().empty()) {
    content.setTextColor(kLabel);
  } else {
    content.setTextColor(kLightGray);
    content.setText(placeholderString);
  }
}

void FDTickerCreatorViewController::textViewDidChange(ui::TextView&) {
  updateSendButton();
}

void FDTickerCreatorViewController::textFieldDidBeginEditing(ui::TextField&) {
  refreshTextViewStatus();
}

// Brings text and colour back in line after focus has moved: an empty box gets the grey
// placeholder, and typed text is shown in black. Repeated calls change nothing more.
void FDTickerCreatorViewController::refreshTextViewStatus() {
  auto content = contentTextView.lock();
  if (!content) return;
  if (content->text() == placeholderString || content->text().empty()) {
    content->setTextColor(kLightGray);
    content->setText(placeholderString);
  } else {
    content->setTextColor(kLabel);
  }
}

void FDTickerCreatorViewController::viewDidTap() {
  view()->endEditing(true);
  refreshTextViewStatus();
}

void FDTickerCreatorViewController::updateSendButton() {
  auto content = contentTextView.lock();
  if (!sendButton || !content) return;
  // The placeholder is ruled out by itself, since it could be long enough to pass the length test.
  // Length is counted in UTF-16 units, so an emoji outside the basic plane counts as two.
  sendButton->setEnabled(!sending_ && content->text() != placeholderString &&
                         utf16Length(content->text()) >= minimumMessageLength);
}

// --- Sending ---

void FDTickerCreatorViewController::sendButtonDidTap() {
  // The translation and both requests finish later, so a second tap in between could otherwise
  // create a second ticket.
  if (sending_) return;
  auto field = subjectTextField.lock();
  auto content = contentTextView.lock();
  if (!field || !content) return;
  view()->endEditing(true);
  sending_ = true;
  sendButton->setEnabled(false);
  // A ticket left from an earlier try exists already and only its update failed, so it is not
  // created again.
  if (createdTicketId_) {
    ui::ProgressHUD::showHUDAddedTo(view(), true);
    updateTicket(*createdTicketId_);
    return;
  }
  translate(content->text(), field->text());
}

void FDTickerCreatorViewController::translate(const std::string& content, const std::string& subject) {
  // The subject goes at index 0 and the content at index 1, the order in which translations()
  // reads the answer.
  nlohmann::json texts = nlohmann::json::array({{{"text", subject}}, {{"text", content}}});
  // The indicator stays up across all the steps; updateTicket hides it on success and sendFailed
  // otherwise.
  ui::ProgressHUD::showHUDAddedTo(view(), true);
  std::weak_ptr<FDTickerCreatorViewController> weak = self();
  FDTranslator::translate(
      texts, [weak, content, subject](std::optional<nlohmann::json> result, std::optional<std::string> error) {
        // The translator's thread: only the texts are touched here.
        std::string englishSubject = subject;
        std::string englishContent = content;
        if (!error) {
          // A failed or malformed translation does not stop the feedback: the originals set above
          // stay in place.
          if (auto english = translations(result)) std::tie(englishSubject, englishContent) = *english;
        }
        std::string body = composeFeedbackContent(content, subject, englishContent, englishSubject);
        // The weak pointer is locked only on the main queue, so the translator's thread never
        // holds the last reference and never destroys the screen.
        dispatch::main().async([weak, body = std::move(body)] {
          if (auto screen = weak.lock()) screen->sendFeedback(body);
        });
      });
}

void FDTickerCreatorViewController::sendFeedback(const std::string& body) {
  FDTicketCreatEntity entity;
  entity.name = FDUtil::savedUserName();
  entity.subject = subjectTextField.lock() ? subjectTextField.lock()->text() : std::string();
  entity.description_ = FDUtil::appendCSSStyle(body);
  entity.email = FDUtil::savedUserEmail();
  entity.tags = tags;
  // Left unset for an empty path, which makes createTicket send JSON without an attachment.
  if (!logPath.empty()) entity.logPath = logPath;
  std::weak_ptr<FDTickerCreatorViewController> weak = self();
  FDNetworkHelper::createTicket(
      entity, [weak](std::optional<nlohmann::json> response, std::optional<std::string> error) {
        auto screen = weak.lock();
        if (!screen) return;
        // A successful answer without an id counts as failed here, since the update needs the id
        // for its URL.
        const bool created = !error && response && response->is_object() && response->contains("id");
        if (!created) {
          screen->sendFailed();
          return;
        }
        const auto& id = (*response)["id"];
        // For a number, dump gives the bare digits, 42 as "42"; a string is read directly because
        // dump would add quotes. The id is stored before the update starts, so that a failed
        // update can be retried.
        screen->createdTicketId_ = id.is_string() ? id.get<std::string>() : id.dump();
        screen->updateTicket(*screen->createdTicketId_);
      });
}

// ticketId may refer to createdTicketId_ itself, which the completion resets, so the completion
// must not use it.
void FDTickerCreatorViewController::updateTicket(const std::string& ticketId) {
  std::weak_ptr<FDTickerCreatorViewController> weak = self();
  FDNetworkHelper::updateTicket(ticketId, [weak](std::optional<nlohmann::json>, std::optional<std::string> error) {
    auto screen = weak.lock();
    if (!screen) return;
    if (error) {
      screen->sendFailed();
      return;
    }
    ui::ProgressHUD::hideHUDForView(screen->view(), true);
    // Both steps are done, so no later send may pick this ticket up again. sending_ is not cleared
    // here, as the form is about to close.
    screen->createdTicketId_.reset();
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set(FDUtil::userValidKey, true);
    defaults.synchronize();
    if (auto delegate = screen->delegate.lock()) delegate->onTicketCreated(true);
    if (auto navigation = screen->navigationController()) navigation->pop(true);
  });
}

void FDTickerCreatorViewController::sendFailed() {
  ui::ProgressHUD::hideHUDForView(view(), true);
  ui::Toast::show(view(), FDUtil::localizedStringWithKey("failed_to_send_feedback_please_try_again"));
  // Cleared first, because updateSendButton keeps the button off while it is set. createdTicketId_
  // is left alone, so the next tap can resume with the update.
  sending_ = false;
  updateSendButton();
}
