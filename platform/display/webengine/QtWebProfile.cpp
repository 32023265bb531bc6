/*
 * Owns the engine profile and the one cookie store that its pages share, so a cookie set through
 * one page's store is seen by all.
 */
#include "platform/display/webengine/QtWebProfile.h"

#include "platform/display/webengine/QtWebCookieStore.h"
#include "platform/display/webengine/QtWebPage.h"

#include <QString>
#include <QWebEngineProfile>

namespace display {

QtWebProfile::QtWebProfile(const std::string& storagePath, const std::string& cachePath)
    : profile_(std::make_unique<QWebEngineProfile>(QStringLiteral("BeamoraPRO"))) {
  // Both folders are set before the cookie store is made, because its constructor at once asks for
  // the saved cookies to be loaded.
  profile_->setPersistentStoragePath(QString::fromStdString(storagePath));
  profile_->setCachePath(QString::fromStdString(cachePath));
  cookies_ = std::make_shared<QtWebCookieStore>(*profile_->cookieStore());
}

QtWebProfile::~QtWebProfile() {
  // Pages hold the store; it keeps its copy of the cookies once the profile is gone.
  cookies_->detach();
  profile_.reset();
}

std::unique_ptr<WebPage> QtWebProfile::makePage(QWidget& parent) {
  return std::make_unique<QtWebPage>(*profile_, cookies_, parent);
}

std::shared_ptr<services::WebCookieStore> QtWebProfile::cookieStore() {
  return cookies_;
}

}  // namespace display
