/*
 * Plays scripted navigations to a client through steps posted on the main queue. A navigation asks
 * the policy in one step, and if allowed starts and posts a second step that looks up the scripted
 * answer and finishes or fails. A counter ties that second step to its navigation, so replacing or
 * stopping one makes its pending finish void. History changes only when a navigation finishes,
 * whereas the URL changes when it starts.
 */
#include "tests/support/FakeWebEngine.h"

#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <utility>

namespace services {

FakeWebEngine::FakeWebEngine() : cookies_(std::make_shared<InMemoryWebCookieStore>()) {}

void FakeWebEngine::answer(const std::string& url, Answer answer) {
  answers_[url] = std::move(answer);
}

void FakeWebEngine::post(std::function<void(FakeWebEngine&)> step, bool ofThisNavigation) {
  // The engine must be owned by a shared_ptr: otherwise this pointer is empty and every step is
  // dropped.
  std::weak_ptr<FakeWebEngine> weak = weak_from_this();
  const uint64_t navigation = navigation_;
  dispatch::main().async([weak, navigation, ofThisNavigation, step = std::move(step)] {
    auto engine = weak.lock();
    if (!engine || !engine->client_) return;
    // Compares the number at posting time with the current one. If A starts as 1 and B then starts
    // as 2, A's completion finds 2 and is dropped.
    if (ofThisNavigation && engine->navigation_ != navigation) return;
    step(*engine);
  });
}

void FakeWebEngine::load(const WebRequest& request) {
  loads_.push_back(request);
  navigate(request.url, WebNavigationType::other, true, std::nullopt);
}

void FakeWebEngine::clickLink(const std::string& url, bool isMainFrame) {
  navigate(url, WebNavigationType::linkActivated, isMainFrame, std::nullopt);
}

void FakeWebEngine::reload() {
  if (url_.empty()) return;
  // Before a first finish index_ is -1, and the reload adds a history entry like a new load; later
  // it keeps its place.
  navigate(url_, WebNavigationType::reload, true, index_ >= 0 ? std::optional<long>(index_) : std::nullopt);
}

void FakeWebEngine::goBack() {
  // index_ itself moves only in complete(), so a failed step back leaves the position unchanged.
  if (canGoBack()) navigate(history_[index_ - 1], WebNavigationType::backForward, true, index_ - 1);
}

void FakeWebEngine::goForward() {
  if (canGoForward()) navigate(history_[index_ + 1], WebNavigationType::backForward, true, index_ + 1);
}

void FakeWebEngine::navigate(const std::string& url, WebNavigationType type, bool isMainFrame,
                             std::optional<long> historyIndex) {
  post(
      [url, type, isMainFrame, historyIndex](FakeWebEngine& engine) {
        const WebNavigationAction action{url, type, isMainFrame};
        engine.policyQuestions_.push_back(action);
        if (engine.client_->decidePolicy(action) == WebNavigationPolicy::cancel || !isMainFrame) return;
        // A navigation still under way is replaced: it ends as cancelled first.
        if (engine.loading_) {
          engine.client_->didFailNavigation({WebError::Code::cancelled, 0, "The navigation was replaced."});
          // A callback may have cleared the client.
          if (!engine.client_) return;
        }
        // Raised before the completion is posted, so that the completion carries the new number.
        ++engine.navigation_;
        engine.loading_ = true;
        const bool moved = engine.url_ != url;
        engine.url_ = url;
        engine.client_->didStartNavigation(url);
        if (!engine.client_) return;
        if (moved) engine.client_->urlDidChange(url);
        engine.post([url, historyIndex](FakeWebEngine& same) { same.complete(url, historyIndex); }, true);
      },
      false);
}

void FakeWebEngine::complete(const std::string& url, std::optional<long> historyIndex) {
  const auto found = answers_.find(url);
  const Answer answer =
      found != answers_.end()
          ? found->second
          : Answer{{}, WebError{WebError::Code::cannotFindHost, 0, "No answer is scripted for " + url + "."}, false};
  // loading_ stays true here, so the navigation ends only when it is stopped or replaced.
  if (answer.hangs) return;
  loading_ = false;
  if (answer.failure) {
    client_->didFailNavigation(*answer.failure);
    return;
  }
  if (historyIndex) {
    index_ = *historyIndex;
  } else {
    // Drops the forward entries: with A, B, C and index 0, finishing D leaves A, D and index 1.
    history_.resize(static_cast<size_t>(index_ + 1));
    history_.push_back(url);
    ++index_;
  }
  if (title_ != answer.title) {
    title_ = answer.title;
    client_->titleDidChange(title_);
    if (!client_) return;
  }
  client_->didFinishNavigation();
}

void FakeWebEngine::stopLoading() {
  if (!loading_) return;
  loading_ = false;
  // Voids a completion already in the queue, which would otherwise follow the cancellation.
  ++navigation_;
  post(
      [](FakeWebEngine& engine) {
        engine.client_->didFailNavigation({WebError::Code::cancelled, 0, "The navigation was stopped."});
      },
      false);
}

void FakeWebEngine::postScriptMessage(const std::string& name, std::optional<foundation::PropertyValue> body) {
  // Checked when the message is posted, not when it is delivered.
  if (std::find(handlerNames_.begin(), handlerNames_.end(), name) == handlerNames_.end()) return;
  post([message = ScriptMessage{name, std::move(body)}](
           FakeWebEngine& engine) { engine.client_->didReceiveScriptMessage(message); },
       false);
}

void FakeWebEngine::evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) {
  scripts_.push_back(script);
  // The handler runs at once, inside this call; only the completion is deferred.
  ScriptResult result = scriptHandler_ ? scriptHandler_(script) : ScriptResult{};
  // Completes even without a client: the caller waits for it.
  std::weak_ptr<FakeWebEngine> weak = weak_from_this();
  dispatch::main().async([weak, result = std::move(result), completion = std::move(completion)]() mutable {
    if (weak.lock() && completion) completion(std::move(result));
  });
}

}  // namespace services
