#pragma once

#include <string>
#include <string_view>

// Where the video site lives, from ServiceConfiguration: its mobile page, its domain, the domain
// of its sign-in provider, and the domain whose cookies the relay sends. The shipped defaults are
// the real site's; tests point them at stand-ins on loopback. Values are never logged.
namespace youtubesite {

// "https://host" without a path: the page the site screen opens.
std::string mobileUrl();
std::string domain();
std::string signInDomain();
std::string cookieDomain();

// Whether `host` is `domain` itself or a name under it ("m.site.com" under "site.com", but not
// "evilsite.com" nor "site.com.evil.net"), ignoring case and one trailing dot of either. A leading
// dot of `host` (a cookie's domain) is ignored too. Empty names match nothing.
bool hostInDomain(std::string_view host, std::string_view domain);

}  // namespace youtubesite
