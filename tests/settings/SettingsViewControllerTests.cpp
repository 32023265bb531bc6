/*
 * Drives the settings screen by simulated touches and checks what it shows, what it keeps in
 * memory and what reaches the user defaults. The fixture opens the screen over a root view
 * controller, and its tap helpers change options through switches, option lists or the duration
 * picker. An observer records the stored values at the moment each change notification arrives, so
 * the tests can tell whether saving came before notifying. Memory and store are compared
 * separately, because a choice changes the settings object at once but is stored only when the
 * settings screen is covered or closed. Tests that loop over cases clear the stored keys before
 * opening the screen again, so that one case cannot feed the next.
 */
#include "app/settings/SettingsViewController.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/NavigationController.h"
#include "app/services/SettingsManager.h"
#include "app/settings/SettingslistViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/NamedColor.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Switch.h"
#include "platform/ui/ViewController.h"
#include "tests/devices/DeviceScreensFixture.h"

namespace {

using foundation::UserDefaults;
using ui::IndexPath;

// Each path is {section, row}. Section 0 is the general group, 1 the quality group and 2 the play
// list, in the order the header check expects, so moving a row on the screen means changing its
// constant here.
const IndexPath kPlayerRow{0, 0};
const IndexPath kJoinProgramRow{0, 1};
const IndexPath kKeepAwakeRow{0, 2};
const IndexPath kResolutionRow{1, 0};
const IndexPath kTranscodingRow{1, 1};
const IndexPath kQualityRow{1, 2};
const IndexPath kDurationRow{2, 0};

// What the store and memory held when "SettingChangedNotification" arrived.
struct Post {
  // Empty when the key was absent at the time of the post, which differs from a stored empty
  // string.
  std::optional<std::string> storedResolution;
  std::optional<int64_t> storedDuration;
  // True if the notification carried either a sender object or any user info; the closing test
  // expects neither.
  bool hadObjectOrInfo = false;
};

// The settings screen as the app opens it: presented full screen in the app's navigation
// controller over a root screen, in a phone window, touched through the event dispatcher.
class SettingsScreenTest : public devicescreens::DeviceScreenTest {
 protected:
  // The shared settings are dropped after the base set-up, so that the test's first access builds
  // them anew. The observer runs on the posting thread and therefore reads the store during the
  // post itself; a later delivery could see values written afterwards and hide a wrong order.
  void SetUp() override {
    DeviceScreenTest::SetUp();
    SettingsManager::resetShared();
    foundation::NotificationCenter::defaultCenter().addObserver(
        this, kSettingChangedNotification, foundation::NotificationCenter::Delivery::postingThread,
        [this](const foundation::Notification& n) {
          const auto& store = UserDefaults::standard();
          posts_.push_back({store.stringForKey("TV Resolution"), store.integerForKey("Photo Duration"),
                            n.object != nullptr || !n.userInfo.empty()});
        });
  }
  // The observer goes first because its callback captures this fixture, and releasing the screen
  // must not add posts to it. The screen is released before the base class takes its environment
  // down, and the shared settings are dropped last so that the next test does not inherit them.
  void TearDown() override {
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    screen_.reset();
    DeviceScreenTest::TearDown();
    SettingsManager::resetShared();
  }

  // Looks the object up on each call, so a lambda that calls this after resetShared() sees the
  // newly loaded settings. Don't hold the returned reference across a reset.
  Settings& settings() { return *SettingsManager::shared().currentSettings; }
  // The store and the settings as on a first start.
  void startAfresh() {
    // The names must match the stored keys letter for letter, unusual spelling included. A key
    // left out would let the value saved by one case become the starting value of the next.
    for (const char* key : {"TV Resolution", "Transcoding", "PlayerType", "VideoQuality", "Play Mode", "Photo Duration",
                            "Keep the device awake", "JoinedProductImprovemnetProgram"}) {
      UserDefaults::standard().remove(key);
    }
    // Must follow the removals: settings loaded before them would still hold the old values.
    SettingsManager::resetShared();
    posts_.clear();
  }

