/*
 * Gives the support screens stateless helpers for texts, images, address checks, HTML and saved
 * user data. Lookups go from the framework's own resources to wider ones, and missing settings
 * become empty or false, so callers of the text and settings helpers need not handle absence.
 */
#include "components/support/FDUtil.h"

#include <regex>

#include "components/support/KeloResources.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ScrollViewRefresh.h"

namespace {

// The text escaped for an HTML body, each line break as "<br>".
std::string escapeHtml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  // A single pass over the input means the ampersands added by a replacement are not escaped
  // again: "a<b" becomes "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      case '\n':
        escaped += "<br>";
        break;
      default:
        // The bytes of multi-byte UTF-8 characters land here unchanged, since the replaced
        // characters are all ASCII.
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string FDUtil::localizedStringWithKey(const std::optional<std::string>& key) {
  if (!key) return {};
  std::string text = keloString(*key, stringTable);
  // keloString returns the key itself when it finds nothing, so a text equal to its key counts as
  // missing and the default table is tried.
  if (!text.empty() && text != *key) return text;
  if (auto base = keloBundle().localizedString(*key, "Localizable", "Base"); base && !base->empty()) return *base;
  return *key;
}

std::optional<graphics::Image> FDUtil::imageWithName(const std::string& name) {
  if (auto image = keloImage(name)) return image;
  return graphics::Image::named(name);
}

bool FDUtil::isValidEmail(const std::string& text) {
  static const std::regex pattern("^.+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2}[A-Za-z]*$");
  return std::regex_match(text, pattern);
}

std::string FDUtil::appendCSSStyle(const std::string& text) {
  return "<div style=\"font-family:verdana, arial, sans-serif; font-size:14px;\">" + escapeHtml(text) + "</div>";
}

void FDUtil::configMJTableview(ui::TableView& tableView, std::function<void()> refreshBlock) {
  auto header = ui::addHeader(tableView, std::move(refreshBlock));
  // The header may come without this label, hence the check.
  if (header->lastUpdateTimeLabel) header->lastUpdateTimeLabel->setHidden(true);
  header->setTitle(localizedStringWithKey("pull_to_refresh"), ui::RefreshState::normal);
  header->setTitle(localizedStringWithKey("release_to_refresh_now"), ui::RefreshState::pulling);
  header->setTitle(localizedStringWithKey("refresh"), ui::RefreshState::refreshing);
}

std::string FDUtil::savedUserName() {
  return foundation::UserDefaults::standard().stringForKey(userNameKey).value_or("");
}

std::string FDUtil::savedUserEmail() {
  return foundation::UserDefaults::standard().stringForKey(userEmailKey).value_or("");
}

bool FDUtil::savedUserValid() {
  return foundation::UserDefaults::standard().boolForKey(userValidKey).value_or(false);
}
