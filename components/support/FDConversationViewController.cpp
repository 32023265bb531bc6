/*
 * Shows a ticket as a chat: its description first, then the conversation entries, with the
 * requester's bubbles on the right, the others on the left and a reply box below. Loading is a
 * chain: the refresh handler asks for the ticket, its answer starts the request for the entries,
 * and that second answer ends the refresh and reloads the table. Texts are measured when they
 * arrive, so the table callbacks just read stored sizes. A sent reply comes back as an entry,
 * which is measured and appended the same way.
 */
#include "components/support/FDConversationViewController.h"

#include "components/support/FDNetworkHelper.h"
#include "components/support/FDUtil.h"
#include "components/support/KeloNibView.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollViewRefresh.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace {

using ui::LayoutAttribute;

constexpr graphics::Color kLabel{0, 0, 0, 1};
constexpr graphics::Color kUserBubble{0.80, 0.94, 0.94, 1};
constexpr graphics::Color kAgentBubble{0.94, 0.94, 0.95, 1};
constexpr double kProfileSide = 30;
// Above and below the text inside a bubble; the row's 40 points beyond the text leave room for it.
constexpr double kBubblePadding = 8;
// The strip below the table that the reply box and the send button share; the frames in makeScreen
// are all counted from it.
constexpr double kReplyBarHeight = 56;
// The generous side of a measuring label: its height while the height is sought, its width while
// the width is sought.
constexpr double kMeasureRoom = 1000;

// A bubble row: the profile image at one side and the bubble beside it, its size held by two
// constraints that the screen sets for each row.
template <typename Cell>
std::shared_ptr<Cell> makeBubbleRow(const char* identifier, bool userSide, const char* image,
                                    std::weak_ptr<ui::View> Cell::*container) {
  // The member pointer `container` is needed because the two cell types name their bubble outlet
  // differently, while the other outlets have the same names in both.
  auto cell = std::make_shared<Cell>(ui::TableViewCellStyle::defaultStyle, identifier);
  cell->setFrame({{0, 0}, {375, 80}});
  const ui::ViewPtr& content = cell->contentView();
  content->setFrame(cell->bounds());
  auto profile = std::make_shared<ui::ImageView>();
  profile->setContentMode(ui::ContentMode::scaleAspectFit);
  profile->setImage(FDUtil::imageWithName(image));
  auto bubble = ui::View::make();
  bubble->setBackgroundColor(userSide ? kUserBubble : kAgentBubble);
  bubble->setCornerRadius(8);
  auto label = ui::Label::make();
  label->setNumberOfLines(0);
  for (const ui::ViewPtr& view : {ui::ViewPtr(profile), bubble}) {
    // Constraints alone place these views. With the autoresizing translation left on, the frames
    // would add constraints of their own that conflict with the ones below.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(view);
  }
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  bubble->addSubview(label);
  // Both sizes start at 0 and get their real values in fill(), so a row shows no text until it has
  // been filled.
  auto width = ui::fix(bubble, LayoutAttribute::width, 0);
  // The measured text height holds the label; the bubble keeps a margin above and below it.
  auto height = ui::fix(label, LayoutAttribute::height, 0);
  // The sign follows the side, since offsets from a right edge are negative. In a row 375 wide,
  // the user's image spans 335 to 365 and the bubble ends at 325; on the other side the image
  // spans 10 to 40 and the bubble starts at 50.
  const double side = userSide ? -10 : 10;
  // The bubble has no height constraint of its own: the label's height plus the padding above and
  // below gives it. A text 60 high makes a bubble of 76, from 10 to 86 in the row. Nothing ties
  // the bubble to the row's bottom, so heightForRow must return enough room.
  ui::LayoutConstraint::activate({
      ui::fix(profile, LayoutAttribute::width, kProfileSide),
      ui::fix(profile, LayoutAttribute::height, kProfileSide),
      ui::pin(profile, content, LayoutAttribute::top, 10),
      ui::pin(profile, content, userSide ? LayoutAttribute::right : LayoutAttribute::left, side),
      ui::pin(bubble, content, LayoutAttribute::top, 10),
      ui::pin(bubble, userSide ? LayoutAttribute::right : LayoutAttribute::left, profile,
              userSide ? LayoutAttribute::left : LayoutAttribute::right, side),
      width,
      height,
      ui::pin(label, bubble, LayoutAttribute::left, 10),
      ui::pin(label, bubble, LayoutAttribute::right, -10),
      ui::pin(label, bubble, LayoutAttribute::top, kBubblePadding),
      ui::pin(label, bubble, LayoutAttribute::bottom, -kBubblePadding),
  });
  cell->conversationLabel = label;
  (*cell).*container = bubble;
  cell->labelContainerWidth = width;
  // Despite its name this constraint holds the label's height, not the bubble's, so it takes the
  // bare text height without padding. The width constraint above does belong to the bubble and
  // includes the label's side margins.
  cell->labelContainerHeight = height;
  cell->profileImageView = profile;
  // The constraints live on the views; the cell keeps them reachable through its weak outlets.
  return cell;
}

