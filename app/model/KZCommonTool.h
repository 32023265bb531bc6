#pragma once

#include <optional>
#include <string>

// The maker's shared helpers, with their texts in the common resource bundle
// "KZCommonResource.bundle" inside the app's resources. Callable from any thread.
class KZCommonTool {
 public:
  // The common bundle's text for `key` (user's language, then Base, then the key); "" for no key.
  static std::string KZLocalizedString(const std::optional<std::string>& key);

  // The maker's web-service language code for the user's first preferred language ("enu" when
  // there is none or it is not one the services know).
  static std::string getLanguageCode();

  // Whether `text` has the form of an e-mail address.
  static bool validEmail(const std::string& text);

  // `text` wrapped in a block with the maker's font style, line breaks as "<br>".
  static std::string appendCssStyle(const std::string& text);
};
