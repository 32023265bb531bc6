#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/support/FDConversation.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"

// The bubble rows of a ticket's conversation. The bubble's size comes from the screen's measuring
// through the two constraint outlets. Main thread only.
class FDConversationFromKeloTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* nibName = "FDConversationFromKeloTableViewCell";
  static constexpr const char* reuseIdentifier = "KeloCell";

  using ui::TableViewCell::TableViewCell;
  static std::shared_ptr<FDConversationFromKeloTableViewCell> fromNib();

  std::weak_ptr<ui::Label> conversationLabel;
  std::weak_ptr<ui::View> labelContainer;
  std::weak_ptr<ui::LayoutConstraint> labelContainerWidth;
  std::weak_ptr<ui::LayoutConstraint> labelContainerHeight;
  std::weak_ptr<ui::ImageView> profileImageView;
};

// The user's own entries, on the other side.
class FDConversationFromUserTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* nibName = "FDConversationFromUserTableViewCell";
  static constexpr const char* reuseIdentifier = "UserCell";

  using ui::TableViewCell::TableViewCell;
  static std::shared_ptr<FDConversationFromUserTableViewCell> fromNib();

  std::weak_ptr<ui::Label> conversationLabel;
  std::weak_ptr<ui::View> labelContainerView;
  std::weak_ptr<ui::LayoutConstraint> labelContainerWidth;
  std::weak_ptr<ui::LayoutConstraint> labelContainerHeight;
  std::weak_ptr<ui::ImageView> profileImageView;
};

// One ticket as a chat thread: the description first (when the ticket has one), then every
// conversation entry in the helpdesk's order, the requester's own on the user's side and the
// agents' on the other; below, a reply box that posts a public note as the requester. The
// helpdesk's HTML is turned into styled text here, without fetching anything it names.
// Made from the framework's interface file "FDConversationViewController"; the list sets
// `ticketID` and the title before pushing it.
//
// Main thread only; the helpdesk client's completions arrive there.
class FDConversationViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate {
 public:
  static constexpr const char* nibName = "FDConversationViewController";
  // Room around a bubble's text, and beside the bubble for the profile images.
  static constexpr double rowPadding = 40;
  static constexpr double sideRoom = 90;

  static std::shared_ptr<FDConversationViewController> fromNib();

  std::optional<std::string> ticketDetail;
  std::vector<FDConversation> conversationList;
  int64_t textMaxWidth = 0;
  int64_t requesterId = 0;
  double questionWidth = 0;
  double questionHeight = 0;
  std::string ticketID;

  std::weak_ptr<ui::TableView> tableView;
  std::weak_ptr<ui::TextView> converTextField;
  std::weak_ptr<ui::Button> sendButton;

  void onSend();
  void onTapView();
  // Reloads the ticket and its conversation (the pull-to-refresh's callback).
  void setupData();

  // The HTML as styled text, nothing fetched.
  static ui::AttributedString attributedText(const std::string& html);
  double clacTextHeight4Attribute(const std::string& html) const;
  double clacTextWidth4Attribute(const std::string& html, int64_t height) const;

  // --- Table ---
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  std::shared_ptr<FDConversationViewController> self() {
    return std::static_pointer_cast<FDConversationViewController>(shared_from_this());
  }
  void setupView();
  void loadConversations();
  void measure(FDConversation& conversation) const;
  // The entry a row shows; none for the description's row.
  const FDConversation* entryForRow(int row) const;
};