  // Half a second of test time passes so that the presentation is over before anything is touched.
  // A failed ASSERT here ends only this helper, not the test that called it; the same holds for
  // the other helpers that assert.
  void open() {
    screen_ = SettingsViewController::present(*root_);
    advance(0.5);
    ASSERT_TRUE(screen_->isViewLoaded());
  }
  std::shared_ptr<ui::NavigationController> navigation() { return screen_->navigationController(); }
  // Null when the top screen is not an option list, and also when the settings screen has no
  // navigation controller. The tests use null as the sign that a list has been left.
  std::shared_ptr<SettingslistViewController> list() {
    auto nav = navigation();
    return nav ? std::dynamic_pointer_cast<SettingslistViewController>(nav->topViewController()) : nullptr;
  }
  // Taps the middle of the view, converted out of the view's own coordinates, so the touch goes
  // through normal hit testing instead of calling the control directly. The wait afterwards covers
  // a push, pop or dismissal that the tap starts.
  void tapView(const ui::ViewPtr& view) {
    ASSERT_TRUE(view);
    const auto b = view->bounds();
    touches_->tap(view->convertPoint({b.size.width / 2, b.size.height / 2}, nullptr));
    settle();
    advance(0.5);
  }
  // A click `offset` from the middle of a view.
  void tapBeside(const ui::ViewPtr& view, graphics::Point offset) {
    // The offset is in points from the centre, with negative x to the left and negative y upwards,
    // so it may land outside the view and reach whatever lies there.
    ASSERT_TRUE(view);
    const auto b = view->bounds();
    touches_->tap(view->convertPoint({b.size.width / 2 + offset.x, b.size.height / 2 + offset.y}, nullptr));
    settle();
    advance(0.5);
  }
  // A click on the title of a row.
  void tapTitle(const IndexPath& row) {
    // Pending layout is finished first, since the position of the tap is taken from the cell's
    // current frame.
    settle();
    auto cell = screen_->tableView->cellForRow(row);
    ASSERT_TRUE(cell);
    tapBeside(cell->textLabel(), {0, 0});
  }
  // Uses the first item on the left of the navigation bar. On the settings screen that is the done
  // button, which closes the stack; on a pushed list or picker it is the back button, which
  // returns to the settings.
  void tapBack() {
    const auto& views = navigation()->navigationBar()->leftItemViews();
    ASSERT_FALSE(views.empty());
    tapView(views.front());
  }
  // Opens the list of a row and taps its row `choice`.
  void choose(const IndexPath& row, int choice) {
    // The row index follows the order of the list's values: for the resolution row, 1 is "4K" and
    // 3 is "720p". Tapping a value also leaves the list, so the settings screen is on top again
    // afterwards.
    tapRow(screen_->tableView, row);
    auto shown = list();
    ASSERT_TRUE(shown && shown->tableView);
    tapRow(shown->tableView, {0, choice});
  }
  // Turns the duration picker far past its end: it rests on the last row.
  void turnPickerToTheEnd() {
    auto shown = list();
    ASSERT_TRUE(shown && shown->picker);
    const auto b = shown->picker->bounds();
    // Starts 40 points below the middle of the picker, and the finger then moves up, which turns
    // the wheel towards higher rows.
    const auto from = shown->picker->convertPoint({b.size.width / 2, b.size.height / 2 + 40}, nullptr);
    const int id = touches_->touchDown(from);
    graphics::Point at = from;
    // Forty moves of 100 points, a fortieth of a second apart, make a drag of 4000 points in one
    // second. The coordinates run far off the screen, but the touch keeps its id and so stays one
    // gesture.
    for (int step = 1; step <= 40; ++step) {
      advance(1.0 / 40);
      at = {from.x, from.y - 100 * step};
      touches_->touchMove(id, at);
    }
    // The finger rests for a moment before it lifts, and five seconds then pass so that the wheel
    // has come to a stop before a caller reads the selection.
    advance(0.2);
    touches_->touchUp(id, at);
    advance(5);
  }
  // Gives "-" both for a row without a detail label, such as a switch row, and for a row with no
  // cell. A caller that must tell these apart has to check the cell first.
  std::string valueText(const IndexPath& row) {
    settle();
    auto cell = screen_->tableView->cellForRow(row);
    auto detail = cell ? cell->detailTextLabel() : nullptr;
    return detail ? detail->text() : "-";
  }

