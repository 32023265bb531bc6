/*
 * Checks the share sheet from its joined text to what its buttons do. One list of items feeds the
 * tests: it is joined directly, or presented over a root screen and answered by taps through the
 * event dispatcher. The results are then read from the pasteboard and from the mail composer's
 * recording. Both are shared by the whole process, so the fixture resets them around each test.
 */
#include "platform/ui/ActivityViewController.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/MailComposer.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"

namespace {

using foundation::MailComposer;
using ui::ActivityItem;
using ui::ActivityViewController;

// The first item ends in a line break and the last begins with one, so the list covers both ways a
// break replaces the space. Only the join between the second text and the URL has no break on
// either side, and only there does the joined text get a space.
const std::vector<ActivityItem> kItems{ActivityItem::text("Hi\r\n"), ActivityItem::text("Stream your photos"),
                                       ActivityItem::url("https://example.org/app"), ActivityItem::text("\r\nEnjoy")};
constexpr const char* kJoined = "Hi\r\nStream your photos https://example.org/app\r\nEnjoy";

// A sheet presented over a root screen, touched through the event dispatcher; mails are recorded,
// the pasteboard is the in-memory one.
class ActivityViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    graphics::TextMeasurer::useFixedAdvance(0.5);
    // Null drops whatever an earlier test copied, so the pasteboard starts without a string.
    ui::Pasteboard::setGeneral(nullptr);
    MailComposer::shared().startRecordingForTesting();
    window_->makeKeyAndVisible();
    ui::setRootViewController(window_, root_);
  }
  void TearDown() override {
    // The root goes first, and the queue runs dry while mails are still recorded and the text
    // measurer is still the fixed one; late work then cannot reach the real ones.
    ui::setRootViewController(window_, nullptr);
    dispatch::main().runUntilIdle();
    MailComposer::shared().stopRecordingForTesting();
    graphics::TextMeasurer::setCurrent(nullptr);
    // The idiom is global, and the tablet test changes it; the other tests expect a phone.
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
  }
  void settle() {
    // Goes 0.05 s past the transition's length so that its end is surely reached, then runs what
    // that end has queued.
    dispatch::main().advance(ui::ViewController::transitionDuration + 0.05);
    dispatch::main().runUntilIdle();
  }
  std::shared_ptr<ActivityViewController> present() {
    auto sheet = ActivityViewController::make(kItems);
    sheet->setSubject("Stream for free");
    root_->present(sheet, true);
    settle();
    return sheet;
  }
  void tapButton(const ActivityViewController& sheet, const ui::AlertActionPtr& action) {
    auto button = const_cast<ActivityViewController&>(sheet).buttonFor(action);
    // A failed ASSERT leaves only this helper, not the calling test, whose later checks still run.
    ASSERT_TRUE(button);
    const auto b = button->bounds();
    dispatcher_.tap(button->convertPoint({b.size.width / 2, b.size.height / 2}, nullptr));
    settle();
  }

  // The order matters: the dispatcher is built from window_, so window_ must be declared before
  // it.
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, {320, 568}});
  ui::ViewControllerPtr root_ = std::make_shared<ui::ViewController>();
  ui::EventDispatcher dispatcher_{window_};
};

TEST_F(ActivityViewControllerTest, TheItemsJoinIntoOneTextWithSpacesOnlyWhereNoLineBreakIs) {
  EXPECT_EQ(ActivityViewController::joinedText(kItems), kJoined);
  // An empty item adds neither text nor a second space: "a", "" and "b" give "a b".
  EXPECT_EQ(
      ActivityViewController::joinedText({ActivityItem::text("a"), ActivityItem::text(""), ActivityItem::url("b")}),
      "a b");
  EXPECT_EQ(ActivityViewController::joinedText({}), "");
}

TEST_F(ActivityViewControllerTest, ASheetOfCopyMailAndCancel) {
  auto sheet = present();
  ASSERT_EQ(sheet->actions().size(), 3u);
  EXPECT_EQ(sheet->preferredStyle(), ui::AlertControllerStyle::actionSheet);
  EXPECT_EQ(*sheet->actions()[0]->title(), "Copy");
  EXPECT_EQ(*sheet->actions()[1]->title(), "E-mail");
  EXPECT_EQ(sheet->actions()[2]->style(), ui::AlertActionStyle::cancel);
}

// The three blocks share one pasteboard and one mail recording, so each builds on what the last
// one left: the single mail counted at the end is the one sent by the second block.
TEST_F(ActivityViewControllerTest, CopyPutsTheTextOnThePasteboardAndMailHandsSubjectAndBodyOver) {
  {
    auto sheet = present();
    tapButton(*sheet, sheet->copyAction());
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(ui::Pasteboard::general().string(), kJoined);
    EXPECT_TRUE(MailComposer::shared().recordedMailsForTesting().empty());
  }
  {
    // Removes the text copied by the first block; otherwise the check that mailing leaves the
    // pasteboard alone would find it.
    ui::Pasteboard::setGeneral(nullptr);
    auto sheet = present();
    tapButton(*sheet, sheet->mailAction());
    EXPECT_EQ(MailComposer::shared().recordedMailsForTesting(),
              (std::vector<MailComposer::Mail>{{"Stream for free", kJoined}}));
    EXPECT_EQ(ui::Pasteboard::general().string(), std::nullopt);
  }
  {
    auto sheet = present();
    // The point lies near the top of the 568-point window, well above a sheet that sits at the
    // bottom.
    dispatcher_.tap({160, 40});  // outside: cancels
    settle();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(MailComposer::shared().recordedMailsForTesting().size(), 1u);
    EXPECT_EQ(ui::Pasteboard::general().string(), std::nullopt);
  }
}

TEST_F(ActivityViewControllerTest, OnATabletItSitsAtItsAnchor) {
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::pad);
  ui::resizeWindow(window_, {1024, 768});
  auto sheet = ActivityViewController::make(kItems);
  sheet->popoverAnchor().sourceView = root_->view();
  // An empty rectangle at (512, 192) makes the anchor a single point, halfway across the
  // 1024-point window.
  sheet->popoverAnchor().sourceRect = {{512, 192}, {0, 0}};
  root_->present(sheet, true);
  settle();
  EXPECT_TRUE(sheet->isShownAsPopover());
  // A popover has no cancel box, though the cancel action is still part of the sheet.
  EXPECT_EQ(sheet->cancelView(), nullptr);
}

}  // namespace
