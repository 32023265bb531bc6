#pragma once

#include <memory>
#include <string>

#include "platform/display/WebEngineModule.h"

class QWebEngineProfile;

namespace display {

class QtWebCookieStore;

// The profile every page shares, named so that it keeps its cookies and storage between runs
// (Qt's default one keeps nothing). Making it starts Chromium. Main thread only.
class QtWebProfile : public WebProfile {
 public:
  QtWebProfile(const std::string& storagePath, const std::string& cachePath);
  ~QtWebProfile() override;
  QtWebProfile(const QtWebProfile&) = delete;
  QtWebProfile& operator=(const QtWebProfile&) = delete;

  std::unique_ptr<WebPage> makePage(QWidget& parent) override;
  std::shared_ptr<services::WebCookieStore> cookieStore() override;

 private:
  std::unique_ptr<QWebEngineProfile> profile_;
  std::shared_ptr<QtWebCookieStore> cookies_;
};

}  // namespace display
