#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/Views/ImageViewLoads.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

// A small advert for the maker's PC media server: a picture, a title and an underlined link text;
// a tap anywhere on it opens the link. It can refill itself from the advert configuration on the
// maker's content server (`jsonFetch`), taking the first entry meant for this app.
//
// Links and picture addresses that arrive in the configuration are used only when they are web
// addresses (http, https); a tap opens only web links, or the shopping app's rewrite of one for
// Chinese users.
//
// Main thread only. The configuration's download completes on the HTTP client's thread, which
// parses it and hands the result to the main queue; a controller released meanwhile gets nothing.
class HBXAdvViewController : public ui::ViewController {
 public:
  // Scene of the storyboard "Main": the controller with its views and the shipped texts.
  static constexpr const char* sceneIdentifier = "hbxAdvViewController";
  static constexpr const char* imageAssetName = "Kelo_Hearthbox";
  // Keys of foundation::ServiceConfiguration: the content server's base URL (the configuration is
  // "/bma/ad_config.json" under it) and the link a tap opens until a configuration names another.
  static constexpr const char* contentBaseUrlKey = "advert.contentBaseURL";
  static constexpr const char* defaultLinkKey = "advert.defaultLinkURL";
  static constexpr const char* configurationPath = "/bma/ad_config.json";
  // A configuration is a few hundred bytes; anything near this is not one.
  static constexpr std::size_t kMaxConfigurationBytes = 256 * 1024;
  static constexpr double kConfigurationTimeoutSeconds = 60;

  // The controller as the storyboard scene makes it: views in place, `hbxTitle`,
  // `hbxUnderLineText` and `appName` set to the shipped values.
  static std::shared_ptr<HBXAdvViewController> make();

  HBXAdvViewController();

  std::string hbxTitle;
  std::string hbxUnderLineText;  // HTML
  std::string linkUrl;
  std::string appName;  // this app's key in the configuration's "special" table

  std::weak_ptr<ui::ImageView> hbxImageView;
  std::weak_ptr<ui::Label> hbxTitleLabel;
  std::weak_ptr<ui::Label> hbxLinkLabel;

  // 13, 14 or 15 points, from the screen's width; set by setupView.
  int fontSize() const { return fontSize_; }

  void setupView();
  void setupData();
  // Shows `html` in the link label at the font size, in black.
  void updateLinkText(const std::string& html);
  void onTap(ui::GestureRecognizer& recognizer);
  // Downloads the configuration and applies it (`parse`) on the main queue; a failed download or
  // an answer that is not JSON changes nothing.
  void jsonFetch();
  // Applies a configuration: the first entry of this app's list (or of the common one) whose
  // "devicetype" is 1 or 2 replaces what its non-empty fields name; then the view is shown. A
  // configuration without "contents" or "contents"/"special" changes nothing.
  void parse(const nlohmann::json& configuration);

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  int fontSize_ = 13;
  bool tapInstalled_ = false;
  ImageViewLoads advertImage_;
};
