#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/WorkItem.h"

namespace services {

struct WebAuthError {
  enum class Kind {
    canceledLogin,       // ended before a callback came: by `cancel`, a newer session or the time limit
    presentationFailed,  // the browser could not be opened
  };

  Kind kind = Kind::canceledLogin;
  std::string message;  // a sentence for logs and the caller's error text
};

// A sign-in page shown in the user's web browser, ended by the redirect to the app's callback
// scheme ("kelobma://oauthCallback?code=..."). The desktop routes that URL to the app, whose URL
// handler passes it to `handleCallbackUrl`; the waiting session for that scheme completes with
// it. The browser keeps its own cookies: a desktop browser has no private sheet for one sign-in.
//
// One session per callback scheme is active: starting another for the same scheme cancels the
// earlier one. A session that hears nothing within its time limit ends as cancelled, since a
// closed browser tab tells nobody.
//
// Thread contract: create, start and cancel on the main queue; `handleCallbackUrl` from any
// thread. The completion runs on the main queue, exactly once per started session.
class WebAuthSession : public std::enable_shared_from_this<WebAuthSession> {
 public:
  using Completion = std::function<void(std::optional<std::string> callbackUrl, std::optional<WebAuthError> error)>;
  // Shows `url` to the user; calls `opened` (any thread) with whether that worked.
  using Opener = std::function<void(const std::string& url, std::function<void(bool opened)> opened)>;

  static constexpr double kDefaultTimeLimitSeconds = 600;

  static std::shared_ptr<WebAuthSession> make(std::string url, std::string callbackScheme, Completion completion);

  WebAuthSession(const WebAuthSession&) = delete;
  WebAuthSession& operator=(const WebAuthSession&) = delete;

  // Opens the page. Returns false when the session was started before or has ended.
  bool start();
  // Ends a started session with `canceledLogin`; nothing once it has ended.
  void cancel();

  const std::string& url() const { return url_; }
  const std::string& callbackScheme() const { return callbackScheme_; }
  void setTimeLimit(double seconds) { timeLimitSeconds_ = seconds; }

  // The app's URL handler: gives a URL the desktop routed to the app to the session waiting for
  // its scheme (compared without regard to case). Returns whether a session took it.
  static bool handleCallbackUrl(const std::string& url);

  // The real opener runs "xdg-open" (no shell). Tests put a fake browser here; nullptr restores it.
  static void setOpenerForTesting(Opener opener);

 private:
  WebAuthSession(std::string url, std::string callbackScheme, Completion completion);

  void finish(std::optional<std::string> callbackUrl, std::optional<WebAuthError> error);

  std::string url_;
  std::string callbackScheme_;
  Completion completion_;  // guarded by the registry's lock; empty once the session has ended
  bool started_ = false;   // guarded by the registry's lock
  double timeLimitSeconds_ = kDefaultTimeLimitSeconds;  // set before `start`
  dispatch::WorkItemPtr timeLimit_;                     // guarded by the registry's lock
};

}  // namespace services
