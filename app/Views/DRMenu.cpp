/*
 * Builds the drawer's view tree in code, registers it as a nib and gives the finished drawer its
 * behaviour. makeDRMenu stacks the rows, connects them to the drawer's weak outlets and then calls
 * awakeFromNib, which reads those outlets to attach actions, texts, colours and icons. A row tap
 * goes through addRowAction to the owner behind menuDelegate. The owner measures and trims the
 * drawer with menuWidth and hideRows and drives the animation steps; the drawer itself never
 * changes its `opened` flag here.
 */
#include "app/Views/DRMenu.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/Views/ViewHelpers.h"
#include "app/model/Util.h"
#include "components/KeloAccount/KeloClient.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/NibRegistry.h"

namespace {

using ui::LayoutAttribute;

constexpr double kPanelWidth = 200;
constexpr int kRowCount = 6;
constexpr double kIconSide = 20;
constexpr double kIconLeft = 12;
constexpr double kLabelGap = 8;
constexpr double kLabelRight = 10;  // with the icon and its gap: the 50 points menuWidth adds

// The panel's height for `rows` rows of 44 points, one point apart.
constexpr double panelHeight(int rows) {
  // There is one gap fewer than there are rows: six rows give 45 * 6 - 1 = 269 points, five give
  // 224.
  return (DRMenu::rowHeight + 1) * rows - 1;
}

// Holds a row's parts strongly while the panel is built. Afterwards the view tree owns them and
// the drawer's outlets only refer to them.
struct Row {
  ui::ViewPtr view;
  std::shared_ptr<ui::ImageView> icon;
  std::shared_ptr<ui::Label> label;
};

// Pins everything but the row's top edge, which the caller must add to place the row in the stack.
// The label's right edge is only a limit, so a short text keeps its natural width.
Row addRow(ui::View& panel) {
  Row row{ui::View::make(), std::make_shared<ui::ImageView>(), ui::Label::make()};
  row.view->setTranslatesAutoresizingMaskIntoConstraints(false);
  row.icon->setTranslatesAutoresizingMaskIntoConstraints(false);
  row.icon->setContentMode(ui::ContentMode::scaleAspectFit);
  row.label->setTranslatesAutoresizingMaskIntoConstraints(false);
  row.label->setFont(graphics::Font::named("HelveticaNeue-Medium", 15));
  panel.addSubview(row.view);
  row.view->addSubview(row.icon);
  row.view->addSubview(row.label);
  ui::LayoutConstraint::activate({
      ui::pin(row.view, panel.sharedView(), LayoutAttribute::left),
      ui::pin(row.view, panel.sharedView(), LayoutAttribute::right),
      ui::fix(row.view, LayoutAttribute::height, DRMenu::rowHeight),
      ui::pin(row.icon, row.view, LayoutAttribute::left, kIconLeft),
      ui::pin(row.icon, row.view, LayoutAttribute::centerY),
      ui::fix(row.icon, LayoutAttribute::width, kIconSide),
      ui::fix(row.icon, LayoutAttribute::height, kIconSide),
      ui::pin(row.label, LayoutAttribute::left, row.icon, LayoutAttribute::right, kLabelGap),
      ui::pin(row.label, row.view, LayoutAttribute::centerY),
      ui::pin(row.label, row.view, LayoutAttribute::right, -kLabelRight, ui::LayoutRelation::lessThanOrEqual),
  });
  return row;
}

// The interface file: a clear drawer holding a rounded panel of six rows, top to bottom account,
// settings, explore, feedback, info and sign out; the panel's height is `menuHeight`.
ui::ViewPtr makeDRMenu() {
  auto menu = std::make_shared<DRMenu>(graphics::Rect{{0, 0}, {kPanelWidth, panelHeight(kRowCount)}});
  auto panel = ui::View::make();
  panel->setTranslatesAutoresizingMaskIntoConstraints(false);
  panel->setCornerRadius(6);
  panel->setClipsToBounds(true);
  // The one-point gaps between the rows show the panel's own colour (opaque: nothing of the
  // screen below shows through).
  panel->setBackgroundColor(graphics::Color{0.24, 0.31, 0.43, 1});
  menu->addSubview(panel);
  // The panel is pinned to the drawer's top and sides but not to its bottom, so this constraint
  // alone sets its height and hideRows can shorten it.
  auto height = ui::fix(panel, LayoutAttribute::height, panelHeight(kRowCount));
  ui::LayoutConstraint::activate({
      ui::pin(panel, menu, LayoutAttribute::top),
      ui::pin(panel, menu, LayoutAttribute::left),
      ui::pin(panel, menu, LayoutAttribute::right),
      height,
  });
  menu->menuHeight = height;

  std::vector<Row> rows;
  for (int i = 0; i < kRowCount; ++i) rows.push_back(addRow(*panel));
  // Only the first row hangs from the panel; each later row hangs one point below the one before
  // it, so the order in `rows` is the order on screen.
  ui::LayoutConstraint::activate({ui::pin(rows[0].view, panel, LayoutAttribute::top)});
  for (int i = 1; i < kRowCount; ++i) {
    auto gap = ui::pin(rows[i].view, LayoutAttribute::top, rows[i - 1].view, LayoutAttribute::bottom, 1);
    ui::LayoutConstraint::activate({gap});
    if (i == kRowCount - 1) menu->signOutTopToInfoBottomConstraint = gap;
  }
  // The outlets are weak, so connecting them adds no owner. The indices passed below must match
  // the row order from top to bottom.
  auto connect = [](const Row& row, std::weak_ptr<ui::View>& view, std::weak_ptr<ui::ImageView>& icon,
                    std::weak_ptr<ui::Label>& label) {
    view = row.view;
    icon = row.icon;
    label = row.label;
  };
  connect(rows[0], menu->signInOrUsernameView, menu->signInOrUsernameIcon, menu->signInOrUsernameLabel);
  connect(rows[1], menu->settingView, menu->settingsIcon, menu->settingLabel);
  connect(rows[2], menu->exploreView, menu->exploreIcon, menu->exploreLabel);
  connect(rows[3], menu->feedbackView, menu->feedbackIcon, menu->feedbackLabel);
  connect(rows[4], menu->infoView, menu->infoIcon, menu->infoLabel);
  connect(rows[5], menu->signOutView, menu->signOutIcon, menu->signOutLabel);
  // Has to come after the outlets are connected: awakeFromNib skips an outlet that is empty, which
  // would leave its row without action, text or colour.
  menu->awakeFromNib();
  return menu;
}

}  // namespace

