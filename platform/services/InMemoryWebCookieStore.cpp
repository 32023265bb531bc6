/*
 * Keeps cookies in a plain list that changes at once, inside the call. Completions are posted to
 * the main queue, so they run after the call has returned.
 */
#include "platform/services/InMemoryWebCookieStore.h"

#include "platform/dispatch/MainQueue.h"

#include <utility>

namespace services {

namespace {

// The value is left out, so a cookie with a new value still counts as the same one.
bool sameCookie(const HttpCookie& a, const HttpCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

}  // namespace

void InMemoryWebCookieStore::getAllCookies(std::function<void(std::vector<HttpCookie>)> completion) {
  // The list is copied here, so changes made before the completion runs do not show in its result.
  dispatch::main().async([cookies = cookies_, completion = std::move(completion)] {
    if (completion) completion(cookies);
  });
}

void InMemoryWebCookieStore::setCookie(const HttpCookie& cookie, std::function<void()> completion) {
  std::erase_if(cookies_, [&](const HttpCookie& kept) { return sameCookie(kept, cookie); });
  cookies_.push_back(cookie);
  dispatch::main().async([completion = std::move(completion)] {
    if (completion) completion();
  });
}

void InMemoryWebCookieStore::deleteCookie(const HttpCookie& cookie, std::function<void()> completion) {
  std::erase_if(cookies_, [&](const HttpCookie& kept) { return sameCookie(kept, cookie); });
  dispatch::main().async([completion = std::move(completion)] {
    if (completion) completion();
  });
}

}  // namespace services
