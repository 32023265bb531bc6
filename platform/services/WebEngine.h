#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyValue.h"

namespace services {

class WebCookieStore;

// A page to load and how long the load may take before it counts as failed.
struct WebRequest {
  static constexpr double kDefaultTimeoutSeconds = 60;

  std::string url;
  double timeoutSeconds = kDefaultTimeoutSeconds;
};

// What started a navigation the page is about to make.
enum class WebNavigationType {
  linkActivated,  // the user followed a link
  formSubmitted,
  backForward,
  reload,
  other,  // loads asked for by code, redirects, scripts setting the location
};

struct WebNavigationAction {
  std::string url;
  WebNavigationType navigationType = WebNavigationType::other;
  bool isMainFrame = true;
};

enum class WebNavigationPolicy { cancel, allow };

// Why a page did not load. The code is ours; `engineCode` is the engine's own number, for logs.
struct WebError {
  enum class Code {
    cancelled,            // stopped, or replaced by another navigation
    timedOut,             // the request's time-out passed first
    cannotConnectToHost,  // refused, unreachable
    cannotFindHost,
    networkConnectionLost,
    secureConnectionFailed,  // TLS or certificate
    badUrl,
    unknown,
  };

  Code code = Code::unknown;
  int engineCode = 0;
  std::string description;
};

// A script's outcome: its completion value (absent for null and undefined) or the text of what it
// threw.
struct ScriptResult {
  std::optional<foundation::PropertyValue> value;
  std::optional<std::string> error;
};

// A message a page posted with window.webkit.messageHandlers.<name>.postMessage(body). Numbers
// without a fractional part arrive as integers; null and undefined as no body.
struct ScriptMessage {
  std::string name;
  std::optional<foundation::PropertyValue> body;
};

// What shows pages inside a WebView: the real one in the display layer, MissingWebEngine where
// there is none, a scripted one in the tests.
// The view is its only client. Main thread only: every call and every client callback happens on
// the main queue's thread, and no callback runs inside one of the calls below except
// decidePolicy, which may.
class WebEngine {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    // Asked before each navigation; the answer holds for that navigation only.
    virtual WebNavigationPolicy decidePolicy(const WebNavigationAction& action) = 0;
    // A main-frame navigation was allowed and began.
    virtual void didStartNavigation(const std::string& url) = 0;
    virtual void didFinishNavigation() = 0;
    virtual void didFailNavigation(const WebError& error) = 0;
    virtual void urlDidChange(const std::string& url) = 0;
    virtual void titleDidChange(const std::string& title) = 0;
    // Only for names that setScriptMessageHandlerNames announced.
    virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
  };

  virtual ~WebEngine() = default;

  // Null detaches the client; nothing is reported after that.
  virtual void setClient(Client* client) = 0;

  // Starts a main-frame navigation (decidePolicy is asked first, as for any other).
  virtual void load(const WebRequest& request) = 0;
  virtual void stopLoading() = 0;
  virtual void reload() = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
  virtual bool isLoading() const = 0;
  // Empty before the first navigation.
  virtual std::string url() const = 0;
  virtual std::string title() const = 0;

  // Runs `script` in the page's own world; `completion` runs once, later, on the main queue.
  virtual void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) = 0;
  // The handler names pages may post under, from the next document on and in the current one.
  virtual void setScriptMessageHandlerNames(const std::vector<std::string>& names) = 0;

  // The cookies this engine's pages send and receive.
  virtual std::shared_ptr<WebCookieStore> cookieStore() = 0;
};

}  // namespace services
