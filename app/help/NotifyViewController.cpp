/*
 * Builds and runs a small pop-up with two buttons that asks about notifications. loadView makes
 * the views, viewDidLoad fills in texts and tap handlers, and each layout pass places the panel in
 * the middle of the host's area. A tap passes its answer to SettingsManager, and for a first yes
 * also to NotifyManager, and starts the closing animation. The views are removed only when that
 * animation has run to its end.
 */
#include "app/help/NotifyViewController.h"

#include <algorithm>

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "app/help/NotifyManager.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/graphics/Font.h"
#include "platform/ui/AffineTransform.h"

namespace {

constexpr double kPadding = 20;
constexpr double kTitleHeight = 30;
constexpr double kQuestionTop = 58;
constexpr double kButtonHeight = 44;
constexpr double kButtonSpacing = 8;
constexpr graphics::Color kWhite{1, 1, 1, 1};
constexpr graphics::Color kClear{0, 0, 0, 0};

}  // namespace

void NotifyViewController::loadView() {
  // The starting size hardly matters: the flexible width and height let the view follow its host,
  // and viewDidLayoutSubviews places the panel from the bounds it then has.
  auto root = ui::View::make({{0, 0}, {320, 480}});
  root->setBackgroundColor(kClear);
  root->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);

  auto panel = ui::View::make({{0, 0}, {kPanelWidth, kPanelHeight}});
  panel->setCornerRadius(12);
  panel->setClipsToBounds(true);
  auto title = ui::Label::make();
  title->setFont(graphics::Font::boldSystem(18));
  title->setTextAlignment(ui::TextAlignment::center);
  auto question = ui::Label::make();
  question->setFont(graphics::Font::system(15));
  question->setTextAlignment(ui::TextAlignment::center);
  question->setNumberOfLines(0);
  question->setTextColor(assetColor("SecondaryLabel"));
  auto get = ui::Button::make();
  get->setBackgroundColor(kAccentColor);
  // Half the height, 22, rounds the ends of the button fully.
  get->setCornerRadius(kButtonHeight / 2);
  get->setTitleColor(kWhite, ui::ControlState::normal);
  auto notNow = ui::Button::make();
  notNow->setTitleColor(kAccentColor, ui::ControlState::normal);
  for (const ui::ViewPtr& subview :
       {ui::ViewPtr(title), ui::ViewPtr(question), ui::ViewPtr(get), ui::ViewPtr(notNow)}) {
    panel->addSubview(subview);
  }
  root->addSubview(panel);

  // These members are weak: the view tree owns the views. Each one must already have been added to
  // the panel, and the panel to the root, or it would be gone when loadView returns.
  containerView = panel;
  titleLabel = title;
  questionLabel = question;
  getNotifyBtn = get;
  notNowBtn = notNow;
  setView(root);
}

void NotifyViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  if (auto panel = containerView.lock()) panel->setBackgroundColor(assetColor("Background"));
  if (auto title = titleLabel.lock()) {
    title->setTextColor(assetColor("Label"));
    title->setText(localizedString("nofication_title"));
  }
  if (auto question = questionLabel.lock()) question->setText(localizedString("nofication_question"));
  auto self = std::static_pointer_cast<NotifyViewController>(shared_from_this());
  std::weak_ptr<NotifyViewController> weak = self;
  if (auto get = getNotifyBtn.lock()) {
    get->setTitle(localizedString("get_notifications"), ui::ControlState::normal);
    get->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
      if (auto screen = weak.lock()) screen->tapGetNotification();
    });
  }
  if (auto notNow = notNowBtn.lock()) {
    // The flag is read here for the title and again in tapNotnow for the action. Changing it in
    // between would make the button do something other than it says.
    notNow->setTitle(localizedString(isNeverShow ? "never_ask_again" : "not_now"), ui::ControlState::normal);
    notNow->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
      if (auto screen = weak.lock()) screen->tapNotnow();
    });
  }
}

void NotifyViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  auto panel = containerView.lock();
  if (!panel) return;
  // The panel sits in the middle of the host; a transform set by the zoom-out stays untouched.
  const graphics::Rect bounds = view()->bounds();
  // Keeps 20 points free on each side of a narrow host: a host 320 wide gives the full 280, one
  // 300 wide gives 260. The lower limit of 0 keeps a tiny host from producing a negative width.
  const double width = std::min(kPanelWidth, std::max(0.0, bounds.size.width - 2 * kPadding));
  panel->setBounds({{0, 0}, {width, kPanelHeight}});
  panel->setCenter({bounds.size.width / 2, bounds.size.height / 2});
  const double inner = std::max(0.0, width - 2 * kPadding);
  if (auto title = titleLabel.lock()) title->setFrame({{kPadding, kPadding}, {inner, kTitleHeight}});
  // Placed upwards from the bottom edge: 240 - 10 - 44 puts the second button at 186, and 186 - 8
  // - 44 puts the first at 134.
  const double notNowTop = kPanelHeight - kPadding / 2 - kButtonHeight;
  const double getTop = notNowTop - kButtonSpacing - kButtonHeight;
  if (auto question = questionLabel.lock()) {
    // The question takes what is left between title and buttons: 134 - 8 - 58 gives it a height of
    // 68.
    question->setFrame({{kPadding, kQuestionTop}, {inner, std::max(0.0, getTop - kButtonSpacing - kQuestionTop)}});
  }
  if (auto get = getNotifyBtn.lock()) get->setFrame({{kPadding, getTop}, {inner, kButtonHeight}});
  if (auto notNow = notNowBtn.lock()) notNow->setFrame({{kPadding, notNowTop}, {inner, kButtonHeight}});
}

void NotifyViewController::tapGetNotification() {
  // The pop-up closes on either path below, whether or not there is still something to ask.
  dismissPopup();
  auto& settings = SettingsManager::shared();
  if (settings.systemNotificationShowed) {
    // The phone would open the app's page in the system settings; a desktop has no such page.
    advancedLogger.info("NotifyViewController: notifications are managed in the desktop's own settings");
    return;
  }
  NotifyManager::shared().requestAuthorizationAndRegister();
  // Set once the request has been made, whatever the user answers, so later taps take the branch
  // above. Saving comes after the change so that the new value is the one stored.
  settings.systemNotificationShowed = true;
  settings.save();
}

void NotifyViewController::tapNotnow() {
  if (isNeverShow) {
    auto& settings = SettingsManager::shared();
    // Recorded only when the button offered "never ask again"; a plain "not now" changes no
    // setting.
    settings.nevershowNotification = true;
    settings.save();
  }
  dismissPopup();
}

void NotifyViewController::dismissPopup() {
  // The animation block holds the view strongly, while the completion holds view and controller
  // weakly. Either may be gone by then, and each is tested before use.
  auto shown = view();
  std::weak_ptr<NotifyViewController> weak = std::static_pointer_cast<NotifyViewController>(shared_from_this());
  ui::View::animate(
      kDismissSeconds,
      [shown] {
        // The view grows to 1.3 times its size while it fades out.
        shown->setTransform(ui::AffineTransform::makeScale(kDismissScale, kDismissScale));
        shown->setAlpha(0);
      },
      [weak, weakView = std::weak_ptr<ui::View>(shown)](bool finished) {
        // Interrupted (the host took over the view), the host decides what stays.
        if (!finished) return;
        if (auto popup = weakView.lock()) popup->removeFromSuperview();
        if (auto screen = weak.lock(); screen && screen->popTransparentView) {
          screen->popTransparentView->removeFromSuperview();
        }
      });
}
