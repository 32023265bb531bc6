/*
 * Joins a view to a web engine: calls go down to the engine, and its events come back through a
 * nested client to the delegate, the observers and the script handlers. On top of that, load()
 * arms a time-out, which started(), finished() and failed() end or keep according to which
 * navigation they belong to. When it fires, the view stops the engine, reports the failure itself
 * and swallows the cancellation that results.
 */
#include "platform/services/WebView.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/services/InMemoryWebCookieStore.h"
#include "platform/services/MissingWebEngine.h"

#include <algorithm>
#include <utility>

namespace services {

namespace {

WebView::EngineFactory& engineFactory() {
  static WebView::EngineFactory factory;
  return factory;
}

}  // namespace

// The engine's events, turned into the view's: kept apart so that the view's public face does not
// show the engine's client interface.
class WebView::EngineClient : public WebEngine::Client {
 public:
  explicit EngineClient(WebView& view) : view_(view) {}

  // While timeoutNavigationStarted_ is false, a refused main-frame navigation is taken to be the
  // load itself. Once it is true, refusing a link leaves the time-out running for the page still
  // loading.
  WebNavigationPolicy decidePolicy(const WebNavigationAction& action) override {
    auto delegate = view_.delegate_.lock();
    const auto policy = delegate ? delegate->decidePolicy(view_, action) : WebNavigationPolicy::allow;
    // A refused load never starts, so its time-out has nothing to end.
    if (policy == WebNavigationPolicy::cancel && action.isMainFrame && !view_.timeoutNavigationStarted_) {
      view_.cancelTimeout();
    }
    return policy;
  }
  void didStartNavigation(const std::string&) override { view_.started(); }
  void didFinishNavigation() override { view_.finished(); }
  void didFailNavigation(const WebError& error) override { view_.failed(error); }
  void urlDidChange(const std::string& url) override {
    // A copy: an observer may remove itself or others.
    const auto observers = view_.observers_;
    // An observer removed during this round still gets this value; one added waits for the next
    // change.
    for (const auto& observer : observers) {
      // Both kinds share one list, and a title observer's entry has an empty url callback.
      if (observer.url) observer.url(url);
    }
  }
  void titleDidChange(const std::string& title) override {
    const auto observers = view_.observers_;
    for (const auto& observer : observers) {
      if (observer.title) observer.title(title);
    }
  }
  void didReceiveScriptMessage(const ScriptMessage& message) override {
    auto handler = view_.scriptHandlers_.find(message.name);
    if (handler == view_.scriptHandlers_.end()) return;
    auto copy = handler->second;  // it may remove itself
    copy(message);
  }

