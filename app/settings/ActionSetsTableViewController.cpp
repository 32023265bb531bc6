/*
 * Shows the start-up scene switch, the chosen scene and the scenes left to choose from, in a table
 * of one or two sections. `loadActionSets` feeds the table: it reads the primary home and splits
 * its scenes into `selectedScene` and `choosableActionSets`, from which the row counts and cells
 * are worked out. The switch and a tap on a scene both change `selectedScene`, load again, save
 * through `HomeSceneManager` and only then reload the table after a short delay. Between the load
 * and that reload the table can still show rows of the former list, so row indexes are checked
 * before use.
 */
#include "app/settings/ActionSetsTableViewController.h"

#include <algorithm>

#include "app/Views/CellStyle.h"
#include "app/Views/ViewHelpers.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/Views/HomeSceneManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScrollViewRefresh.h"
#include "platform/ui/TableViewCell.h"

namespace {

constexpr const char* kAppNamePlaceholder = "[APPLICATION_NAME]";
constexpr graphics::Color kFooterBackground{238.0 / 255, 238.0 / 255, 243.0 / 255, 1};
constexpr graphics::Color kFooterText{128.0 / 255, 128.0 / 255, 128.0 / 255, 1};
constexpr double kTextInset = 15;
constexpr double kTextHeight = 60;
constexpr double kChooseTextTop = 10;
constexpr int kTextLines = 4;

// The frame is fixed and the text wraps inside it to at most `kTextLines` lines, so a caller has
// to pass the final width.
ui::LabelPtr makeExplanation(const graphics::Rect& frame, std::string text, graphics::Color color) {
  auto label = ui::Label::make(frame);
  label->setFont(graphics::Font::named("HelveticaNeue-Light", 14));
  label->setTextColor(color);
  label->setNumberOfLines(kTextLines);
  label->setLineBreakMode(ui::LineBreakMode::wordWrap);
  label->setText(std::move(text));
  return label;
}

}  // namespace

std::shared_ptr<ActionSetsTableViewController> ActionSetsTableViewController::make() {
  return std::make_shared<ActionSetsTableViewController>();
}

ActionSetsTableViewController::~ActionSetsTableViewController() = default;

std::string ActionSetsTableViewController::runTheSceneText() {
  std::string text = localizedString("run_the_scene");
  // Only the first placeholder is replaced; a translation without one is returned as it stands.
  if (auto at = text.find(kAppNamePlaceholder); at != std::string::npos) {
    text.replace(at, std::char_traits<char>::length(kAppNamePlaceholder), localizedString("Kelo Beamora"));
  }
  return text;
}

void ActionSetsTableViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The closures below are kept by the table and the bar button, which belong to this screen. A
  // strong pointer in them would form a cycle and the screen would never be freed.
  std::weak_ptr<ActionSetsTableViewController> weak = self();
  setTitle(localizedString("home_scene"));
  view()->setBackgroundColor(kGroupedBackgroundColor);

  tableView = ui::TableView::make({}, ui::TableViewStyle::grouped);
  tableView->setTintColor(assetColor("NavigationBarTint"));
  tableView->setBackgroundColor(kGroupedBackgroundColor);
  // Registered before the data source is set, because `cellForRow` dequeues by this identifier.
  tableView->registerCell(cellIdentifier,
                          [] { return ui::TableViewCell::make(ui::TableViewCellStyle::defaultStyle, cellIdentifier); });
  tableView->setDataSource(self());
  tableView->setDelegate(self());
  tableView->setTableFooterView(ui::View::make());
  ui::addHeader(*tableView, [weak] {
    if (auto screen = weak.lock()) screen->refresh();
  });
  // Otherwise constraints derived from the table's empty initial frame would conflict with the
  // four pins below.
  tableView->setTranslatesAutoresizingMaskIntoConstraints(false);
  // The table has to be in the view tree before the pins are activated, since a constraint needs a
  // common ancestor of both its views.
  view()->addSubview(tableView);
  ui::LayoutConstraint::activate({
      ui::pin(tableView, view(), ui::LayoutAttribute::left),
      ui::pin(tableView, view(), ui::LayoutAttribute::right),
      // Below a translucent bar as well as an opaque one.
      ui::pin(tableView, ui::LayoutAttribute::top, view()->safeAreaLayoutGuide(), ui::LayoutAttribute::top),
      ui::pin(tableView, view(), ui::LayoutAttribute::bottom),
  });

  auto& manager = HomeSceneManager::shared();
  if (manager.on) {
    // Taken over before `loadActionSets`, which compares the home's scenes with it to decide which
    // one to leave out of the list.
    selectedScene = manager.selectedScene;
    becomeHomeManagerDelegate();
    loadActionSets();
  }
  // A left button that is already set, for instance by the storyboard, is kept.
  if (!navigationItem()->leftBarButtonItem()) {
    navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
      if (auto screen = weak.lock()) screen->onDone();
    }));
  }
}

