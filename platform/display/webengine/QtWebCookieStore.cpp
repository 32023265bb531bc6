/*
 * Keeps a local list of cookies in step with the engine's store and answers reads from it. Both
 * the engine's signals and the callers' own changes go through added() and removed(), so one rule
 * of sameness governs the list. Writes update the list first, then go on to the engine while it is
 * attached. After detach() the list still works, but nothing passes to or from the engine.
 */
#include "platform/display/webengine/QtWebCookieStore.h"

#include "platform/dispatch/MainQueue.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>

#include <algorithm>
#include <cmath>
#include <utility>

namespace display {

namespace {

// The value and expiry are left out, so a cookie with a new value counts as the same one and
// replaces the old. Domains match as exact text: a leading dot makes a different cookie.
bool sameCookie(const services::HttpCookie& a, const services::HttpCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

services::HttpCookie fromQt(const QNetworkCookie& cookie) {
  services::HttpCookie out;
  out.name = cookie.name().toStdString();
  out.value = cookie.value().toStdString();
  out.domain = cookie.domain().toStdString();
  out.path = cookie.path().isEmpty() ? "/" : cookie.path().toStdString();
  // A session cookie leaves expiresDate unset, which toQt() turns back into a cookie without an
  // expiry. Otherwise milliseconds become fractional seconds: 1005 ms gives 1.005.
  if (!cookie.isSessionCookie()) out.expiresDate = cookie.expirationDate().toMSecsSinceEpoch() / 1000.0;
  out.secure = cookie.isSecure();
  out.httpOnly = cookie.isHttpOnly();
  return out;
}

QNetworkCookie toQt(const services::HttpCookie& cookie) {
  QNetworkCookie out(QByteArray::fromStdString(cookie.name), QByteArray::fromStdString(cookie.value));
  out.setDomain(QString::fromStdString(cookie.domain));
  out.setPath(QString::fromStdString(cookie.path));
  if (cookie.expiresDate) {
    // Rounding keeps the millisecond: 1.005 * 1000 can come out just under 1005, and a plain cast
    // would cut it to 1004.
    out.setExpirationDate(
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(*cookie.expiresDate * 1000))));
  }
  out.setSecure(cookie.secure);
  out.setHttpOnly(cookie.httpOnly);
  return out;
}

void post(std::function<void()> completion) {
  if (completion) dispatch::main().async(std::move(completion));
}

}  // namespace

QtWebCookieStore::QtWebCookieStore(QWebEngineCookieStore& store) : store_(&store) {
  QObject::connect(&store, &QWebEngineCookieStore::cookieAdded, &store,
                   [this](const QNetworkCookie& cookie) { added(fromQt(cookie)); });
  QObject::connect(&store, &QWebEngineCookieStore::cookieRemoved, &store,
                   [this](const QNetworkCookie& cookie) { removed(fromQt(cookie)); });
  store.loadAllCookies();
}

QtWebCookieStore::~QtWebCookieStore() {
  detach();
}

void QtWebCookieStore::detach() {
  // The signal lambdas capture this but have the engine's store as their context, so they must be
  // cut here before this object dies.
  if (store_) QObject::disconnect(store_, nullptr, nullptr, nullptr);
  store_ = nullptr;
}

void QtWebCookieStore::added(const services::HttpCookie& cookie) {
  // Dropping any earlier match first keeps one entry per cookie, with the newest last.
  removed(cookie);
  cookies_.push_back(cookie);
}

void QtWebCookieStore::removed(const services::HttpCookie& cookie) {
  std::erase_if(cookies_, [&](const services::HttpCookie& kept) { return sameCookie(kept, cookie); });
}

void QtWebCookieStore::getAllCookies(std::function<void(std::vector<services::HttpCookie>)> completion) {
  if (!completion) return;
  // The list is copied at the call, so changes made before the completion runs do not show in its
  // result.
  dispatch::main().async([cookies = cookies_, completion = std::move(completion)] { completion(cookies); });
}

void QtWebCookieStore::setCookie(const services::HttpCookie& cookie, std::function<void()> completion) {
  // The copy changes at once, so that a read right after sees the cookie; Chromium's own report
  // of it changes nothing more.
  added(cookie);
  if (store_) store_->setCookie(toQt(cookie));
  post(std::move(completion));
}

void QtWebCookieStore::deleteCookie(const services::HttpCookie& cookie, std::function<void()> completion) {
  removed(cookie);
  if (store_) store_->deleteCookie(toQt(cookie));
  post(std::move(completion));
}

}  // namespace display