  // A strong reference, so a test that checks the release of the screen has to reset it first.
  std::shared_ptr<SettingsViewController> screen_;
  // In order of arrival; startAfresh() empties it between cases.
  std::vector<Post> posts_;
};

TEST_F(SettingsScreenTest, RowsShowTheCurrentSettings) {
  // The values are set in memory before the screen opens, so the rows must read them from the
  // shared settings. Those that have a default differ from it, while transcoding and the programme
  // flag are left alone to show theirs.
  settings().playerType = PlayerType::advanced;
  settings().resolution = TVResolution::ultraHD;
  settings().videoQuality = Quality::low;
  settings().duration = 60;
  settings().keepScreenOn = false;
  open();
  auto& table = *screen_->tableView;
  EXPECT_EQ(table.style(), ui::TableViewStyle::plain);
  EXPECT_EQ(navigation()->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  EXPECT_EQ(screen_->navigationItem()->title(), "Settings");
  EXPECT_TRUE(screen_->navigationItem()->leftBarButtonItem());
  EXPECT_TRUE(screen_->navigationItem()->hidesBackButton());
  EXPECT_FALSE(navigation()->navigationBar()->isTranslucent());

  struct Row {
    IndexPath path;
    std::string title;
    std::string value;  // "-" for a switch row
  };
  const std::vector<Row> rows = {
      {kPlayerRow, "Player", "Advanced Player"},     {kJoinProgramRow, "Join the product improvement program", "-"},
      {kKeepAwakeRow, "Keep the device awake", "-"}, {kResolutionRow, "Photo resolution", "4K"},
      {kTranscodingRow, "Video transcoding", "On"},  // the default
      {kQualityRow, "Video quality", "Low"},         {kDurationRow, "Photo duration", "60 sec"},
  };
  ASSERT_EQ(table.numberOfSections(), 3);
  // The loop below visits only the listed rows; comparing the totals makes an additional row on
  // the screen fail as well.
  EXPECT_EQ(table.numberOfRows(0) + table.numberOfRows(1) + table.numberOfRows(2), static_cast<int>(rows.size()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    settle();
    auto cell = table.cellForRow(row.path);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), row.title);
    EXPECT_EQ(valueText(row.path), row.value);
    EXPECT_EQ(cell->frame().size.height, SettingsViewController::kRowHeight);
    EXPECT_EQ(cell->backgroundColor(), graphics::namedColor("Background"));
    // Switch rows carry the switch as their accessory view, and so no arrow; the others open a
    // list or picker and show one.
    if (row.value == "-") {
      EXPECT_EQ(cell->accessoryType(), ui::TableViewCellAccessoryType::none);
      EXPECT_TRUE(std::dynamic_pointer_cast<ui::Switch>(cell->accessoryView()));
    } else {
      EXPECT_EQ(cell->accessoryType(), ui::TableViewCellAccessoryType::disclosureIndicator);
    }
  }
  EXPECT_TRUE(screen_->joinProductImprovemnetProgramSwitch->isOn());
  EXPECT_FALSE(screen_->keepScreenOnSwitch->isOn());
  EXPECT_EQ(screen_->keepScreenOnSwitch->onTintColor(), SettingsViewController::kSwitchOnTint);

  // Headers: upper-cased but for the play list; only the general section has a footer.
  const std::vector<std::string> headers = {"GENERAL", "QUALITY", "Play list"};
  const double width = screen_->view()->bounds().size.width;
  for (int section = 0; section < 3; ++section) {
    SCOPED_TRACE(section);
    auto header = screen_->viewForHeader(table, section);
    ASSERT_EQ(header->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<ui::Label>(header->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), headers[static_cast<size_t>(section)]);
    EXPECT_EQ(label->frame(), (graphics::Rect{{15, 0}, {width, 40}}));
    EXPECT_EQ(header->backgroundColor(), graphics::namedColor("HeaderOrFooter"));
    EXPECT_EQ(screen_->heightForHeader(table, section), 40);
    EXPECT_EQ(screen_->heightForFooter(table, section), section == 0 ? 60 : 0);
    EXPECT_EQ(screen_->viewForFooter(table, section) != nullptr, section == 0);
  }
  auto footer = std::dynamic_pointer_cast<ui::Label>(screen_->viewForFooter(table, 0)->subviews().at(0));
  EXPECT_EQ(footer->text(), "Keeps the device awake while content is playing, for better transfer performance.");
  EXPECT_EQ(footer->frame(), (graphics::Rect{{15, 0}, {width - 30, 60}}));
  EXPECT_EQ(footer->numberOfLines(), 4);

  // The programme flag is on by default, so opening the screen logs exactly one event. The test
  // with the flag off covers the opposite case.
  EXPECT_EQ(events_, (std::vector<std::string>{"screen_view"}));
  EXPECT_NE(log().find("log event GAScreen.settings"), std::string::npos);
}

// In a window of 320 x 480 every row's title shows whole beside its switch or value, in type as
// large as the other rows': a long one wraps to a second line in its row rather than shrinking
// until it fits or losing its end.
TEST_F(SettingsScreenTest, EveryTitleShowsWholeInASmallWindow) {
  // Real fonts: their widths do not follow the point size exactly, as the fixed advance does.
  graphics::TextMeasurer::setCurrent(nullptr);
  const graphics::Size small{320, 480};
  // Screen and window are both made small before the screen opens, so its first layout already has
  // the narrow width.
  ui::Screen::main().setSize(small);
  ui::resizeWindow(window_, small);
  settle();
  open();
  auto& table = *screen_->tableView;
  // The rows the small window shows without scrolling.
  for (const IndexPath& path : {kPlayerRow, kJoinProgramRow, kKeepAwakeRow, kResolutionRow, kTranscodingRow}) {
    settle();
    auto cell = table.cellForRow(path);
    ASSERT_TRUE(cell);
    const auto& title = cell->textLabel();
    SCOPED_TRACE(title->text());
    EXPECT_NEAR(cell->frame().size.width, small.width, 0.01);
    const auto drawn = title->drawnText();
    EXPECT_FALSE(drawn.layout.isTruncated()) << "the title is cut";
    // The hundredth of a point here and below allows for rounding in the layout arithmetic.
    EXPECT_LE(drawn.layout.size().width, title->bounds().size.width + 0.01);
    // The title's right edge must stay inside the content view, so that it does not run under the
    // switch or arrow beside it.
    EXPECT_LE(title->frame().origin.x + title->frame().size.width, cell->contentView()->bounds().size.width + 0.01);
    EXPECT_LE(drawn.layout.size().height, cell->bounds().size.height) << "the title runs out of its row";
    EXPECT_LE(drawn.layout.lines().size(), 2u);
    for (const auto& line : drawn.layout.lines()) {
      // Checks the size actually drawn, run by run: a title shrunk to fit would pass the
      // truncation and width checks above.
      for (const auto& run : line.runs) EXPECT_EQ(run.font.size(), 16) << "\"" << run.text << "\" is drawn smaller";
    }
  }
  // The long one is the row that needs its second line.
  settle();
  // Shows that the window is narrow enough to force a wrap. If each title fitted on one line, the
  // checks above would say nothing about wrapping.
  EXPECT_EQ(table.cellForRow(kJoinProgramRow)->textLabel()->drawnText().layout.lines().size(), 2u);
}

TEST_F(SettingsScreenTest, TheProgrammeFlagWhenTheViewLoadsDecidesTheScreenEvent) {
  // The flag has to be cleared before open(), since it is read as the view loads; switching it on
  // afterwards must not log the event late.
  settings().joinedProductImprovemnetProgram = false;
  open();
  EXPECT_TRUE(events_.empty());
  tapView(screen_->joinProductImprovemnetProgramSwitch);
  EXPECT_TRUE(settings().joinedProductImprovemnetProgram);
  EXPECT_TRUE(events_.empty()) << "flipping the switch logs nothing for this screen";
}

TEST_F(SettingsScreenTest, EveryOptionIsWrittenUnderItsKey) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string key;
    // Compared with its type: the lists store text, the duration a 64-bit integer and the switches
    // a bool.
    foundation::PropertyValue stored;
    std::function<bool()> inMemory;
  };
  // The lambdas capture by reference and run only after open() in the loop, so screen_ and
  // settings() mean the screen and settings of the current case.
  const std::vector<Case> cases = {
      {"player from its list", [&] { choose(kPlayerRow, 1); }, "PlayerType", std::string("Advanced Player"),
       [&] { return settings().playerType == PlayerType::advanced; }},
      {"resolution from its list", [&] { choose(kResolutionRow, 1); }, "TV Resolution", std::string("4K"),
       [&] { return settings().resolution == TVResolution::ultraHD; }},
      {"transcoding from its list", [&] { choose(kTranscodingRow, 2); }, "Transcoding", std::string("Off"),
       [&] { return settings().transcoding == Transcoding::off; }},
      {"video quality from its list", [&] { choose(kQualityRow, 2); }, "VideoQuality", std::string("Low"),
       [&] { return settings().videoQuality == Quality::low; }},
      {"photo duration from its picker",
       [&] {
         // The picker does not close itself when a value is picked, unlike the option lists, so
         // this case has to go back on its own.
         tapRow(screen_->tableView, kDurationRow);
         turnPickerToTheEnd();
         tapBack();
       },
       "Photo Duration", int64_t{60}, [&] { return settings().duration == 60; }},
      {"keep-awake switch", [&] { tapView(screen_->keepScreenOnSwitch); }, "Keep the device awake", false,
       [&] { return !settings().keepScreenOn; }},
      {"programme switch", [&] { tapView(screen_->joinProductImprovemnetProgramSwitch); },
       "JoinedProductImprovemnetProgram", false, [&] { return !settings().joinedProductImprovemnetProgram; }},
      // The whole row of a switch is the switch's, as in desktop settings.
      {"keep-awake row, on its title", [&] { tapTitle(kKeepAwakeRow); }, "Keep the device awake", false,
       [&] { return !settings().keepScreenOn; }},
      {"programme switch, 13 points above its top edge",
       [&] {
         // Half the switch's height reaches its top edge and 13 more points go beyond it, so the
         // tap misses the switch itself and still has to flip it.
         tapBeside(screen_->joinProductImprovemnetProgramSwitch, {0, -(ui::Switch::fixedSize.height / 2 + 13)});
       },
       "JoinedProductImprovemnetProgram", false, [&] { return !settings().joinedProductImprovemnetProgram; }},
      {"keep-awake row, 20 points left of its switch",
       [&] {
         tapBeside(screen_->keepScreenOnSwitch, {-(ui::Switch::fixedSize.width / 2 + 20), 0});
       },
       "Keep the device awake", false, [&] { return !settings().keepScreenOn; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    open();
    c.change();
    EXPECT_TRUE(c.inMemory()) << "changed in memory at once";
    // Asks for a different value, not for an absent key: opening a list covers the settings
    // screen, which already saves the old values. After picking "4K", for example, the store still
    // holds "1080p".
    EXPECT_NE(UserDefaults::standard().object(c.key), c.stored) << "not stored while the screen is open";
    ASSERT_EQ(list(), nullptr) << "back on the settings screen";
    // Calls the done action directly; the closing test goes through the button.
    screen_->onDone();
    advance(0.5);
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(UserDefaults::standard().object(c.key), c.stored);
    // What is stored is what a relaunch reads.
    SettingsManager::resetShared();
    // The same check as before, but on settings loaded again from the store, so a value written in
    // a form that cannot be read back fails here.
    EXPECT_TRUE(c.inMemory());
  }
  // No case changes this option and startAfresh() removed its key, so finding it shows that
  // closing writes the untouched options too.
  EXPECT_EQ(UserDefaults::standard().stringForKey("Play Mode"), "Normal playback") << "all eight are written";
}

// However the stack is closed, the settings reach the store before the observers hear of it, and
// the values chosen last are the ones stored.
TEST_F(SettingsScreenTest, EveryWayOfClosingSavesAndNotifies) {
  struct Case {
    std::string name;
    std::function<void()> close;
    // One entry for each expected post, in order, and of the same length as the durations. An
    // empty optional would mean that the key was not yet stored.
    std::vector<std::optional<std::string>> resolutions;  // stored at each post
    std::vector<std::optional<int64_t>> durations;
  };
  // The default resolution. It appears even in the first post because a save writes the current
  // values whether or not they were changed.
  const std::optional<std::string> old = "1080p";
  const std::optional<std::string> chosen = "720p";
  const std::vector<Case> cases = {
      {"the done button", [&] { tapBack(); }, {old}, {3}},
      {"a choice in the list, then done",
       [&] {
         // Row 3 is "720p". The first post comes as the list covers the screen, before the choice,
         // and so carries "1080p"; the second comes on closing and carries "720p".
         choose(kResolutionRow, 3);
         EXPECT_EQ(posts_.size(), 1u) << "once as the list came over the screen, none as it went";
         tapBack();
       },
       {old, chosen},
       {3, 3}},
      {"the list's back button, then done",
       [&] {
         // Covering the screen stores 3 seconds, and going back from the picker posts nothing. The
         // 60 seconds reach the store only with the second post, when the done button closes the
         // screen.
         tapRow(screen_->tableView, kDurationRow);
         turnPickerToTheEnd();
         tapBack();
         EXPECT_EQ(posts_.size(), 1u);
         tapBack();
       },
       {old, old},
       {3, 60}},
      {"the whole stack dismissed with the picker on top",
       [&] {
         // The settings screen is already covered when the stack goes, yet the closing must still
         // save: the second post has to hold the 60 seconds picked just before.
         tapRow(screen_->tableView, kDurationRow);
         turnPickerToTheEnd();
         root_->dismiss(true);
         advance(0.5);
       },
       {old, old},
       {3, 60}},
      {"the whole stack dismissed with a list on top, nothing chosen",
       [&] {
         // Closing posts even when nothing was changed, so two posts with equal values are
         // expected.
         tapRow(screen_->tableView, kTranscodingRow);
         root_->dismiss(true);
         advance(0.5);
       },
       {old, old},
       {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    open();
    EXPECT_TRUE(posts_.empty());
    c.close();
    EXPECT_FALSE(root_->presentedViewController()) << "closed";
    // Fatal, because the loop below indexes the expected values by post and would read past their
    // end if there were more posts than expected.
    ASSERT_EQ(posts_.size(), c.resolutions.size());
    for (size_t i = 0; i < posts_.size(); ++i) {
      EXPECT_EQ(posts_[i].storedResolution, c.resolutions[i]) << "post " << i;
      EXPECT_EQ(posts_[i].storedDuration, c.durations[i]) << "post " << i;
      EXPECT_FALSE(posts_[i].hadObjectOrInfo);
    }
    // Closed means released: nothing keeps the screen or its list alive.
    std::weak_ptr<SettingsViewController> weak = screen_;
    // The fixture's own reference is given up after the weak one is taken; work still queued gets
    // a chance to run before the check, since it may hold the screen.
    screen_.reset();
    settle();
    EXPECT_TRUE(weak.expired());
  }
}

TEST_F(SettingsScreenTest, OptionListsShowEveryValueWithTheCurrentOneChecked) {
  // Only these two are set. The resolution and quality rows rely on their defaults, "1080p" at
  // index 2 and "Medium" at index 1.
  settings().transcoding = Transcoding::on;
  settings().playerType = PlayerType::advanced;
  open();
  struct Case {
    IndexPath row;
    std::string title;
    std::vector<std::string> values;
    int checked;
  };
  const std::vector<Case> cases = {
      {kPlayerRow, "Player", {"Native Player", "Advanced Player"}, 1},
      {kResolutionRow, "Photo resolution", {"Original", "4K", "1080p", "720p"}, 2},
      {kTranscodingRow, "Video transcoding", {"Auto", "On", "Off"}, 1},
      {kQualityRow, "Video quality", {"High", "Medium", "Low"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    tapRow(screen_->tableView, c.row);
    auto shown = list();
    ASSERT_TRUE(shown && shown->tableView);
    EXPECT_FALSE(shown->picker);
    EXPECT_EQ(shown->navigationItem()->title(), c.title);
    auto& table = *shown->tableView;
    EXPECT_EQ(table.style(), ui::TableViewStyle::grouped);
    EXPECT_EQ(table.tintColor(), graphics::namedColor("NavigationBarTint").value());
    EXPECT_EQ(table.frame(), shown->view()->bounds()) << "fills the screen";
    ASSERT_EQ(table.numberOfRows(0), static_cast<int>(c.values.size()));
    for (int row = 0; row < static_cast<int>(c.values.size()); ++row) {
      auto cell = table.cellForRow({0, row});
      ASSERT_TRUE(cell);
      EXPECT_EQ(cell->textLabel()->text(), c.values[static_cast<size_t>(row)]);
      EXPECT_EQ(cell->frame().size.height, SettingslistViewController::kRowHeight);
      EXPECT_EQ(cell->accessoryType(),
                row == c.checked ? ui::TableViewCellAccessoryType::checkmark : ui::TableViewCellAccessoryType::none);
    }
    // The checked row again: the same value, and back to the settings.
    const Settings before = settings();
    // The settings were copied beforehand because settings() returns a reference, which would only
    // be compared with itself. Tapping the checked value must still close the list, although
    // nothing changes.
    tapRow(shown->tableView, {0, c.checked});
    EXPECT_EQ(list(), nullptr);
    EXPECT_EQ(settings().resolution, before.resolution);
    EXPECT_EQ(settings().transcoding, before.transcoding);
    EXPECT_EQ(settings().videoQuality, before.videoQuality);
    EXPECT_EQ(settings().playerType, before.playerType);
  }

  // Made with no setting: an empty grouped table.
  auto empty = std::make_shared<SettingslistViewController>();
  // Pushed without a setting to edit; the table must still load, with one section and no rows.
  navigation()->push(empty, false);
  settle();
  ASSERT_TRUE(empty->tableView);
  EXPECT_EQ(empty->tableView->style(), ui::TableViewStyle::grouped);
  EXPECT_EQ(empty->tableView->numberOfSections(), 1);
  EXPECT_EQ(empty->tableView->numberOfRows(0), 0);
}

TEST_F(SettingsScreenTest, TheDurationPickerStartsAtTheCurrentValueAndStoresTheNewOneAtOnce) {
  open();
  tapRow(screen_->tableView, kDurationRow);
  auto shown = list();
  ASSERT_TRUE(shown && shown->picker);
  EXPECT_FALSE(shown->tableView);
  EXPECT_EQ(shown->navigationItem()->title(), "Photo duration");
  auto& picker = *shown->picker;
  EXPECT_EQ(picker.frame(), shown->view()->bounds()) << "fills the screen";
  EXPECT_EQ(picker.numberOfComponents(), 1);
  // Rows count from zero and seconds from one, so row r stands for r + 1 seconds: row 2 is "3 sec"
  // and row 59 is "60 sec".
  EXPECT_EQ(picker.numberOfRowsInComponent(0), 60);
  EXPECT_EQ(picker.rowHeightForComponent(0), SettingslistViewController::kPickerRowHeight);
  EXPECT_EQ(picker.selectedRowInComponent(0), 2) << "3 seconds, the default";
  ASSERT_TRUE(picker.labelForRow(2, 0));
  EXPECT_EQ(picker.labelForRow(2, 0)->text(), "3 sec");
  EXPECT_EQ(shown->titleForRow(picker, 0, 0), "1 sec");
  EXPECT_EQ(shown->titleForRow(picker, 59, 0), "60 sec");

  turnPickerToTheEnd();
  EXPECT_EQ(picker.selectedRowInComponent(0), 59);
  // The value is in memory as soon as the wheel rests. The store is not checked here, as it
  // follows only when the screen closes.
  EXPECT_EQ(settings().duration, 60) << "before the user leaves";
  EXPECT_EQ(list(), shown) << "the picker stays until the user goes back";
  tapBack();
  EXPECT_EQ(list(), nullptr);
  // The row is read after the return, so the settings screen must have refreshed the text it
  // showed before the picker opened.
  EXPECT_EQ(valueText(kDurationRow), "60 sec");
}

TEST_F(SettingsScreenTest, OnlyATabletTurnsTheScreen) {
  open();
  EXPECT_EQ(screen_->supportedInterfaceOrientations(), ui::InterfaceOrientationMask::portrait);
  EXPECT_FALSE(screen_->shouldAutorotate());
  EXPECT_EQ(navigation()->supportedInterfaceOrientations(), ui::InterfaceOrientationMask::portrait);
  // Only the screen size changes while the same controller stays open, so the answers must be
  // worked out at each call and not kept from loading. The navigation controller is asked too, and
  // has to agree with the screen it shows.
  ui::Screen::main().setSize({1024, 768});
  EXPECT_EQ(screen_->supportedInterfaceOrientations(), ui::InterfaceOrientationMask::all);
  EXPECT_TRUE(screen_->shouldAutorotate());
  EXPECT_TRUE(navigation()->shouldAutorotate());
}

}  // namespace