void ActionSetsTableViewController::becomeHomeManagerDelegate() {
  HomeSceneManager::shared().homeManager()->setDelegate(
      std::static_pointer_cast<services::HomeManagerDelegate>(self()));
}

// Example: with scenes A, B and C and B chosen, `choosableActionSets` becomes A, C. If B has since
// been deleted from the home, `selectedScene` becomes empty and all the remaining scenes are
// listed.
void ActionSetsTableViewController::loadActionSets() {
  const auto home = HomeSceneManager::shared().homeManager()->primaryHome();
  if (home) {
    actionSets = home->actionSets;
  } else {
    actionSets.reset();
  }
  const bool chosenExists =
      actionSets && std::any_of(actionSets->begin(), actionSets->end(),
                                [this](const services::ActionSet& set) { return set.name == selectedScene; });
  if (!chosenExists) selectedScene.clear();
  // Without a primary home the last list stays, so that a passing failure does not empty it.
  if (!actionSets) return;
  // Starts from an empty list each time; the copy below appends, so without this a second load
  // would list the scenes twice.
  choosableActionSets.emplace();
  std::copy_if(actionSets->begin(), actionSets->end(), std::back_inserter(*choosableActionSets),
               [this](const services::ActionSet& set) { return set.name != selectedScene; });
}

void ActionSetsTableViewController::refresh() {
  // Without a primary home the rows and the selection stay untouched.
  if (HomeSceneManager::shared().homeManager()->primaryHome()) {
    loadActionSets();
    tableView->reloadData();
  }
  // Reached with or without a home, or the pull-down header would go on spinning.
  ui::headerEndRefreshing(*tableView);
}

void ActionSetsTableViewController::homeManagerDidUpdateHomes(services::HomeManager&) {
  loadActionSets();
  // The lists are brought up to date even when there is no table yet to show them.
  if (tableView) tableView->reloadData();
}

void ActionSetsTableViewController::sceneOnChanged(ui::Switch& sceneSwitch) {
  auto& manager = HomeSceneManager::shared();
  // Set first, because the branch below and the table's section and row counts read this flag.
  manager.on = sceneSwitch.isOn();
  if (manager.on) {
    // Switched on, the user picks a scene anew.
    selectedScene.clear();
    becomeHomeManagerDelegate();
    loadActionSets();
  }
  manager.save(selectedScene);
  advancedLogger.info("home scene switch {}", manager.on ? "on" : "off");
  // `cellForRow` makes a new switch on each call, so reloading right here would replace the very
  // switch whose action is running.
  reloadLater(kReloadAfterSwitch);
}

void ActionSetsTableViewController::onDone() {
  dismiss(true);
}

void ActionSetsTableViewController::reloadLater(double seconds) {
  // The screen may be closed before the delay is over; the weak pointer then turns the reload into
  // nothing.
  dispatch::main().after(seconds, [weak = std::weak_ptr<ActionSetsTableViewController>(self())] {
    if (auto screen = weak.lock(); screen && screen->tableView) screen->tableView->reloadData();
  });
}

// --- Table ---

int ActionSetsTableViewController::numberOfSections(ui::TableView&) {
  // Section 1, the scenes to pick from, exists only while the switch is on.
  return HomeSceneManager::shared().on ? 2 : 1;
}

int ActionSetsTableViewController::numberOfRows(ui::TableView&, int section) {
  // Row 0 is the switch and row 1 the chosen scene, so the second row needs both the switch on and
  // a choice made.
  if (section == 0) return HomeSceneManager::shared().on && !selectedScene.empty() ? 2 : 1;
  return choosableActionSets ? static_cast<int>(choosableActionSets->size()) : 0;
}

ui::TableViewCellPtr ActionSetsTableViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  // Switch, chosen scene and list rows share one identifier, so a reused cell may still carry
  // another row's switch or check mark. The next four lines reset all that the branches below may
  // set.
  auto cell = table.dequeueReusableCell(cellIdentifier, indexPath);
  cell->setBackgroundColor(assetColor("Background"));
  cell->setAccessoryView(nullptr);
  cell->setAccessoryType(ui::TableViewCellAccessoryType::none);
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::defaultStyle);
  if (indexPath.section == 0 && indexPath.row == 0) {
    auto sceneSwitch = std::make_shared<ui::Switch>();
    sceneSwitch->setOn(HomeSceneManager::shared().on);
    std::weak_ptr<ActionSetsTableViewController> weak = self();
    // The switch keeps this closure, so it refers to itself weakly too; a strong pointer would
    // keep the switch alive for good.
    sceneSwitch->addTarget(this, ui::ControlEvent::valueChanged,
                           [weak, weakSwitch = std::weak_ptr<ui::Switch>(sceneSwitch)] {
                             auto screen = weak.lock();
                             auto changed = weakSwitch.lock();
                             if (screen && changed) screen->sceneOnChanged(*changed);
                           });
    cell->setAccessoryView(sceneSwitch);
    cell->textLabel()->setText(localizedString("home_scene"));
  } else if (indexPath.section == 0) {
    cell->setAccessoryType(ui::TableViewCellAccessoryType::checkmark);
    cell->textLabel()->setText(selectedScene);
  } else {
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::none);
    // After a tap the list shrinks at once but the table reloads 0.1 s later. With four scenes,
    // one tapped, the list holds three while the table still counts four rows; row 3 then gets a
    // blank cell instead of a read past the end.
    const bool inRange =
        choosableActionSets && indexPath.row >= 0 && indexPath.row < static_cast<int>(choosableActionSets->size());
    const std::string name = inRange ? (*choosableActionSets)[static_cast<size_t>(indexPath.row)].name : "";
    cell->textLabel()->setText(name);
    if (inRange && name == selectedScene) {
      cell->setAccessoryType(ui::TableViewCellAccessoryType::checkmark);
      selectedIndex = indexPath;
    }
  }
  return cell;
}

