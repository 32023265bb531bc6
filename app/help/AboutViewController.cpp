/*
 * Shows the app's version, links to the license and privacy pages, two legal notices and a hidden
 * switch for the test channel. loadView builds the views, viewDidLoad fills in texts and actions,
 * and viewDidLayoutSubviews places everything by hand. The root view owns the subviews while the
 * members refer to them weakly, so each use locks the pointer first. Repeated taps on the logo
 * area reveal the test button, whose own tap flips and saves the setting. The two links build
 * their addresses from one configurable site base and open in a pushed web page.
 */
#include "app/help/AboutViewController.h"

#include <algorithm>
#include <chrono>

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "app/Views/ViewHelpers.h"
#include "app/help/MRTutorialWebLink.h"
#include "app/help/NotifyManager.h"
#include "app/help/WebViewController.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

namespace {

constexpr const char* kDefaultSiteBaseUrl = "http://www.kelo.example";
constexpr const char* kLogoImage = "BMA_Logo";
constexpr double kMargin = 20;
constexpr double kLogoSide = 96;
constexpr double kLogoTop = 40;
constexpr double kLineHeight = 24;
constexpr double kNoticeHeight = 54;

// Slashes at the end are dropped, so a base configured with or without them gives the same address
// once a path is added. A value made only of slashes becomes empty, which also ends the loop.
std::string siteBase() {
  std::string base =
      foundation::ServiceConfiguration::shared().value(MRTutorialWebLink::siteBaseUrlKey, kDefaultSiteBaseUrl);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

int currentYear() {
  // The clock is cut to whole days because year_month_day is built from a day count. The day is
  // counted in UTC, so around New Year the year can differ from the local one for some hours.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(today).year());
}

ui::LabelPtr makeLabel(double size, graphics::Color color, int lines = 1) {
  auto label = ui::Label::make();
  label->setFont(graphics::Font::system(size));
  label->setTextColor(color);
  label->setTextAlignment(ui::TextAlignment::center);
  label->setNumberOfLines(lines);
  return label;
}

}  // namespace

std::shared_ptr<AboutViewController> AboutViewController::make() {
  return std::make_shared<AboutViewController>();
}

std::string AboutViewController::licenseUrl() {
  std::string path = licensePath;
  // licensePath must contain "%@": without it find returns npos and replace throws
  // std::out_of_range. The two characters give way to the web language code.
  path.replace(path.find("%@"), 2, URLHelper::webLanguageCode());
  return siteBase() + path;
}

std::string AboutViewController::privacyStatementUrl() {
  return siteBase() + privacyStatementPath;
}

std::string AboutViewController::firstLegalNotice(int year) {
  std::string text = localizedString("about_legal_notice_1");
  // Only the first "%d" is replaced, and a translation without one is returned as it is.
  if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(year));
  return text;
}

void AboutViewController::loadView() {
  // This size is only a start; viewDidLayoutSubviews sets the subviews' frames from the real
  // bounds.
  auto root = ui::View::make({{0, 0}, {320, 568}});
  auto logo = std::make_shared<ui::ImageView>();
  logo->setContentMode(ui::ContentMode::scaleAspectFit);
  auto trigger = ui::View::make();
  auto version = makeLabel(17, assetColor("Label"));
  auto license = makeLabel(15, kAccentColor);
  auto privacy = makeLabel(15, kAccentColor);
  auto notice1 = makeLabel(12, assetColor("SecondaryLabel"), 0);
  auto notice2 = makeLabel(12, assetColor("SecondaryLabel"), 0);
  auto channel = ui::Button::make();
  channel->setTitleColor(kAccentColor, ui::ControlState::normal);
  // The trigger is added last so that it lies above the logo, whose frame it shares, and receives
  // the taps.
  for (const ui::ViewPtr& subview :
       {ui::ViewPtr(logo), ui::ViewPtr(version), ui::ViewPtr(license), ui::ViewPtr(privacy), ui::ViewPtr(notice1),
        ui::ViewPtr(notice2), ui::ViewPtr(channel), trigger}) {
    root->addSubview(subview);
  }
  // The members do not keep the views alive. The subviews were added to root above and root goes
  // to setView below, so they still exist once the local pointers are gone.
  logoImageView = logo;
  openTestChannelButton = trigger;
  versionText = version;
  licenseText = license;
  privacyStatementLabel = privacy;
  license1 = notice1;
  license2 = notice2;
  testChannelBtn = channel;
  setView(root);
}

void AboutViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setTitle(localizedString("About"));
  view()->setBackgroundColor(assetColor("Background"));
  if (auto label = license1.lock()) label->setText(firstLegalNotice(currentYear()));
  if (auto label = license2.lock()) label->setText(localizedString("about_legal_notice_2"));
  if (auto label = licenseText.lock()) label->setText(localizedString("end_user_license_agreement"));
  if (auto label = privacyStatementLabel.lock()) label->setText(localizedString("privacy_statement"));
  if (auto label = versionText.lock()) {
    label->setText(localizedString("Kelo Beamora") + " " + foundation::DeviceInfo::appVersion());
  }
  if (auto logo = logoImageView.lock()) logo->setImage(graphics::Image::named(kLogoImage));

  std::weak_ptr<AboutViewController> weak = std::static_pointer_cast<AboutViewController>(shared_from_this());
  // A left button that was set before the view loaded is kept.
  if (!navigationItem()->leftBarButtonItem()) {
    navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
      if (auto screen = weak.lock()) screen->onDone();
    }));
  }
  if (auto label = licenseText.lock()) {
    addTapAction(*label, 1, [weak](ui::TapGestureRecognizer&) {
      if (auto screen = weak.lock()) screen->endUserAgreementDidTap();
    });
  }
  if (auto label = privacyStatementLabel.lock()) {
    addTapAction(*label, 1, [weak](ui::TapGestureRecognizer&) {
      if (auto screen = weak.lock()) screen->privacyStatementDidTap();
    });
  }
  if (auto trigger = openTestChannelButton.lock()) {
    addTapAction(*trigger, kTestChannelTaps, [weak](ui::TapGestureRecognizer&) {
      if (auto screen = weak.lock()) screen->onTapChannel();
    });
  }
  if (auto button = testChannelBtn.lock()) {
    button->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
      if (auto screen = weak.lock()) screen->tapTestChannel();
    });
    // Stays hidden until the taps on the trigger reach onTapChannel, which also gives the button
    // its title.
    button->setHidden(true);
  }
}

// Stacks the logo, labels and button down from the top and the notices up from the bottom. In a
// 320 by 568 view with a top inset of 20 and none below, the logo is at x 112, y 60; the labels
// are at 172, 208 and 244, and the button at 280. The notices start at 440 and 494 and end at 548,
// one margin above the edge.
void AboutViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  const graphics::Size size = view()->bounds().size;
  const double top = view()->safeAreaInsets().top;
  const double bottom = size.height - view()->safeAreaInsets().bottom;
  // A view narrower than the two margins, 40 in all, would otherwise give a negative width.
  const double width = std::max(0.0, size.width - 2 * kMargin);
  const graphics::Rect logoFrame{{(size.width - kLogoSide) / 2, top + kLogoTop}, {kLogoSide, kLogoSide}};
  if (auto logo = logoImageView.lock()) logo->setFrame(logoFrame);
  if (auto trigger = openTestChannelButton.lock()) trigger->setFrame(logoFrame);
  double y = logoFrame.origin.y + kLogoSide + 16;
  for (const auto& label : {versionText.lock(), licenseText.lock(), privacyStatementLabel.lock()}) {
    if (label) label->setFrame({{kMargin, y}, {width, kLineHeight}});
    // Moves on even if a label is gone, so the views below keep their places.
    y += kLineHeight + 12;
  }
  if (auto button = testChannelBtn.lock()) button->setFrame({{kMargin, y}, {width, 44}});
  double noticeY = bottom - kMargin - 2 * kNoticeHeight;
  for (const auto& label : {license1.lock(), license2.lock()}) {
    if (label) label->setFrame({{kMargin, noticeY}, {width, kNoticeHeight}});
    noticeY += kNoticeHeight;
  }
}

void AboutViewController::onDone() {
  dismiss(true);
}

// Only reveals the button and changes no setting. The title names what the next tap will do, so it
// offers to unregister while the test channel is on.
void AboutViewController::onTapChannel() {
  auto button = testChannelBtn.lock();
  if (!button) return;
  button->setTitle(SettingsManager::shared().hasTestRegistered ? unregisterTitle : registerTitle,
                   ui::ControlState::normal);
  button->setHidden(false);
}

// The branches read the old value of the flag, so it is flipped after them; permission is
// requested only when the channel is being switched on. The titles are set to the opposite action
// for the next tap.
void AboutViewController::tapTestChannel() {
  auto& settings = SettingsManager::shared();
  auto button = testChannelBtn.lock();
  if (settings.hasTestRegistered) {
    if (button) button->setTitle(registerTitle, ui::ControlState::normal);
  } else {
    NotifyManager::shared().requestAuthorizationAndRegister();
    settings.systemNotificationShowed = true;
    if (button) button->setTitle(unregisterTitle, ui::ControlState::normal);
  }
  settings.hasTestRegistered = !settings.hasTestRegistered;
  // One save stores both the flag and systemNotificationShowed. It comes before subscribeTopics,
  // which is called for either direction, so the new choice is already in the settings by then.
  settings.save();
  advancedLogger.info("AboutViewController: test channel {}", settings.hasTestRegistered ? "on" : "off");
  NotifyManager::shared().subscribeTopics();
}

void AboutViewController::endUserAgreementDidTap() {
  pushWebPage(licenseUrl(), localizedString("end_user_license_agreement"));
}

void AboutViewController::privacyStatementDidTap() {
  pushWebPage(privacyStatementUrl(), localizedString("privacy_statement"));
}

// Does nothing unless this screen is inside a navigation controller. The address and title are set
// before the push, so the page has them when it appears.
void AboutViewController::pushWebPage(const std::string& url, const std::string& title) {
  auto navigation = navigationController();
  if (!navigation) return;
  auto page = WebViewController::fromNib();
  page->url = foundation::Url::parse(url);
  page->shouldDisplayBack = false;
  page->setTitle(title);
  navigation->push(page, true);
}
