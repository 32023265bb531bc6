/*
 * Shows a sheet from which the user picks where playback goes. `showIn` embeds it as a child of
 * the owner, `loadView` and `viewDidLoad` build the views and copy the targets, and
 * `viewWillAppear` sizes the sheet and slides it up from the bottom. Row 0 is this computer, the
 * registry's renderers follow, and a row beyond the targets leads to the connection check. A tap
 * passes a renderer id to the delegate and then closes the sheet. The views are held weakly here,
 * as the view tree owns them.
 */
#include "app/playback/RendererViewController.h"

#include "app/Views/AccentColor.h"
#include "app/devices/ConnectionViewController.h"
#include "app/playback/PageRenderer.h"

#include <algorithm>

#include "app/model/DataModel.h"
#include "app/model/Util.h"
#include "app/playback/PreviewViewController.h"
#include "app/playback/RendererTableViewCell.h"
#include "app/services/AdvancedLogger.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/Constraints.h"

namespace {

using ui::LayoutAttribute;

constexpr graphics::Color kBlack{0, 0, 0, 1};
constexpr graphics::Color kWhite{1, 1, 1, 1};
// The container's margin inside the picker's view and between the table and the cancel button.
constexpr double kGap = 8;
constexpr double kButtonHeight = 44;
// A separator inset this wide puts the line out of sight.
constexpr double kHiddenSeparatorInset = 20000;

}  // namespace

void RendererViewController::showIn(ui::ViewController& owner) {
  owner.addChild(self());
  const auto& ownerView = owner.view();
  // The first call of `view()` loads the view, so the targets are read at this point.
  view()->setFrame(ownerView->bounds());
  view()->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  ownerView->addSubview(view());
  didMove(&owner);
  // An owner already on screen has had its own appearance, so the picker's is run by hand; it
  // brings on `viewWillAppear`, which gives the sheet its size and slides it in.
  if (owner.isShown()) {
    beginAppearanceTransition(true, true);
    endAppearanceTransition();
  }
}

void RendererViewController::close() {
  // Leaving the parent may drop the last other reference to the picker, and the code below still
  // uses it.
  auto keep = self();
  // Read before anything is detached, so that the begin and end calls of the transition stay
  // paired.
  const bool shown = isShown();
  if (shown) beginAppearanceTransition(false, false);
  willMove(nullptr);
  // `viewIfLoaded` avoids building the view just to remove it.
  if (auto loaded = viewIfLoaded()) loaded->removeFromSuperview();
  removeFromParent();
  if (shown) endAppearanceTransition();
}

void RendererViewController::onCancel() {
  close();
}

void RendererViewController::loadView() {
  auto root = ui::View::make();
  auto container = ui::View::make({{kGap, 0}, {0, 0}});
  container->setBackgroundColor(std::nullopt);
  container->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth);
  root->addSubview(container);

  auto table = ui::TableView::make();
  table->setTranslatesAutoresizingMaskIntoConstraints(false);
  table->setBackgroundColor(kWhite);
  auto cancel = ui::Button::make(ui::ButtonType::system);
  cancel->setTranslatesAutoresizingMaskIntoConstraints(false);
  cancel->setBackgroundColor(kWhite);
  cancel->setTitleColor(kBlack, ui::ControlState::normal);
  container->addSubview(table);
  container->addSubview(cancel);
  // Starts at zero because the row count is not known yet; `viewWillAppear` sets the real height
  // through the stored constraint.
  auto height = ui::fix(table, LayoutAttribute::height, 0);
  ui::LayoutConstraint::activate({
      ui::pin(table, container, LayoutAttribute::top),
      ui::pin(table, container, LayoutAttribute::left),
      ui::pin(table, container, LayoutAttribute::right),
      height,
      ui::pin(cancel, LayoutAttribute::top, table, LayoutAttribute::bottom, kGap),
      ui::pin(cancel, container, LayoutAttribute::left),
      ui::pin(cancel, container, LayoutAttribute::right),
      ui::fix(cancel, LayoutAttribute::height, kButtonHeight),
  });
  setView(root);
  tableView = table;
  containerView = container;
  cancelButton = cancel;
  tableViewHeightConstraint = height;
}

void RendererViewController::viewDidLoad() {
  view()->setBackgroundColor(graphics::namedColor("Background"));
  // Row numbers refer to this copy, not to the live registry, so it has to be filled before the
  // table gets its data source.
  readTargets();
  auto table = tableView.lock();
  table->setCornerRadius(cornerRadius);
  table->setRowHeight(rowHeight);
  table->registerCell(RendererTableViewCell::reuseIdentifier,
                      [] { return std::static_pointer_cast<ui::TableViewCell>(RendererTableViewCell::make()); });
  table->setDataSource(self());
  table->setDelegate(self());
  auto cancel = cancelButton.lock();
  cancel->setTitle(localizedString("Cancel"), ui::ControlState::normal);
  cancel->setCornerRadius(cornerRadius);
  // The weak capture keeps the button, which sits in the picker's own view, from holding the
  // picker alive.
  cancel->addTarget(this, ui::ControlEvent::touchUpInside, [weak = std::weak_ptr(self())] {
    if (auto picker = weak.lock()) picker->onCancel();
  });
  ui::ViewController::viewDidLoad();
}

