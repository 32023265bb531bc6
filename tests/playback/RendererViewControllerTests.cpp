/*
 * Drives the renderer picker through real taps in a phone-sized window and checks its rows, its
 * slide-up and what it reports to the screen that opened it. The fixture fills the shared
 * DataModel with fake renderers, shows the picker over an Owner that records each choice, and
 * sends taps through an event dispatcher. The registry and the chosen id must be set before the
 * picker is shown, because its rows are read then. Row 0 is this computer; the renderers follow in
 * registry order, or a connection check when there are none.
 */
#include "app/playback/RendererViewController.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/ConnectionViewController.h"
#include "app/model/DataModel.h"
#include "app/playback/RendererTableViewCell.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr graphics::Color kAccent{0, 0.8, 0.8, 1};
constexpr graphics::Color kBlack{0, 0, 0, 1};
constexpr graphics::Size kPhone{375, 667};

// The screen that owns the picker, as the preview screen will.
class Owner : public ui::ViewController, public RendererDelegate {
 public:
  // Keeps every call, so a test can tell "nothing reported" (an empty list) from "this computer
  // chosen" (one entry holding nullopt).
  void selectRenderer(const std::optional<std::string>& rendererId) override { choices.push_back(rendererId); }
  std::vector<std::optional<std::string>> choices;
};

// The id and the shown name are set apart, so a test can rename a device while its identity stays.
std::shared_ptr<fakes::FakeRenderer> renderer(const std::string& id, const std::string& name) {
  auto made = fakes::device<fakes::FakeRenderer>(id);
  made->displayName = name;
  return made;
}

class RendererPickerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DataModel::resetShared();
    window_ = ui::Window::make({{0, 0}, kPhone});
    owner_ = std::make_shared<Owner>();
    ui::setRootViewController(window_, owner_);
    window_->makeKeyAndVisible();
    settle();
    touches_ = std::make_unique<ui::EventDispatcher>(window_);
  }

  // Releases in the reverse of the order of use: the dispatcher was built on the window, and the
  // picker sits in the owner's view, so the window goes last.
  void TearDown() override {
    touches_.reset();
    picker_.reset();
    owner_.reset();
    window_.reset();
    DataModel::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Queued work runs first, since it may change views; the layout pass then gives them the frames
  // that taps and size checks read.
  void settle() {
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }

  // Appends in order, so with an otherwise empty registry the renderer at index n appears in row n
  // + 1, below this computer.
  void addRenderers(const std::vector<std::shared_ptr<fakes::FakeRenderer>>& renderers) {
    for (const auto& added : renderers) DataModel::shared().devices.push_back(added);
  }

  // Returns only once the slide has run its full time, so that a tap aimed at a cell's frame meets
  // the cell where it is drawn.
  void showPicker() {
    picker_ = RendererViewController::make();
    picker_->delegate = owner_;
    picker_->showIn(*owner_);
    dispatch::main().advance(RendererViewController::slideSeconds);
    settle();
  }

  // Null when the table gives no cell for the row or one of another type; tapRow checks for that,
  // the loops over numberOfRows rely on a cell being there.
  std::shared_ptr<RendererTableViewCell> cell(int row) {
    return std::dynamic_pointer_cast<RendererTableViewCell>(picker_->tableView.lock()->cellForRow({0, row}));
  }
  std::vector<std::string> rowTexts() {
    std::vector<std::string> texts;
    auto table = picker_->tableView.lock();
    for (int row = 0; row < table->numberOfRows(0); ++row) texts.push_back(cell(row)->name.lock()->text());
    return texts;
  }
  std::vector<bool> accentRows() {
    std::vector<bool> accents;
    auto table = picker_->tableView.lock();
    for (int row = 0; row < table->numberOfRows(0); ++row) {
      const auto colour = cell(row)->name.lock()->textColor();
      // A third colour would otherwise pass as "not accented", so it fails here and names the row.
      EXPECT_TRUE(colour == kAccent || colour == kBlack) << "row " << row;
      accents.push_back(colour == kAccent);
    }
    return accents;
  }

  // Taps the middle of the cell in window coordinates, so the touch goes through hit testing as a
  // user's would. The ASSERT leaves only this helper: the calling test runs on after a missing
  // cell.
  void tapRow(int row) {
    auto tapped = cell(row);
    ASSERT_TRUE(tapped) << "no cell for row " << row;
    const auto bounds = tapped->bounds();
    touches_->tap(tapped->convertPoint({bounds.size.width / 2, bounds.size.height / 2}, nullptr));
    settle();
  }

  // Closing has to undo both halves of showing: the parent and child link between the controllers,
  // and the view in the owner's view tree.
  bool pickerClosed() const {
    return picker_->parent() == nullptr && picker_->view()->superview() == nullptr && owner_->children().empty();
  }

  std::string log() const {
    advancedLogger.shutdown();
    std::ifstream file(advancedLogger.logFilePath());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  ui::WindowPtr window_;
  std::shared_ptr<Owner> owner_;
  std::shared_ptr<RendererViewController> picker_;
  std::unique_ptr<ui::EventDispatcher> touches_;
};

TEST_F(RendererPickerTest, RowsHeightAndAccentFollowTheRegistryAndTheChoice) {
  const std::string computer = foundation::DeviceInfo::deviceName();
  struct Case {
    const char* name;
    int renderers;
    std::optional<std::string> chosen;
    std::vector<std::string> rows;
    std::vector<bool> accent;
  };
  // With no choice stored, row 0 carries the accent, as it does when this computer's name is
  // stored. A stored id that matches no renderer accents no row: "r2" with an empty registry gives
  // {false, false}, not a fallback to this computer.
  const std::vector<Case> cases = {
      {"nothing found, nothing chosen", 0, std::nullopt, {computer, "Check connection"}, {true, false}},
      {"nothing found, a vanished renderer chosen", 0, "r2", {computer, "Check connection"}, {false, false}},
      {"three found, the second chosen", 3, "r2", {computer, "TV 1", "TV 2", "TV 3"}, {false, false, true, false}},
      {"three found, this computer chosen by name",
       3,
       computer,
       {computer, "TV 1", "TV 2", "TV 3"},
       {true, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset the renderers of the earlier cases would stay in the registry and add
    // rows.
    DataModel::resetShared();
    for (int i = 1; i <= c.renderers; ++i) addRenderers({renderer("r" + std::to_string(i), "TV " + std::to_string(i))});
    DataModel::shared().curRendererId = c.chosen;
    showPicker();

    EXPECT_EQ(rowTexts(), c.rows);
    EXPECT_EQ(accentRows(), c.accent);
    // Two rows give twice rowHeight, four rows four times: the table is exactly as tall as its
    // content.
    const double tableHeight = static_cast<double>(c.rows.size()) * RendererViewController::rowHeight;
    EXPECT_EQ(picker_->tableView.lock()->frame().size.height, tableHeight);
    // Slid up to rest on the bottom edge of the owner's view.
    const auto container = picker_->containerView.lock()->frame();
    EXPECT_EQ(container.origin.y + container.size.height, kPhone.height);
    EXPECT_GT(container.size.height, tableHeight);
    // The owner is shared by all cases, so this picker has to leave before the next one is shown
    // in it.
    picker_->close();
  }
}

TEST_F(RendererPickerTest, ContainerSlidesUpFromBelowTheView) {
  addRenderers({renderer("r1", "TV 1")});
  // Not showPicker(), which would advance the clock past the slide that is measured here.
  picker_ = RendererViewController::make();
  picker_->showIn(*owner_);
  window_->layoutIfNeeded();
  auto container = picker_->containerView.lock();
  const double resting = kPhone.height - container->frame().size.height;
  // The frame holds the final place as soon as the animation begins; the presentation holds what
  // is on screen at the moment. Only the latter moves from 667 up to the resting place.
  EXPECT_EQ(container->frame().origin.y, resting);
  EXPECT_EQ(container->presentation().frame.origin.y, kPhone.height) << "starts just below the visible area";
  // Halfway, the test asks only for a place strictly between the two ends, so the easing curve may
  // change without breaking it.
  dispatch::main().advance(RendererViewController::slideSeconds / 2);
  EXPECT_GT(container->presentation().frame.origin.y, resting);
  EXPECT_LT(container->presentation().frame.origin.y, kPhone.height);
  dispatch::main().advance(RendererViewController::slideSeconds / 2);
  EXPECT_EQ(container->presentation().frame.origin.y, resting);
  EXPECT_FALSE(container->hasAnimations());
}

// A tap names the device its row showed when the list was read, whatever happened to the registry
// since; a row whose device has left reports nothing. Every tap closes the picker.
TEST_F(RendererPickerTest, TapsStayBoundToTheRowsDevicesWhenTheRegistryChanges) {
  struct Case {
    const char* name;
    void (*change)(std::vector<BADevicePtr>& devices);
    int row;
    // Empty when the owner must hear nothing; {nullopt} when it must hear once that this computer
    // was chosen.
    std::vector<std::optional<std::string>> reported;
  };
  // The changes separate binding by device from lookup by position or name. With r3 moved to the
  // front the registry reads r3, r1, r2, so row 3 by position would give r2; r3 is expected. With
  // r2 erased, row 2 by position would give r3; nothing is expected.
  const std::vector<Case> cases = {
      {"unchanged", [](std::vector<BADevicePtr>&) {}, 2, {"r2"}},
      {"one found before it and one ahead of it gone",
       [](std::vector<BADevicePtr>& devices) {
         devices.erase(devices.begin());
         devices.insert(devices.begin(), renderer("r9", "TV 9"));
       },
       2,
       {"r2"}},
      {"the last one renamed and moved to the front",
       [](std::vector<BADevicePtr>& devices) {
         auto last = std::static_pointer_cast<fakes::FakeRenderer>(devices.back());
         // Now two devices are called "TV 1" and none "TV 3", so a lookup by the shown name would
         // miss r3 or pick the wrong device.
         last->displayName = "TV 1";
         devices.pop_back();
         devices.insert(devices.begin(), last);
       },
       3,
       {"r3"}},
      {"its own device gone", [](std::vector<BADevicePtr>& devices) { devices.erase(devices.begin() + 1); }, 2, {}},
      {"this computer, all renderers gone",
       [](std::vector<BADevicePtr>& devices) { devices.clear(); },
       0,
       {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    addRenderers({renderer("r1", "TV 1"), renderer("r2", "TV 2"), renderer("r3", "TV 3")});
    owner_->choices.clear();
    showPicker();
    c.change(DataModel::shared().devices);
    // The reload makes the table ask for its rows again; a picker that read the live registry at
    // that point would show the changed names.
    picker_->tableView.lock()->reloadData();
    settle();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{foundation::DeviceInfo::deviceName(), "TV 1", "TV 2", "TV 3"}))
        << "the rows keep what they were read as";
    tapRow(c.row);
    EXPECT_EQ(owner_->choices, c.reported);
    EXPECT_TRUE(pickerClosed());
  }
}

TEST_F(RendererPickerTest, ConnectionCheckRowOpensTheCheckAndChoosesNothing) {
  // The registry is empty, so row 1 is the connection check, and the stored "r5" gives the test a
  // value that must survive the tap.
  DataModel::shared().curRendererId = "r5";
  showPicker();
  tapRow(1);
  EXPECT_TRUE(owner_->choices.empty());
  EXPECT_EQ(DataModel::shared().curRendererId, "r5");
  EXPECT_TRUE(pickerClosed());
  // The check opens over the owner. Less time passes while it is up than its search waits for before
  // it starts: that search would be real.
  dispatch::main().advance(ui::ViewController::transitionDuration);
  auto presented = std::dynamic_pointer_cast<ui::NavigationController>(owner_->presentedViewController());
  ASSERT_TRUE(presented);
  auto check = std::dynamic_pointer_cast<ConnectionViewController>(presented->topViewController());
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->demoOpener) << "its playback tests open the player";
  // Dismissed without animation and before the clock moves on, which ends the check ahead of its
  // search.
  presented->dismiss(false);
  settle();
  EXPECT_FALSE(owner_->presentedViewController());
}

// The stored id matches no device here either; cancelling must leave it as it is and must not
// report nullopt, which would mean this computer.
TEST_F(RendererPickerTest, CancelChoosesNothing) {
  DataModel::shared().curRendererId = "r5";
  showPicker();
  auto cancel = picker_->cancelButton.lock();
  const auto bounds = cancel->bounds();
  touches_->tap(cancel->convertPoint({bounds.size.width / 2, bounds.size.height / 2}, nullptr));
  settle();
  EXPECT_TRUE(owner_->choices.empty());
  EXPECT_EQ(DataModel::shared().curRendererId, "r5");
  EXPECT_TRUE(pickerClosed());
}

}  // namespace
