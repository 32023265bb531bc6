#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/InMemoryWebCookieStore.h"
#include "platform/services/WebEngine.h"

namespace services {

// A scripted engine for tests, which hand it to the views they make (WebView::setEngineFactory, or
// the WebView constructor): a test says what each URL answers, and plays the page's part
// (following links, posting script messages). Every step of a navigation is posted on the main
// queue: the policy question, then the start and the new URL, then the finish or the failure, so
// that a test under the virtual clock sees them after runUntilIdle(). Main thread only.
class FakeWebEngine : public WebEngine, public std::enable_shared_from_this<FakeWebEngine> {
 public:
  struct Answer {
    std::string title;                // the page's title once it finished
    std::optional<WebError> failure;  // fails with this instead of finishing
    bool hangs = false;               // stays loading until stopped
  };

  FakeWebEngine();

  // What loading `url` answers; a URL without an answer fails with cannotFindHost.
  void answer(const std::string& url, Answer answer);
  // Gives each script's result; without one, scripts complete with no value.
  void setScriptHandler(std::function<ScriptResult(const std::string& script)> handler) {
    scriptHandler_ = std::move(handler);
  }

  // The user follows a link on the page to `url`: the policy is asked (linkActivated), and an
  // allowed main-frame link navigates. Frame links load nothing the client hears of.
  void clickLink(const std::string& url, bool isMainFrame = true);
  // The page posts a message; a name the view did not announce is dropped, as a page calling a
  // handler that does not exist gets nowhere.
  void postScriptMessage(const std::string& name, std::optional<foundation::PropertyValue> body);

  // What the engine was asked, in order.
  const std::vector<WebRequest>& loads() const { return loads_; }
  const std::vector<std::string>& scripts() const { return scripts_; }
  const std::vector<std::string>& handlerNames() const { return handlerNames_; }
  const std::vector<WebNavigationAction>& policyQuestions() const { return policyQuestions_; }

  void setClient(Client* client) override { client_ = client; }
  void load(const WebRequest& request) override;
  void stopLoading() override;
  void reload() override;
  void goBack() override;
  void goForward() override;
  bool canGoBack() const override { return index_ > 0; }
  bool canGoForward() const override { return index_ + 1 < static_cast<long>(history_.size()); }
  bool isLoading() const override { return loading_; }
  std::string url() const override { return url_; }
  std::string title() const override { return title_; }
  void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) override;
  void setScriptMessageHandlerNames(const std::vector<std::string>& names) override { handlerNames_ = names; }
  std::shared_ptr<WebCookieStore> cookieStore() override { return cookies_; }

 private:
  // Posts `step` on the main queue; it runs only while this engine lives, has a client and no
  // newer navigation began.
  void post(std::function<void(FakeWebEngine&)> step, bool ofThisNavigation);
  void navigate(const std::string& url, WebNavigationType type, bool isMainFrame, std::optional<long> historyIndex);
  void complete(const std::string& url, std::optional<long> historyIndex);

  Client* client_ = nullptr;
  std::map<std::string, Answer> answers_;
  std::function<ScriptResult(const std::string&)> scriptHandler_;
  std::shared_ptr<InMemoryWebCookieStore> cookies_;
  std::vector<WebRequest> loads_;
  std::vector<std::string> scripts_;
  std::vector<std::string> handlerNames_;
  std::vector<WebNavigationAction> policyQuestions_;

  std::vector<std::string> history_;
  long index_ = -1;
  std::string url_;
  std::string title_;
  bool loading_ = false;
  uint64_t navigation_ = 0;  // counts navigations, so that steps of a replaced one are dropped
};

}  // namespace services
