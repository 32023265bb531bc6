#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"

// Told by the composer about a ticket it created. Held weakly; called on the main queue.
class FDTickerCreatorViewControllerDelegate {
 public:
  virtual ~FDTickerCreatorViewControllerDelegate() = default;
  virtual void onTicketCreated(bool created) = 0;
};

// The screen on which the user writes a new ticket: a subject and a message of at least 20
// characters. Sending translates both into English, sends the ticket with the texts as typed and
// their translation (as HTML, the user's text escaped) and the log file attached, then tells the
// delegate and goes back. One send at a time: the send button stays disabled from the tap until
// the send has failed, so that a second tap cannot make a second ticket; after a failed update of
// a created ticket, sending again only repeats the update.
// Made from the framework's interface file "FDTickerCreatorViewController".
//
// The subject takes the keyboard when the screen opens. Going back (the bar's back arrow, or
// Escape, which taps it) with a subject or message typed first asks whether to discard them; the
// question's cancel button, which Escape taps, keeps the screen and the texts.
//
// Main thread only. The translator's completion arrives on its own thread; the body is composed
// there and everything after that runs on the main queue.
class FDTickerCreatorViewController : public ui::ViewController,
                                      public ui::TextViewDelegate,
                                      public ui::TextFieldDelegate {
 public:
  static constexpr const char* nibName = "FDTickerCreatorViewController";
  // The shortest message that can be sent, in UTF-16 units.
  static constexpr std::size_t minimumMessageLength = 20;

  static std::shared_ptr<FDTickerCreatorViewController> fromNib();

  std::string logPath;
  std::vector<std::string> tags;
  std::weak_ptr<FDTickerCreatorViewControllerDelegate> delegate;

  std::weak_ptr<ui::TextView> contentTextView;
  std::weak_ptr<ui::TextField> subjectTextField;
  std::string placeholderString;
  ui::BarButtonItemPtr sendButton;

  void sendButtonDidTap();
  void viewDidTap();
  void refreshTextViewStatus();
  bool isSending() const { return sending_; }
  // Whether the user has typed anything that going back would lose.
  bool hasTypedText();
  // The back arrow's action: back at once with nothing typed, else after the user confirms.
  void backButtonDidTap();

  // The ticket body: the texts as typed, a rule of 94 hyphens, and their translation.
  static std::string composeFeedbackContent(const std::string& content, const std::string& subject,
                                            const std::string& translatedContent, const std::string& translatedSubject);

  void textViewDidBeginEditing(ui::TextView& view) override;
  void textViewDidChange(ui::TextView& view) override;
  void textFieldDidBeginEditing(ui::TextField& field) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  std::shared_ptr<FDTickerCreatorViewController> self() {
    return std::static_pointer_cast<FDTickerCreatorViewController>(shared_from_this());
  }
  void translate(const std::string& content, const std::string& subject);
  void sendFeedback(const std::string& body);
  void updateTicket(const std::string& ticketId);
  void sendFailed();
  void updateSendButton();
  void goBack();

  bool sending_ = false;
  // A ticket created by a send whose follow-up update failed: the next send only repeats the
  // update, so that trying again never makes a second ticket.
  std::optional<std::string> createdTicketId_;
};