 private:
  WebView& view_;
};

std::shared_ptr<WebView> WebView::make(const graphics::Rect& frame) {
  // No factory and a factory that returns null both lead to the fallback below.
  std::shared_ptr<WebEngine> engine = engineFactory() ? engineFactory()() : nullptr;
  // Without a display layer there is nothing to show pages with: they fail as unreachable ones.
  if (!engine) engine = std::make_shared<MissingWebEngine>(std::make_shared<InMemoryWebCookieStore>());
  return std::make_shared<WebView>(std::move(engine), frame);
}

WebView::WebView(std::shared_ptr<WebEngine> engine, const graphics::Rect& frame)
    : ui::View(frame), engine_(std::move(engine)), client_(std::make_unique<EngineClient>(*this)) {
  // Done in the body, when the members the client reaches through the view are built. The engine
  // must not be null.
  engine_->setClient(client_.get());
}

WebView::~WebView() {
  cancelTimeout();
  // The engine is shared and may outlive the view, so it must let go of the raw client pointer
  // before client_ is destroyed.
  engine_->setClient(nullptr);
}

void WebView::setEngineFactory(EngineFactory factory) {
  engineFactory() = std::move(factory);
}

void WebView::load(const WebRequest& request) {
  cancelTimeout();
  timeoutNavigationStarted_ = false;
  // A time-out reports once; the view may be gone by then.
  std::weak_ptr<View> weak = sharedView();
  // Armed before the engine is called, because the engine may ask decidePolicy inside load(), and
  // a refusal there must find the time-out to cancel it.
  timeout_ = dispatch::main().after(request.timeoutSeconds, [weak] {
    auto view = std::static_pointer_cast<WebView>(weak.lock());
    if (!view) return;
    view->timeout_.reset();
    // Set before the stop, so that the cancellation it causes is recognised. The timedOut failure
    // below does not use the flag up, as failed() clears it only for a cancelled error.
    view->dropNextCancellation_ = true;
    view->engine_->stopLoading();
    view->failed({WebError::Code::timedOut, 0, "The request timed out."});
  });
  engine_->load(request);
}

void WebView::stopLoading() {
  engine_->stopLoading();
}

void WebView::reload() {
  engine_->reload();
}

void WebView::goBack() {
  engine_->goBack();
}

void WebView::goForward() {
  engine_->goForward();
}

WebView::ObserverToken WebView::addUrlObserver(std::function<void(const std::string&)> observer) {
  observers_.push_back({nextToken_, std::move(observer), {}});
  // Both kinds draw from one counter, so a token alone names its observer: a URL observer added
  // first gets 1, a title observer added next gets 2, and removing 1 leaves 2 in place.
  return nextToken_++;
}

WebView::ObserverToken WebView::addTitleObserver(std::function<void(const std::string&)> observer) {
  observers_.push_back({nextToken_, {}, std::move(observer)});
  return nextToken_++;
}

void WebView::removeObserver(ObserverToken token) {
  std::erase_if(observers_, [token](const Observer& observer) { return observer.token == token; });
}

void WebView::evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) {
  // The wrapper gives the engine a callable function even when the caller passed no completion.
  engine_->evaluateJavaScript(script, [completion = std::move(completion)](ScriptResult result) {
    if (completion) completion(std::move(result));
  });
}

void WebView::addScriptMessageHandler(const std::string& name, std::function<void(const ScriptMessage&)> handler) {
  const bool known = scriptHandlers_.contains(name);
  scriptHandlers_[name] = std::move(handler);
  // Replacing a handler leaves the set of names unchanged, so the engine need not hear of it.
  if (!known) announceHandlerNames();
}

void WebView::removeScriptMessageHandler(const std::string& name) {
  if (scriptHandlers_.erase(name) > 0) announceHandlerNames();
}

// Sends the complete list each time, not the difference; after the last removal it is empty.
void WebView::announceHandlerNames() {
  std::vector<std::string> names;
  for (const auto& entry : scriptHandlers_) names.push_back(entry.first);
  engine_->setScriptMessageHandlerNames(names);
}

void WebView::cancelTimeout() {
  // Clears the member as it cancels, so a non-null timeout_ means a time-out is still pending.
  if (timeout_) std::exchange(timeout_, nullptr)->cancel();
}

void WebView::started() {
  // A new navigation has begun, so a cancellation from here on is its own and must be reported.
  dropNextCancellation_ = false;
  if (timeout_) {
    // The first start after load() is the load's own and keeps the time-out running; a second one,
    // such as a link followed before the page finished, ends it.
    if (timeoutNavigationStarted_) {
      cancelTimeout();
    } else {
      timeoutNavigationStarted_ = true;
    }
  }
  if (auto delegate = delegate_.lock()) delegate->didStartNavigation(*this);
}

void WebView::finished() {
  // Before the delegate is told, because it may call load() from its callback, and cancelling
  // afterwards would end the new load's time-out.
  cancelTimeout();
  if (auto delegate = delegate_.lock()) delegate->didFinishNavigation(*this);
}

void WebView::failed(const WebError& error) {
  // The flag is read and cleared only for a cancelled error. After a time-out the delegate hears
  // timedOut, the next cancelled is dropped, and one after that is reported again.
  if (error.code == WebError::Code::cancelled && std::exchange(dropNextCancellation_, false)) return;
  cancelTimeout();
  if (auto delegate = delegate_.lock()) delegate->didFailNavigation(*this, error);
}

}  // namespace services