void ActionSetsTableViewController::willDisplayCell(ui::TableView&, const ui::TableViewCellPtr& cell,
                                                    const ui::IndexPath& indexPath) {
  const bool switchRow = indexPath.section == 0 && indexPath.row == 0;
  // The separator runs from the edge under the switch and starts 50 points in under the scene
  // rows.
  cell->setSeparatorInset(ui::EdgeInsets{0, switchRow ? 0 : kSeparatorLeftInset, 0, 0});
}

double ActionSetsTableViewController::heightForHeader(ui::TableView&, int section) {
  return section == 0 ? 0 : kChooseHeaderHeight;
}

double ActionSetsTableViewController::heightForFooter(ui::TableView&, int section) {
  // The explanation shows only while the switch is off; once it is on, section 1 takes its place.
  return section == 0 && !HomeSceneManager::shared().on ? kSwitchOffFooterHeight : 0;
}

ui::ViewPtr ActionSetsTableViewController::viewForHeader(ui::TableView& table, int section) {
  auto header = ui::View::make({{0, 0}, {table.bounds().size.width, heightForHeader(table, section)}});
  header->setBackgroundColor(assetColor("Background"));
  if (section == 0) return header;
  // Leaves 15 points on both sides: a view 320 wide gives 290. The lower bound keeps a view
  // narrower than 30 from giving a negative width.
  const double width = std::max(0.0, view()->bounds().size.width - 2 * kTextInset);
  header->addSubview(makeExplanation({{kTextInset, kChooseTextTop}, {width, kTextHeight}},
                                     localizedString("choose_scene"), assetColor("Label")));
  return header;
}

ui::ViewPtr ActionSetsTableViewController::viewForFooter(ui::TableView& table, int section) {
  const double width = table.bounds().size.width;
  // Takes its height from `heightForFooter`, so the view and the space the table reserves for it
  // agree.
  auto footer = ui::View::make({{0, 0}, {width, heightForFooter(table, section)}});
  footer->setBackgroundColor(kFooterBackground);
  footer->addSubview(makeExplanation({{kTextInset, 0}, {std::max(0.0, width - 2 * kTextInset), kTextHeight}},
                                     runTheSceneText(), kFooterText));
  return footer;
}

// The check mark moves at once on the visible cells, as a direct answer to the tap; the delayed
// reload then moves the scene itself up to section 0.
void ActionSetsTableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  if (indexPath.section == 0) {
    table.deselectRow(indexPath, true);
    return;
  }
  if (selectedIndex && *selectedIndex != indexPath) {
    // Null when the row is not on screen; there is then no cell to clear.
    if (auto previous = table.cellForRow(*selectedIndex)) {
      previous->setAccessoryType(ui::TableViewCellAccessoryType::none);
    }
  }
  if (auto tapped = table.cellForRow(indexPath);
      tapped && tapped->accessoryType() == ui::TableViewCellAccessoryType::none && !tapped->accessoryView()) {
    tapped->setAccessoryType(ui::TableViewCellAccessoryType::checkmark);
  }
  auto& manager = HomeSceneManager::shared();
  const bool inRange =
      choosableActionSets && indexPath.row >= 0 && indexPath.row < static_cast<int>(choosableActionSets->size());
  if (inRange) {
    // A copy, because `choosableActionSets` is rebuilt by the next load and a reference into it
    // would dangle.
    const services::ActionSet chosen = (*choosableActionSets)[static_cast<size_t>(indexPath.row)];
    selectedScene = chosen.name;
    manager.executeScene(chosen, view());
  } else {
    selectedScene.clear();
  }
  selectedIndex = indexPath;
  // Has to follow the change of `selectedScene`, so that the new choice leaves the list and the
  // former one returns to it.
  loadActionSets();
  // Saved after the load, which may have dropped the name, so that the stored choice matches the
  // one on screen.
  manager.save(selectedScene);
  reloadLater(kReloadAfterChoice);
}