std::shared_ptr<DRMenu> DRMenu::load() {
  // A nib already registered under this name wins over the one built here.
  if (!ui::NibRegistry::contains(nibName)) ui::NibRegistry::registerNib(nibName, makeDRMenu);
  return std::dynamic_pointer_cast<DRMenu>(ui::NibRegistry::load(nibName));
}

DRMenu::DRMenu() = default;

DRMenu::DRMenu(const graphics::Rect& frame) : ui::View(frame) {}

// The action is a plain function pointer, so the lambdas passed in cannot capture anything and get
// the drawer and its owner as arguments. The drawer must already be held by a shared_ptr.
void DRMenu::addRowAction(const std::weak_ptr<ui::View>& row, void (*action)(DRMenu& menu, DRMenuProtocol& owner)) {
  auto view = row.lock();
  if (!view) return;
  // The drawer owns its rows, and with them their tap actions, so a strong capture would keep the
  // drawer alive through its own rows.
  std::weak_ptr<DRMenu> weakMenu = std::static_pointer_cast<DRMenu>(sharedView());
  addTapAction(*view, 1, [weakMenu, action](ui::TapGestureRecognizer&) {
    // The locked pointers keep the drawer and its owner alive until the action returns, even if
    // the action makes the owner let go of the drawer.
    auto menu = weakMenu.lock();
    if (!menu) return;
    if (auto owner = menu->menuDelegate.lock()) action(*menu, *owner);
  });
}