ui::ViewPtr makeScreen() {
  const graphics::Size size = ui::Screen::main().bounds().size;
  auto view = std::make_shared<KeloNibView>(graphics::Rect{{0, 0}, size});
  view->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  using Mask = ui::AutoresizingMask;
  // On a screen of 375 by 667 the table ends at 611, the reply box spans 10 to 309 across and 619
  // to 659 down, and the button spans 319 to 363 across and 617 to 661 down.
  auto table = ui::TableView::make({{0, 0}, {size.width, size.height - kReplyBarHeight}});
  table->setAutoresizingMask(Mask::flexibleWidth | Mask::flexibleHeight);
  view->addSubview(table);
  auto reply = ui::TextView::make({{10, size.height - kReplyBarHeight + 8}, {size.width - 76, kReplyBarHeight - 16}});
  reply->setFont(graphics::Font::system(15));
  // The flexible top margin keeps the box at the bottom edge when the view's height changes, while
  // the table above takes up the difference.
  reply->setAutoresizingMask(Mask::flexibleWidth | Mask::flexibleTopMargin);
  view->addSubview(reply);
  auto send = ui::Button::make(ui::ButtonType::custom,
                               {{size.width - 56, size.height - kReplyBarHeight + 6}, {44, kReplyBarHeight - 12}});
  send->setAutoresizingMask(Mask::flexibleLeftMargin | Mask::flexibleTopMargin);
  view->addSubview(send);
  // loadView looks the views up by these exact keys, so a key has to be changed in both places.
  view->outlets["tableView"] = table;
  view->outlets["converTextField"] = reply;
  view->outlets["sendButton"] = send;
  return view;
}

// Sets everything that differs between rows of one cell type: text, height and width. A reused
// cell therefore keeps nothing of its former row. The colour is laid over the whole text and
// replaces any colour from the HTML; it does not alter the measured size.
template <typename Cell>
void fill(Cell& cell, const std::string& html, double width, double height) {
  ui::AttributedString text = FDConversationViewController::attributedText(html);
  text.modifyAttributes(0, text.string().size(),
                        [](ui::TextAttributes& attributes) { attributes.foregroundColor = kLabel; });
  if (auto label = cell.conversationLabel.lock()) label->setAttributedText(std::move(text));
  if (auto constraint = cell.labelContainerHeight.lock()) constraint->setConstant(height);
  if (auto constraint = cell.labelContainerWidth.lock()) constraint->setConstant(width);
}

}  // namespace

std::shared_ptr<FDConversationFromKeloTableViewCell> FDConversationFromKeloTableViewCell::fromNib() {
  // The cast gives null when the loaded view is of another type, so the result has to be checked.
  return std::dynamic_pointer_cast<FDConversationFromKeloTableViewCell>(loadKeloNib(nibName, [] {
    return makeBubbleRow<FDConversationFromKeloTableViewCell>(reuseIdentifier, false, "kelo",
                                                              &FDConversationFromKeloTableViewCell::labelContainer);
  }));
}

