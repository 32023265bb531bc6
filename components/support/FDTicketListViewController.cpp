/*
 * Shows the saved user's tickets in a table and leads from there to the composer, the user-info
 * screen and a ticket's conversation. Loading the view fills the weak outlets, then the bar
 * buttons and the refresh header are wired and the first load or the request for user details
 * starts. Loads go through the refresh header, whose callback asks the helpdesk and replaces the
 * ticket list that the table methods read. A created ticket just raises a flag, which the next
 * appearance of the screen turns into a reload.
 */
#include "components/support/FDTicketListViewController.h"

#include "components/support/FDConversationViewController.h"
#include "components/support/FDNetworkHelper.h"
#include "components/support/FDTicketTableViewCell.h"
#include "components/support/FDUserInfoViewController.h"
#include "components/support/FDUtil.h"
#include "components/support/KeloNibView.h"
#include "components/support/KeloResources.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollViewRefresh.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/Toast.h"

namespace {

constexpr const char* kCell = "Cell";
constexpr graphics::Color kSecondaryText{0.45, 0.45, 0.48, 1};

// Builds the screen's view in code: a table filling it and, added later and so above it, a centred
// message label with a 20-point margin on either side. The label starts hidden. The outlet names
// must match those loadView asks for, or the controller's pointers stay empty.
ui::ViewPtr makeScreen() {
  auto view = std::make_shared<KeloNibView>(graphics::Rect{{0, 0}, ui::Screen::main().bounds().size});
  view->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  auto table = ui::TableView::make(view->bounds());
  table->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  view->addSubview(table);
  auto label = ui::Label::make({{20, 0}, {view->bounds().size.width - 40, view->bounds().size.height}});
  label->setTextAlignment(ui::TextAlignment::center);
  label->setNumberOfLines(0);
  label->setFont(graphics::Font::system(16));
  label->setTextColor(kSecondaryText);
  label->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  label->setHidden(true);
  view->addSubview(label);
  view->outlets["tableView"] = table;
  view->outlets["noContentLabel"] = label;
  return view;
}

// Builds a row laid out for a width of 375 and the row height of 60. The 28-point image has 16
// points above and below it (16 + 28 + 16 = 60); the texts start at 56, which is 12 past the
// image's right edge at 44, and are 303 wide, leaving 16 on the right. The title ends at 32 and
// the status starts at 33. The flexible widths let both texts follow a wider or narrower table.
ui::ViewPtr makeCell() {
  auto cell = std::make_shared<FDTicketTableViewCell>(ui::TableViewCellStyle::defaultStyle, kCell);
  cell->setFrame({{0, 0}, {375, FDTicketListViewController::rowHeight}});
  auto& content = *cell->contentView();
  content.setFrame(cell->bounds());
  auto image = std::make_shared<ui::ImageView>(graphics::Rect{{16, 16}, {28, 28}});
  image->setContentMode(ui::ContentMode::scaleAspectFit);
  content.addSubview(image);
  auto title = ui::Label::make({{56, 10}, {303, 22}});
  title->setFont(graphics::Font::system(16));
  title->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth);
  content.addSubview(title);
  auto status = ui::Label::make({{56, 33}, {303, 18}});
  status->setFont(graphics::Font::system(13));
  status->setTextColor(kSecondaryText);
  status->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth);
  content.addSubview(status);
  // The cell's outlets are weak; the content view, which received these views above, keeps them
  // alive.
  cell->statusImageView = image;
  cell->fdTitleLabel = title;
  cell->fdDesLabel = status;
  return cell;
}

}  // namespace

// Gives null when the loaded view is of another class; cellForRow copes with a missing cell.
std::shared_ptr<FDTicketTableViewCell> FDTicketTableViewCell::fromNib() {
  return std::dynamic_pointer_cast<FDTicketTableViewCell>(loadKeloNib(nibName, makeCell));
}

// The controller must be owned by a shared_ptr, since self() relies on shared_from_this. The
// interface is not loaded here but in loadView.
std::shared_ptr<FDTicketListViewController> FDTicketListViewController::fromNib() {
  return std::make_shared<FDTicketListViewController>();
}

void FDTicketListViewController::loadView() {
  auto view = loadKeloNib(nibName, makeScreen);
  // Without an interface the screen falls back to the base class's view. The outlets then stay
  // empty, which is why each use of them locks and tests first.
  if (!view) {
    ui::ViewController::loadView();
    return;
  }
  if (auto nib = std::dynamic_pointer_cast<KeloNibView>(view)) {
    tableView = nib->outlet<ui::TableView>("tableView");
    noContentLabel = nib->outlet<ui::Label>("noContentLabel");
  }
  setView(std::move(view));
}

void FDTicketListViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The buttons and the refresh header belong to this screen, so their callbacks hold it weakly; a
  // strong pointer would form a cycle and keep the screen alive after it is closed.
  std::weak_ptr<FDTicketListViewController> weak = self();
  // Looked up in the table alone: a missing title stays empty rather than showing its key.
  auto title = keloString("feedback", FDUtil::stringTable);
  navigationItem()->setTitle(title == "feedback" ? std::string() : title);
  navigationItem()->setLeftBarButtonItem(
      ui::BarButtonItem::withImage(FDUtil::imageWithName("back").value_or(graphics::Image()),
                                   ui::BarButtonItemStyle::plain, [weak](const ui::BarButtonItemPtr&) {
                                     if (auto screen = weak.lock()) screen->onBack();
                                   }));
  navigationItem()->setRightBarButtonItem(
      ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::add, [weak](const ui::BarButtonItemPtr&) {
        if (auto screen = weak.lock()) screen->onNew();
      }));
  navigationItem()->setBackBarButtonItem(ui::BarButtonItem::withTitle(" ", ui::BarButtonItemStyle::done));
  if (auto table = tableView.lock()) {
    // Registered under the same identifier that cellForRow dequeues with; the two must stay equal.
    table->registerCell(kCell, [] { return FDTicketTableViewCell::fromNib(); });
    table->setTableFooterView(ui::View::make());
    table->setDataSource(self());
    table->setDelegate(self());
    // Has to come before checkUserInfo below, which may start a refresh through this header at
    // once.
    FDUtil::configMJTableview(*table, [weak] {
      if (auto screen = weak.lock()) screen->setupData();
    });
  }
  if (auto label = noContentLabel.lock()) label->setText(FDUtil::localizedStringWithKey("no_content"));
  checkUserInfo();
  // The first load is already under way or waits for the user's details, so the first appearance
  // must not start another.
  needReload_ = false;
}

void FDTicketListViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // The toolkit does not move content out from under a translucent bar: the framework's stack gets
  // an opaque one, so that its first rows are not hidden.
  if (auto navigation = navigationController()) navigation->navigationBar()->setTranslucent(false);
  ui::StatusBar::shared().setStyle(ui::StatusBarStyle::defaultStyle);
  // Without a valid saved user there is nothing to list, so the message takes the table's place.
  if (!FDUtil::savedUserValid()) {
    if (auto table = tableView.lock()) table->setHidden(true);
    if (auto label = noContentLabel.lock()) label->setHidden(false);
  }
}

void FDTicketListViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  // Reloads when the composer reported a new ticket. The table is shown again first, because an
  // empty list had hidden it together with its refresh header. The flag is cleared before the
  // refresh, so one report causes one reload.
  if (!needReload_) return;
  if (auto table = tableView.lock()) table->setHidden(false);
  if (auto label = noContentLabel.lock()) label->setHidden(true);
  needReload_ = false;
  beginRefreshing();
}

void FDTicketListViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // The status bar style is shared by the whole app. This also runs when a screen is pushed over
  // the list; viewWillAppear sets the default style again on return.
  ui::StatusBar::shared().setStyle(ui::StatusBarStyle::lightContent);
}

// With a saved name the list loads at once; otherwise the user-info screen follows after
// userInfoDelay, 0.3 seconds. The delayed call holds the screen weakly, so closing the list in the
// meantime cancels the push.
void FDTicketListViewController::checkUserInfo() {
  if (!FDUtil::savedUserName().empty()) {
    beginRefreshing();
    return;
  }
  std::weak_ptr<FDTicketListViewController> weak = self();
  dispatch::main().after(userInfoDelay, [weak] {
    if (auto screen = weak.lock()) screen->pushUserInfo();
  });
}

void FDTicketListViewController::pushUserInfo() {
  if (auto navigation = navigationController()) navigation->push(FDUserInfoViewController::fromNib(), true);
}

void FDTicketListViewController::onBack() {
  // Inside a navigation controller the whole stack is dismissed, not just this screen.
  if (auto navigation = navigationController()) {
    navigation->dismiss(true);
  } else {
    dismiss(true);
  }
}

void FDTicketListViewController::onNew() {
  auto navigation = navigationController();
  if (!navigation) return;
  // A ticket needs a sender, so without a saved name this tap leads to the user-info screen
  // instead of the composer.
  if (FDUtil::savedUserName().empty()) {
    navigation->push(FDUserInfoViewController::fromNib(), true);
    return;
  }
  auto composer = FDTickerCreatorViewController::fromNib();
  // Set before the push, so that the composer has its log path, tags and delegate when it appears.
  composer->logPath = logPath;
  composer->tags = tags;
  composer->delegate = std::static_pointer_cast<FDTickerCreatorViewControllerDelegate>(self());
  navigation->push(composer, true);
}

