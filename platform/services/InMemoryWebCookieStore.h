#pragma once

#include <functional>
#include <vector>

#include "platform/services/WebCookieStore.h"

namespace services {

// Cookies kept in memory for as long as the store lives, for pages that have no engine's own store
// to keep them. Main queue only, as every cookie store.
class InMemoryWebCookieStore : public WebCookieStore {
 public:
  void getAllCookies(std::function<void(std::vector<HttpCookie>)> completion) override;
  void setCookie(const HttpCookie& cookie, std::function<void()> completion = {}) override;
  void deleteCookie(const HttpCookie& cookie, std::function<void()> completion = {}) override;

 private:
  std::vector<HttpCookie> cookies_;
};

}  // namespace services