std::shared_ptr<FDConversationFromUserTableViewCell> FDConversationFromUserTableViewCell::fromNib() {
  return std::dynamic_pointer_cast<FDConversationFromUserTableViewCell>(loadKeloNib(nibName, [] {
    return makeBubbleRow<FDConversationFromUserTableViewCell>(reuseIdentifier, true, "customer",
                                                              &FDConversationFromUserTableViewCell::labelContainerView);
  }));
}

std::shared_ptr<FDConversationViewController> FDConversationViewController::fromNib() {
  return std::make_shared<FDConversationViewController>();
}

void FDConversationViewController::loadView() {
  // When no view comes back, the base class supplies one and the three outlets stay empty. That is
  // why the later code locks each outlet and tests it before use.
  auto view = loadKeloNib(nibName, makeScreen);
  if (!view) {
    ui::ViewController::loadView();
    return;
  }
  if (auto nib = std::dynamic_pointer_cast<KeloNibView>(view)) {
    tableView = nib->outlet<ui::TableView>("tableView");
    converTextField = nib->outlet<ui::TextView>("converTextField");
    sendButton = nib->outlet<ui::Button>("sendButton");
  }
  setView(std::move(view));
}

void FDConversationViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setupView();
  // This has to follow setupView, which gives the table its refresh handler and sets the text
  // width that measuring needs.
  if (auto table = tableView.lock()) ui::headerBeginRefreshing(*table);
}

void FDConversationViewController::setupView() {
  std::weak_ptr<FDConversationViewController> weak = self();
  if (auto table = tableView.lock()) {
    table->setTableFooterView(ui::View::make());
    table->registerCell(FDConversationFromKeloTableViewCell::reuseIdentifier,
                        [] { return FDConversationFromKeloTableViewCell::fromNib(); });
    table->registerCell(FDConversationFromUserTableViewCell::reuseIdentifier,
                        [] { return FDConversationFromUserTableViewCell::fromNib(); });
    table->setSeparatorStyle(ui::TableViewSeparatorStyle::none);
    table->setAllowsSelection(false);
    table->setDataSource(self());
    table->setDelegate(self());
    // The handler lives as long as the table, which belongs to this screen's view, so a strong
    // reference to the screen would keep both alive in a cycle.
    FDUtil::configMJTableview(*table, [weak] {
      if (auto screen = weak.lock()) screen->setupData();
    });
  }
  // The widest a text line may be, cut to whole points. Every measurement reads it, so it must be
  // set before the first answer arrives.
  textMaxWidth = static_cast<int64_t>(ui::Screen::main().bounds().size.width - sideRoom);
  if (auto reply = converTextField.lock()) {
    reply->setBackgroundColor(graphics::Color{0, 0, 0, 0});
    reply->setBorderColor(graphics::Color{1.0 / 3, 1.0 / 3, 1.0 / 3, 1});
    reply->setBorderWidth(1.0);
    reply->setClipsToBounds(true);
  }
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(this, [weak](ui::GestureRecognizer&) {
    if (auto screen = weak.lock()) screen->onTapView();
  });
  // The tap that closes the keyboard must not swallow the touch, which still goes on to the view
  // under the finger.
  tap->setCancelsTouchesInView(false);
  view()->addGestureRecognizer(tap);
  if (auto send = sendButton.lock()) {
    send->setImage(FDUtil::imageWithName("send"), ui::ControlState::normal);
    send->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
      if (auto screen = weak.lock()) screen->onSend();
    });
  }
}

void FDConversationViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  ui::StatusBar::shared().setStyle(ui::StatusBarStyle::defaultStyle);
}

// Sets light content whatever the style was before this screen appeared; the earlier style is not
// saved.
void FDConversationViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  ui::StatusBar::shared().setStyle(ui::StatusBarStyle::lightContent);
}

void FDConversationViewController::onTapView() {
  view()->endEditing(true);
}

// --- Loading ---