void DRMenu::awakeFromNib() {
  // Scaling leaves the anchor point in place, so the top-right corner stays put while the drawer
  // grows and shrinks.
  setAnchorPoint({1, 0});

  addRowAction(signInOrUsernameLabel, [](DRMenu&, DRMenuProtocol& owner) { owner.openAccount(); });
  addRowAction(settingView, [](DRMenu&, DRMenuProtocol& owner) { owner.openSettings(); });
  addRowAction(exploreView, [](DRMenu&, DRMenuProtocol& owner) { owner.openMoreProducts(); });
  addRowAction(infoView, [](DRMenu&, DRMenuProtocol& owner) { owner.openHelpMenu(); });
  // The open methods of the owner close the drawer themselves; feedback and sign out must do it
  // here, before anything is presented. The call flips the state, so it counts on the drawer being
  // open when the row is tapped.
  addRowAction(feedbackView, [](DRMenu&, DRMenuProtocol& owner) {
    owner.toggleDrawerMenu();
    showFeedback(owner.drawerPresenter());
  });
  addRowAction(signOutView, [](DRMenu&, DRMenuProtocol& owner) {
    owner.toggleDrawerMenu();
    auto client = KeloClient::shared();
    // Without a client or a signed-in account the tap only closes the drawer.
    if (client && client->signedIn()) owner.confirmSignOut();
  });

  const std::pair<std::weak_ptr<ui::Label>, const char*> texts[] = {{settingLabel, "Settings"},
                                                                    {exploreLabel, "Explore_kelo_products"},
                                                                    {infoLabel, "Info"},
                                                                    {feedbackLabel, "Feedback"},
                                                                    {signOutLabel, "sign_out"}};
  for (const auto& [label, key] : texts) {
    if (auto shown = label.lock()) shown->setText(localizedString(key));
  }

  const auto background = graphics::namedColor("MenuBackground");
  const auto labelColor = graphics::namedColor("MenuLabel").value_or(graphics::Color{1, 1, 1, 1});
  for (const auto& row : {signInOrUsernameView, settingView, exploreView, infoView, feedbackView, signOutView}) {
    if (auto view = row.lock()) view->setBackgroundColor(background);
  }
  for (const auto& row : {signInOrUsernameLabel, settingLabel, exploreLabel, infoLabel, feedbackLabel, signOutLabel}) {
    if (auto label = row.lock()) label->setTextColor(labelColor);
  }

  const std::pair<std::weak_ptr<ui::ImageView>, const char*> icons[] = {
      {signInOrUsernameIcon, "User"}, {settingsIcon, "Settings_black"},
      {exploreIcon, "MoreProducts"},  {infoIcon, "Info"},
      {feedbackIcon, "Feedback"},     {signOutIcon, "Sign_Out"}};
  for (const auto& [view, name] : icons) {
    auto icon = view.lock();
    if (!icon) continue;
    // As a template the picture lends only its shape and is drawn in the tint colour, so icons
    // match the labels. A missing picture leaves the icon empty.
    auto image = graphics::Image::named(name);
    icon->setImage(image ? std::optional(image->withRenderingMode(graphics::ImageRenderingMode::alwaysTemplate))
                         : std::nullopt);
    icon->setTintColor(labelColor);
  }
}

// Call it after the owner has written the account row's text, which may be the widest. All six
// labels count, even that of a hidden sign-out row. A widest text of 130 points gives 180.
double DRMenu::menuWidth() const {
  double widest = 0;
  for (const auto& row : {signInOrUsernameLabel, settingLabel, exploreLabel, infoLabel, feedbackLabel, signOutLabel}) {
    auto label = row.lock();
    if (!label) continue;
    // Measures on a separate label, so the shown ones keep their frames. The huge width keeps a
    // long text from wrapping and coming out too narrow.
    auto scratchLabel = ui::Label::make({{0, 0}, {std::numeric_limits<double>::max(), 50}});
    ui::Label& scratch = *scratchLabel;
    scratch.setNumberOfLines(1);
    scratch.setLineBreakMode(ui::LineBreakMode::wordWrap);
    scratch.setFont(label->font());
    scratch.setText(label->text());
    scratch.setAttributedText(label->attributedText());
    scratch.sizeToFit();
    widest = std::max(widest, scratch.frame().size.width);
  }
  return widest + 50;
}

// Passing false does not bring a hidden row back; it only sets the height for all six rows.
void DRMenu::hideRows(bool hideSignOut) {
  int shown = kRowCount;
  if (hideSignOut) {
    if (auto view = signOutView.lock()) view->setHidden(true);
    if (auto gap = signOutTopToInfoBottomConstraint.lock()) gap->setConstant(1);
    --shown;
  }
  // Without sign out the panel ends at 224 points, while that row would start at 225, so no empty
  // strip is left at the bottom.
  if (auto height = menuHeight.lock()) height->setConstant(panelHeight(shown));
}

// Sets only the end state; the owner wraps this and collapseAnimation in its animation.
void DRMenu::expandAnimation() {
  setTransform(ui::AffineTransform::makeScale(1, 1));
}

void DRMenu::collapseAnimation() {
  // At this scale a drawer 200 points wide shrinks to 0.0002 points, too small to see.
  setTransform(ui::AffineTransform::makeScale(s_eplislong, s_eplislong));
}

// For the end of the closing animation: the drawer is hidden before it returns to full scale, so
// it does not reappear.
void DRMenu::collapseCompletion() {
  setHidden(true);
  setTransform(ui::AffineTransform::identity());
}
