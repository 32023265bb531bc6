#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace services {

struct HttpCookie {
  std::string name;
  std::string value;
  // Required: a cookie belongs to its domain (".example.com" includes the subdomains).
  std::string domain;
  std::string path = "/";
  // Seconds since 1970; absent for a session cookie.
  std::optional<double> expiresDate;
  bool secure = false;
  bool httpOnly = false;

  friend bool operator==(const HttpCookie&, const HttpCookie&) = default;
};

// The cookies web pages of the app share. Call on the main queue; every completion runs later on
// the main queue, exactly once. A cookie is identified by name, domain and path: setting one
// replaces the cookie with the same three, deleting one removes it.
class WebCookieStore {
 public:
  virtual ~WebCookieStore() = default;

  virtual void getAllCookies(std::function<void(std::vector<HttpCookie>)> completion) = 0;
  virtual void setCookie(const HttpCookie& cookie, std::function<void()> completion = {}) = 0;
  virtual void deleteCookie(const HttpCookie& cookie, std::function<void()> completion = {}) = 0;
};

}  // namespace services
