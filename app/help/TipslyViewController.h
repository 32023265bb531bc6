#pragma once

#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/ViewController.h"

// The promotion of the maker's help and tutorial app, Kelo Tipsly: a headline, a description,
// what the app holds as bullet lines, and a button that opens the app's page on the store's web
// site in the browser. Its spacings follow the device: tablets have one set, phones one for
// portrait and one for landscape, switched as the phone turns.
//
// Main thread only.
class TipslyViewController : public ui::ViewController {
 public:
  // Scene of the storyboard "Main".
  static constexpr const char* sceneIdentifier = "tipslyViewController";
  // foundation::ServiceConfiguration key of the store page's address; its "%@" is the storefront.
  static constexpr const char* storePageUrlKey = "tipsly.storePageURL";
  static constexpr const char* bullet = "\u2022";

  // The spacings of one layout column.
  struct Spacings {
    double tipslyTop;
    double tipslyDesTop;
    double appStoreTop;
    double whatStringTop;
    double latestStringTop;
    double bulletTop;  // the five bullet lines after the first
  };
  static constexpr Spacings kTablet{30, 20, 50, 20, 20, 10};
  static constexpr Spacings kPhonePortrait{30, 16, 30, 16, 10, 8};
  static constexpr Spacings kPhoneLandscape{10, 3, 10, 10, 3, 3};
  // Tablets only; phones keep the scene's values.
  static constexpr double kTabletButtonWidth = 270;
  static constexpr double kTabletButtonHeight = 80;
  static constexpr double kTabletContainerLeft = 80;

  static std::shared_ptr<TipslyViewController> make();

  TipslyViewController() = default;

  // The scene's labels.
  std::weak_ptr<ui::Label> tipslyLabel;
  std::weak_ptr<ui::Label> masterLabel;
  std::weak_ptr<ui::Label> whatLabel;
  std::weak_ptr<ui::Label> latestLabel;
  std::weak_ptr<ui::Label> frequentlyLabel;
  std::weak_ptr<ui::Label> applicationLabel;
  std::weak_ptr<ui::Label> tutorialsLabel;
  std::weak_ptr<ui::Label> glossaryLabel;
  std::weak_ptr<ui::Label> endUserLabel;
  std::weak_ptr<ui::Button> appStoreButton;
  // The scene's constraints.
  ui::LayoutConstraintPtr containerViewLeft;
  ui::LayoutConstraintPtr tipslyTop;
  ui::LayoutConstraintPtr tipslyDesTop;
  ui::LayoutConstraintPtr whatStringTop;
  ui::LayoutConstraintPtr latestStringTop;
  ui::LayoutConstraintPtr frequentlyStringTop;
  ui::LayoutConstraintPtr applicationStringTop;
  ui::LayoutConstraintPtr tutorialStringTop;
  ui::LayoutConstraintPtr glossaryStringTop;
  ui::LayoutConstraintPtr endUserStringTop;
  ui::LayoutConstraintPtr appStoreTop;
  ui::LayoutConstraintPtr appbtnHeight;
  ui::LayoutConstraintPtr appbtnWidth;

  // The store's country for a localization ("en" -> "us", "zh-Hant" -> "tw", ...; compared
  // without regard to case); any other localization is its own storefront.
  static std::string storefront(const std::string& localization);
  // The localization the app is shown in: the first preferred language, as the table of
  // `storefront` spells it where it has a row ("zh-Hant-TW" -> "zh-Hant"), else its language
  // ("de-AT" -> "de"); "en" when there is none.
  static std::string preferredLocalization();
  // The store page for the preferred localization's storefront.
  static std::string storePageUrl();
  // "• " and the text of `key`.
  static std::string bulletLine(const std::string& key);

  void onDone();
  // Opens the store page in the browser (web addresses only).
  void tapAppStore();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void willRotate(ui::InterfaceOrientation orientation, double duration) override;

 private:
  void applyLayout(ui::InterfaceOrientation orientation);
};