void FDTicketListViewController::onTicketCreated(bool created) {
  // No reload yet: the composer still covers the list when it reports. viewDidAppear acts on the
  // flag once the user is back.
  needReload_ = created;
}

void FDTicketListViewController::setupData() {
  // Ends the refresh even though nothing is requested; otherwise the header would go on showing
  // activity.
  if (FDUtil::savedUserName().empty() || !FDUtil::savedUserValid()) {
    endRefreshing();
    updateUI();
    return;
  }
  std::weak_ptr<FDTicketListViewController> weak = self();
  nlohmann::json parameters = {{"email", FDUtil::savedUserEmail()}, {"updated_since", updatedSince}};
  FDNetworkHelper::listAllTickets(
      parameters, [weak](std::optional<nlohmann::json> response, std::optional<std::string> error) {
        auto screen = weak.lock();
        if (!screen) return;
        // Done before the answer is judged, so that success and failure both stop the header.
        screen->endRefreshing();
        // An answer that is not an array, such as an object carrying a message, counts as a
        // failure even without an error. In that case the tickets from the last good load stay in
        // the list.
        if (!error && response && response->is_array()) {
          screen->ticketList_.clear();
          for (const auto& element : *response) {
            // Elements that are not objects are dropped, so the list can be shorter than the
            // answer.
            if (auto ticket = FDTicket::fromJson(element)) screen->ticketList_.push_back(std::move(*ticket));
          }
          if (auto table = screen->tableView.lock()) table->reloadData();
          screen->updateUI();
          return;
        }
        ui::Toast::show(screen->view(), FDUtil::localizedStringWithKey("failed_to_load_feedback"));
      });
}

// Table and message exclude each other: an empty list shows the message, one ticket or more shows
// the table.
void FDTicketListViewController::updateUI() {
  if (auto table = tableView.lock()) table->setHidden(ticketList_.empty());
  if (auto label = noContentLabel.lock()) label->setHidden(!ticketList_.empty());
}

void FDTicketListViewController::beginRefreshing() {
  if (auto table = tableView.lock()) ui::headerBeginRefreshing(*table);
}

void FDTicketListViewController::endRefreshing() {
  if (auto table = tableView.lock()) ui::headerEndRefreshing(*table);
}

// --- Table ---

const char* FDTicketListViewController::statusKey(std::optional<int64_t> status) {
  // An absent status counts as 0 and so falls to the default, as does an unlisted number such as
  // 5: both give "closed".
  switch (status.value_or(0)) {
    case 2:
      return "open";
    case 3:
      return "pending";
    case 4:
      return "resolved";
    default:
      return "closed";
  }
}

int FDTicketListViewController::numberOfRows(ui::TableView&, int) {
  return static_cast<int>(ticketList_.size());
}

std::optional<std::string> FDTicketListViewController::titleForHeader(ui::TableView&, int) {
  return FDUtil::localizedStringWithKey("feedback_list");
}

double FDTicketListViewController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return rowHeight;
}

ui::TableViewCellPtr FDTicketListViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto cell = std::dynamic_pointer_cast<FDTicketTableViewCell>(table.dequeueReusableCell(kCell, indexPath));
  // Covers a dequeue that gave nothing or a cell of another class: the table still gets a plain
  // cell.
  if (!cell) return ui::TableViewCell::make();
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::none);
  const auto row = static_cast<std::size_t>(indexPath.row);
  // The cast turns a negative row into a huge number, so this single test catches both ends of the
  // range.
  if (row >= ticketList_.size()) return cell;
  const FDTicket& ticket = ticketList_[row];
  const std::string subject = ticket.subject.value_or("");
  // One key picks both the text and the image: status 3 gives "pending", which is looked up as a
  // localized string and as an image name.
  const char* key = statusKey(ticket.status);
  if (auto title = cell->fdTitleLabel.lock()) title->setText(subject.empty() ? " " : subject);
  if (auto status = cell->fdDesLabel.lock()) status->setText(FDUtil::localizedStringWithKey(key));
  if (auto image = cell->statusImageView.lock()) image->setImage(FDUtil::imageWithName(key));
  return cell;
}

void FDTicketListViewController::didSelectRow(ui::TableView&, const ui::IndexPath& indexPath) {
  const auto row = static_cast<std::size_t>(indexPath.row);
  auto navigation = navigationController();
  if (row >= ticketList_.size() || !navigation) return;
  const FDTicket& ticket = ticketList_[row];
  auto conversation = FDConversationViewController::fromNib();
  // A ticket without an id or subject still opens; the conversation then receives empty strings.
  conversation->ticketID = ticket.id.value_or("");
  conversation->setTitle(ticket.subject.value_or(""));
  navigation->push(conversation, true);
}
