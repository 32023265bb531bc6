#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/services/WebEngine.h"

namespace display {

// The engine of web views when the web engine module could not be loaded: every page fails to
// load as one whose server cannot be reached (asked about, started, failed with `unknown`),
// scripts complete with an error, and cookies are kept in memory for the run. The rest of the app
// goes on as usual.
//
// Main thread only; every client callback comes later, on the main queue.
class MissingWebEngine : public services::WebEngine, public std::enable_shared_from_this<MissingWebEngine> {
 public:
  static constexpr const char* kFailure = "The web engine is not available.";

  // `cookies` is shared by every page of the run.
  explicit MissingWebEngine(std::shared_ptr<services::WebCookieStore> cookies);

  void setClient(Client* client) override { client_ = client; }
  void load(const services::WebRequest& request) override;
  void stopLoading() override {}
  void reload() override;
  void goBack() override {}
  void goForward() override {}
  bool canGoBack() const override { return false; }
  bool canGoForward() const override { return false; }
  bool isLoading() const override { return false; }
  std::string url() const override { return url_; }
  std::string title() const override { return {}; }
  void evaluateJavaScript(const std::string& script, std::function<void(services::ScriptResult)> completion) override;
  void setScriptMessageHandlerNames(const std::vector<std::string>&) override {}
  std::shared_ptr<services::WebCookieStore> cookieStore() override { return cookies_; }

 private:
  void fail(const std::string& url);

  Client* client_ = nullptr;
  std::shared_ptr<services::WebCookieStore> cookies_;
  std::string url_;
};

}  // namespace display
