/*
 * Answers page loads with a failure, taking the client through the steps of a real navigation:
 * policy, start, address change, failure. `load` and `reload` both end in `fail`, which posts
 * these steps and holds the engine weakly, so an engine destroyed in the meantime reports nothing.
 */
#include "platform/services/MissingWebEngine.h"

#include "platform/dispatch/MainQueue.h"

#include <optional>
#include <utility>

namespace services {

MissingWebEngine::MissingWebEngine(std::shared_ptr<WebCookieStore> cookies) : cookies_(std::move(cookies)) {}

void MissingWebEngine::load(const WebRequest& request) {
  fail(request.url);
}

void MissingWebEngine::reload() {
  // The address is empty until the client has allowed a load, and until then a reload does
  // nothing.
  if (!url_.empty()) fail(url_);
}

void MissingWebEngine::fail(const std::string& url) {
  dispatch::main().async([weak = weak_from_this(), url] {
    auto self = weak.lock();
    if (!self || !self->client_) return;
    if (self->client_->decidePolicy({url, WebNavigationType::other, true}) == WebNavigationPolicy::cancel) {
      return;
    }
    // The client may let go of this engine in any of its callbacks.
    if (!self->client_) return;
    // Compared before `url_` is overwritten: reloading the same address reports no address change.
    const bool moved = self->url_ != url;
    self->url_ = url;
    self->client_->didStartNavigation(url);
    if (moved && self->client_) self->client_->urlDidChange(url);
    if (self->client_) self->client_->didFailNavigation({WebError::Code::unknown, 0, kFailure});
  });
}

void MissingWebEngine::evaluateJavaScript(const std::string&, std::function<void(ScriptResult)> completion) {
  if (!completion) return;
  dispatch::main().async([completion = std::move(completion)] { completion({std::nullopt, std::string(kFailure)}); });
}

}  // namespace services