void FDConversationViewController::setupData() {
  std::weak_ptr<FDConversationViewController> weak = self();
  FDNetworkHelper::viewTicket(
      ticketID, [weak](std::optional<nlohmann::json> response, std::optional<std::string> error) {
        auto screen = weak.lock();
        if (!screen) return;
        // A failed ticket request ends the refresh here, because the second request, which would
        // otherwise end it, is never started. The rows already shown stay as they are.
        if (error || !response || !response->is_object()) {
          if (auto table = screen->tableView.lock()) ui::headerEndRefreshing(*table);
          return;
        }
        auto description = response->find("description");
        if (description != response->end() && description->is_string()) {
          screen->ticketDetail = description->get<std::string>();
          // The height comes first because the width is measured at that height, cut to whole
          // points: 53.7 becomes 53.
          screen->questionHeight = screen->clacTextHeight4Attribute(*screen->ticketDetail);
          screen->questionWidth =
              screen->clacTextWidth4Attribute(*screen->ticketDetail, static_cast<int64_t>(screen->questionHeight));
        } else {
          // Without a description the first row goes to the first entry, so an old text must not
          // linger after a refresh.
          screen->ticketDetail.reset();
        }
        auto requester = response->find("requester_id");
        // The requester has to be known before the entries are shown, since cellForRow compares
        // each author with it to choose the side. onSend also passes it along with a new note.
        screen->requesterId =
            requester != response->end() && requester->is_number_integer() ? requester->get<int64_t>() : 0;
        screen->loadConversations();
      });
}

void FDConversationViewController::loadConversations() {
  std::weak_ptr<FDConversationViewController> weak = self();
  FDNetworkHelper::viewConverSations(ticketID,
                                     [weak](std::optional<nlohmann::json> response, std::optional<std::string> error) {
                                       auto screen = weak.lock();
                                       if (!screen) return;
                                       auto table = screen->tableView.lock();
                                       // Ended before the error check, so that a failed request
                                       // does not leave the header refreshing.
                                       if (table) ui::headerEndRefreshing(*table);
                                       if (error) return;
                                       if (response && response->is_array()) {
                                         // The new list replaces the old one, so refreshing again
                                         // does not double the entries, and an empty array leaves
                                         // none. An answer that is not an array keeps the old
                                         // entries, yet the table still reloads to show the
                                         // description.
                                         screen->conversationList.clear();
                                         for (const auto& element : *response) {
                                           auto conversation = FDConversation::fromJson(element);
                                           if (!conversation) continue;
                                           screen->measure(*conversation);
                                           screen->conversationList.push_back(std::move(*conversation));
                                         }
                                       }
                                       if (table) table->reloadData();
                                     });
}

// Must run on each entry before it joins the list, as the table takes row and bubble sizes from
// these two fields. An entry without a body is measured as empty text.
void FDConversationViewController::measure(FDConversation& conversation) const {
  const std::string body = conversation.body.value_or("");
  const double height = clacTextHeight4Attribute(body);
  conversation.fd_text_display_height = height;
  conversation.fd_text_display_width = clacTextWidth4Attribute(body, static_cast<int64_t>(height));
}

// Measuring and display both convert the HTML here, so the size that was measured belongs to the
// text that is shown.
ui::AttributedString FDConversationViewController::attributedText(const std::string& html) {
  return ui::AttributedString::fromHtml(html);
}

// Lets the text wrap at the widest allowed line and returns the height it then needs. The cap in
// clacTextWidth4Attribute rests on the same line width, so the two have to change together.
double FDConversationViewController::clacTextHeight4Attribute(const std::string& html) const {
  auto label = ui::Label::make({{0, 0}, {static_cast<double>(textMaxWidth), kMeasureRoom}});
  label->setNumberOfLines(0);
  label->setAttributedText(attributedText(html));
  label->sizeToFit();
  return label->frame().size.height;
}

double FDConversationViewController::clacTextWidth4Attribute(const std::string& html, int64_t height) const {
  auto label = ui::Label::make({{0, 0}, {kMeasureRoom, static_cast<double>(height)}});
  label->setNumberOfLines(0);
  label->setAttributedText(attributedText(html));
  label->sizeToFit();
  // The added 20 covers the label's margins of 10 on each side of the bubble. With a textMaxWidth
  // of 250, a text 120 wide gives a bubble of 140, and one 400 wide is capped at 270, which leaves
  // the label the 250 its height was measured for.
  return std::min(label->frame().size.width + 20, static_cast<double>(textMaxWidth) + 20);
}

