#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/TableView.h"

// What the support screens share: their texts and images from the framework's bundle, the e-mail
// check, the HTML wrapper of the user's text and the pull-to-refresh set-up. Main thread only
// (the pull-to-refresh callback runs there).
class FDUtil {
 public:
  // The support screens' string table in the framework's bundle.
  static constexpr const char* stringTable = "FreshDesk";
  // The user-defaults keys of the helpdesk user.
  static constexpr const char* userNameKey = "FreshDesk.UserName";
  static constexpr const char* userEmailKey = "FreshDesk.UserEmail";
  static constexpr const char* userValidKey = "FreshDesk.UserValid";

  // The text of `key` in the table, else in the base localization's default table, else the key;
  // an absent key gives the empty text.
  static std::string localizedStringWithKey(const std::optional<std::string>& key);
  // From the framework's bundle, else from the app's.
  static std::optional<graphics::Image> imageWithName(const std::string& name);
  static bool isValidEmail(const std::string& text);
  // The user's text made safe for an HTML body (&, <, >, " and ' escaped), inside the support
  // body's styled div, each line break as "<br>".
  static std::string appendCSSStyle(const std::string& text);
  // A pull-to-refresh header on the table whose start runs `refreshBlock`, with the support
  // screens' titles and no last-updated time.
  static void configMJTableview(ui::TableView& tableView, std::function<void()> refreshBlock);

  // The saved helpdesk user (empty when none).
  static std::string savedUserName();
  static std::string savedUserEmail();
  static bool savedUserValid();
};
