#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/services/WebEngine.h"

namespace services {

// The engine of web views when there is none to show pages: no display layer installed one, or the
// web engine module could not be loaded. Every page fails to load as one whose server cannot be
// reached (asked about, started, failed with `unknown`), scripts complete with an error, and
// cookies are kept in the given store. The rest of the app goes on as usual.
//
// Main thread only; every client callback comes later, on the main queue.
class MissingWebEngine : public WebEngine, public std::enable_shared_from_this<MissingWebEngine> {
 public:
  static constexpr const char* kFailure = "The web engine is not available.";

  // `cookies` is shared by every page of the run.
  explicit MissingWebEngine(std::shared_ptr<WebCookieStore> cookies);

  void setClient(Client* client) override { client_ = client; }
  void load(const WebRequest& request) override;
  void stopLoading() override {}
  void reload() override;
  void goBack() override {}
  void goForward() override {}
  bool canGoBack() const override { return false; }
  bool canGoForward() const override { return false; }
  bool isLoading() const override { return false; }
  std::string url() const override { return url_; }
  std::string title() const override { return {}; }
  void evaluateJavaScript(const std::string& script, std::function<void(ScriptResult)> completion) override;
  void setScriptMessageHandlerNames(const std::vector<std::string>&) override {}
  std::shared_ptr<WebCookieStore> cookieStore() override { return cookies_; }

 private:
  void fail(const std::string& url);

  Client* client_ = nullptr;
  std::shared_ptr<WebCookieStore> cookies_;
  std::string url_;
};

}  // namespace services
