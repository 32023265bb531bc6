#pragma once

#include <functional>
#include <vector>

#include "platform/services/WebCookieStore.h"

#include <QPointer>

class QWebEngineCookieStore;

namespace display {

// The cookie store of the pages' shared profile. Chromium keeps the cookies on its own threads
// and tells of each one added or removed; this keeps a copy of what it told, so reads answer
// from that copy. Cookies the profile keeps from earlier runs appear once it has loaded them
// (asked for at start). Main thread only; completions are posted on the main queue.
class QtWebCookieStore : public services::WebCookieStore {
 public:
  explicit QtWebCookieStore(QWebEngineCookieStore& store);
  ~QtWebCookieStore() override;

  void getAllCookies(std::function<void(std::vector<services::HttpCookie>)> completion) override;
  void setCookie(const services::HttpCookie& cookie, std::function<void()> completion = {}) override;
  void deleteCookie(const services::HttpCookie& cookie, std::function<void()> completion = {}) override;

  // The profile is going away: the store keeps its copy and changes nothing from then on.
  void detach();

 private:
  void added(const services::HttpCookie& cookie);
  void removed(const services::HttpCookie& cookie);

  QPointer<QWebEngineCookieStore> store_;
  std::vector<services::HttpCookie> cookies_;
};

}  // namespace display