void RendererViewController::readTargets() {
  targets_.clear();
  // An absent id stands for this computer. This entry goes in first, so there is a target even
  // with an empty registry.
  targets_.push_back({std::nullopt, thisComputerShownName()});
  for (const auto& renderer : DataModel::shared().renderers()) {
    if (renderer) targets_.push_back({renderer->id(), renderer->name()});
  }
}

void RendererViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  auto table = tableView.lock();
  table->setSeparatorInset({});
  table->setLayoutMargins({});
  const double tableHeight = rowCount() * rowHeight;
  if (auto height = tableViewHeightConstraint.lock()) height->setConstant(tableHeight);
  auto container = containerView.lock();
  const auto bounds = view()->bounds();
  // One gap lies above the cancel button and one below it, 60 in all with the button: a table 150
  // high makes a container of 210, which in a view 800 high slides from y 800 to y 590.
  const double containerHeight = tableHeight + kGap + kButtonHeight + kGap;
  container->setFrame({{kGap, bounds.size.height}, {bounds.size.width - 2 * kGap, containerHeight}});
  ui::View::animate(slideSeconds, [container, bounds, containerHeight] {
    auto frame = container->frame();
    frame.origin.y = bounds.size.height - containerHeight;
    container->setFrame(frame);
  });
}

int RendererViewController::numberOfRows(ui::TableView&, int) {
  return rowCount();
}

ui::TableViewCellPtr RendererViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto cell = std::dynamic_pointer_cast<RendererTableViewCell>(
      table.dequeueReusableCell(RendererTableViewCell::reuseIdentifier, indexPath));
  auto label = cell ? cell->name.lock() : nullptr;
  // Without a label there is nothing to fill in; the result is null if the dequeued cell was of
  // another type.
  if (!label) return cell;
  const auto row = static_cast<size_t>(indexPath.row);
  const auto& chosen = DataModel::shared().curRendererId;
  if (row >= targets_.size()) {
    label->setText(localizedString("check_connection"));
    label->setTextColor(kBlack);
    return cell;
  }
  const Target& target = targets_[row];
  label->setText(target.name);
  // This computer's row has no id to compare, so `isThisComputer` judges the recorded choice
  // instead. The colour is set in both cases because a reused cell still carries its former one.
  const bool inUse = target.rendererId ? chosen == target.rendererId : isThisComputer(chosen);
  label->setTextColor(inUse ? kAccentColor : kBlack);
  return cell;
}

void RendererViewController::willDisplayCell(ui::TableView&, const ui::TableViewCellPtr& cell,
                                             const ui::IndexPath& indexPath) {
  cell->setLayoutMargins({});
  // The last row ends at the sheet's rounded edge: a line there would show below the sheet.
  const bool last = indexPath.row + 1 >= rowCount();
  // Both cases set the inset, as a cell reused from the last row would otherwise keep its line
  // hidden.
  cell->setSeparatorInset(last ? ui::EdgeInsets{0, kHiddenSeparatorInset, 0, 0} : ui::EdgeInsets{});
}

bool RendererViewController::performEscape() {
  onCancel();
  return true;
}

void RendererViewController::didSelectRow(ui::TableView&, const ui::IndexPath& indexPath) {
  // The owner's reaction or `close` may release the picker, while `target` still points into its
  // list.
  auto keep = self();
  const auto row = static_cast<size_t>(indexPath.row);
  // With two renderers there are three targets: rows 0 to 2 choose one, and row 3 opens the
  // connection check.
  if (row >= targets_.size()) {
    // Comes before `close`, while the picker still has its parent to present from.
    showConnectionCheck();
    close();
    return;
  }
  const Target& target = targets_[row];
  bool present = !target.rendererId;
  if (target.rendererId) {
    const auto renderers = DataModel::shared().renderers();
    // The registry is read again because the renderer may have left it since the rows were made.
    // In that case nothing is selected, the log notes it and the sheet still closes.
    present = std::any_of(renderers.begin(), renderers.end(), [&](const BARenderControlPtr& renderer) {
      return renderer && renderer->id() == *target.rendererId;
    });
    if (!present) advancedLogger.info("the chosen renderer {} has gone", target.name);
  }
  auto owner = delegate.lock();
  if (present && owner) owner->selectRenderer(target.rendererId);
  close();
}

void RendererViewController::showConnectionCheck() {
  ConnectionViewController::present(*this, &PreviewViewController::openDemo);
}
