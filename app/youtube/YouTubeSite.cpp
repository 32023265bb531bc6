/*
 * Looks up the site's addresses in the service configuration on each call, handing it a built-in
 * default for every key, and matches host names by whole labels.
 */
#include "app/youtube/YouTubeSite.h"

#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Text.h"

namespace youtubesite {

namespace {

std::string setting(const char* key, const char* fallback) {
  return foundation::ServiceConfiguration::shared().value(key, fallback);
}

std::string_view withoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

}  // namespace

std::string mobileUrl() {
  return setting("youtube.mobileURL", "https://m.youtube.com");
}

std::string domain() {
  return setting("youtube.domain", "youtube.com");
}

std::string signInDomain() {
  return setting("youtube.signInDomain", "google.com");
}

std::string cookieDomain() {
  return setting("youtube.cookieDomain", "youtube.com");
}

bool hostInDomain(std::string_view host, std::string_view domain) {
  if (host.starts_with('.')) host.remove_prefix(1);
  if (domain.starts_with('.')) domain.remove_prefix(1);
  const auto name = foundation::toLowerAscii(withoutTrailingDot(host));
  const auto suffix = foundation::toLowerAscii(withoutTrailingDot(domain));
  if (name.empty() || suffix.empty()) return false;
  if (name == suffix) return true;
  // The size test keeps the index in range, and the character before the suffix must be a dot.
  // "m.youtube.com" (13) against "youtube.com" (11) looks at index 13 - 11 - 1 = 1, the dot.
  return name.size() > suffix.size() + 1 && name.ends_with(suffix) && name[name.size() - suffix.size() - 1] == '.';
}

}  // namespace youtubesite
