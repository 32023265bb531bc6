#pragma once

#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

// The About screen: the app's name and version, two legal notices (the first with the current
// year), and the licence agreement and privacy statement, each opening in the in-app web page
// screen pushed on this screen's navigation controller. Six taps on the logo reveal a button that
// registers this installation to the push test channel, or unregisters it.
//
// Main thread only.
class AboutViewController : public ui::ViewController {
 public:
  // Scene of the storyboard "Main".
  static constexpr const char* sceneIdentifier = "aboutViewController";
  static constexpr int kTestChannelTaps = 6;
  static constexpr const char* registerTitle = "Register to test channel";
  static constexpr const char* unregisterTitle = "Unregister from test channel";
  // On the maker's web site (foundation::ServiceConfiguration key "webLink.siteBaseURL"); "%@" is
  // the site's language code.
  static constexpr const char* licensePath = "/%@/corp-legal/end-user-agreement.php?viewmode=blank";
  static constexpr const char* privacyStatementPath = "/eng/corp-legal/privacy.php";

  static std::shared_ptr<AboutViewController> make();

  AboutViewController() = default;

  // The scene's views.
  std::weak_ptr<ui::Label> versionText;
  std::weak_ptr<ui::Label> licenseText;
  std::weak_ptr<ui::Label> license1;
  std::weak_ptr<ui::Label> license2;
  std::weak_ptr<ui::ImageView> logoImageView;
  std::weak_ptr<ui::Label> privacyStatementLabel;
  std::weak_ptr<ui::Button> testChannelBtn;
  std::weak_ptr<ui::View> openTestChannelButton;

  // The addresses the two links open.
  static std::string licenseUrl();
  static std::string privacyStatementUrl();
  // The first legal notice for a year: its "%d" replaced by the year.
  static std::string firstLegalNotice(int year);

  void onDone();
  // Registers to the test channel (asking for notification permission first) or unregisters.
  void tapTestChannel();
  // Shows the test-channel button, titled for what a tap on it would do.
  void onTapChannel();
  void endUserAgreementDidTap();
  void privacyStatementDidTap();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  void pushWebPage(const std::string& url, const std::string& title);
};