// --- Sending ---

void FDConversationViewController::onSend() {
  auto reply = converTextField.lock();
  if (!reply) return;
  view()->endEditing(true);
  ui::ProgressHUD::showHUDAddedTo(view(), true);
  std::weak_ptr<FDConversationViewController> weak = self();
  FDNetworkHelper::createNote(ticketID, FDUtil::appendCSSStyle(reply->text()), requesterId,
                              [weak](std::optional<nlohmann::json> response, std::optional<std::string> error) {
                                auto screen = weak.lock();
                                if (!screen) return;
                                ui::ProgressHUD::hideHUDForView(screen->view(), true);
                                // On failure the typed text stays in the box, so the user can send
                                // it again.
                                if (error) return;
                                if (auto box = screen->converTextField.lock()) box->setText("");
                                // A missing answer becomes a JSON null, which fromJson turns down.
                                // The box is already empty by then, but no row is added until the
                                // list is next loaded.
                                auto conversation = FDConversation::fromJson(response.value_or(nlohmann::json()));
                                if (!conversation) return;
                                screen->measure(*conversation);
                                screen->conversationList.push_back(std::move(*conversation));
                                if (auto table = screen->tableView.lock()) table->reloadData();
                              });
}

// --- Table ---

const FDConversation* FDConversationViewController::entryForRow(int row) const {
  // The description, when the ticket has one, takes the first row; the entries follow it.
  const int entry = ticketDetail ? row - 1 : row;
  // With a description and three entries, row 0 gives -1 and so null, while row 3 gives entry 2.
  // Callers read null as the description's row. The pointer refers into the list and is valid only
  // until the list changes.
  if (entry < 0 || entry >= static_cast<int>(conversationList.size())) return nullptr;
  return &conversationList[static_cast<std::size_t>(entry)];
}

int FDConversationViewController::numberOfRows(ui::TableView&, int) {
  // The extra row must match the shift in entryForRow, or the last entry would be lost or a row
  // would have no entry.
  return static_cast<int>(conversationList.size()) + (ticketDetail ? 1 : 0);
}

double FDConversationViewController::heightForRow(ui::TableView&, const ui::IndexPath& indexPath) {
  if (const FDConversation* entry = entryForRow(indexPath.row)) {
    return static_cast<float>(entry->fd_text_display_height) + static_cast<float>(rowPadding);
  }
  return questionHeight + rowPadding;
}

ui::TableViewCellPtr FDConversationViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  const FDConversation* entry = entryForRow(indexPath.row);
  // The description counts as the requester's own words. An entry with no author goes to the other
  // side, as does one from anybody but the requester.
  const bool fromUser = !entry || (entry->user_id && *entry->user_id == requesterId);
  const std::string html = entry ? entry->body.value_or("") : ticketDetail.value_or("");
  const double width = entry ? static_cast<float>(entry->fd_text_display_width) : questionWidth;
  const double height = entry ? static_cast<float>(entry->fd_text_display_height) : questionHeight;
  if (fromUser) {
    auto cell = std::dynamic_pointer_cast<FDConversationFromUserTableViewCell>(
        table.dequeueReusableCell(FDConversationFromUserTableViewCell::reuseIdentifier, indexPath));
    // A cell of an unexpected type is replaced by a plain, empty one, so the table still gets a
    // cell for the row.
    if (!cell) return ui::TableViewCell::make();
    fill(*cell, html, width, height);
    return cell;
  }
  // Each side has its own reuse identifier because image, colour and layout are fixed when a cell
  // is built and fill() does not change them.
  auto cell = std::dynamic_pointer_cast<FDConversationFromKeloTableViewCell>(
      table.dequeueReusableCell(FDConversationFromKeloTableViewCell::reuseIdentifier, indexPath));
  if (!cell) return ui::TableViewCell::make();
  fill(*cell, html, width, height);
  return cell;
}
