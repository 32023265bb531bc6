/*
 * Runs sign-ins that end when the browser redirects to the app's callback scheme. start() puts a
 * session in a registry under its scheme and opens the page; a callback URL, a cancel, a newer
 * session, the time limit or a failed opening then all lead to finish(). The first to get there
 * takes the completion under the registry's lock and posts it to the main queue, so later ones
 * find nothing to do.
 */
#include "platform/services/WebAuthSession.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace services {

namespace {

struct Registry {
  std::mutex mutex;
  // The map owns its sessions, so one that waits stays alive even if its caller drops it.
  std::map<std::string, std::shared_ptr<WebAuthSession>> active;  // by lower-case scheme
  WebAuthSession::Opener opener;
};

Registry& registry() {
  static auto* instance = new Registry();  // used by helper threads until exit
  return *instance;
}

}  // namespace

std::shared_ptr<WebAuthSession> WebAuthSession::make(std::string url, std::string callbackScheme,
                                                     Completion completion) {
  // The lower-cased scheme becomes the registry key, so "MyApp" and "myapp" compete for one slot.
  return std::shared_ptr<WebAuthSession>(
      new WebAuthSession(std::move(url), foundation::toLowerAscii(callbackScheme), std::move(completion)));
}

WebAuthSession::WebAuthSession(std::string url, std::string callbackScheme, Completion completion)
    : url_(std::move(url)), callbackScheme_(std::move(callbackScheme)), completion_(std::move(completion)) {}

bool WebAuthSession::start() {
  // Weak, because the session holds the work item in timeLimit_ and a strong capture would close a
  // cycle.
  std::weak_ptr<WebAuthSession> weak = weak_from_this();
  auto timeLimit = std::make_shared<dispatch::WorkItem>([weak] {
    if (auto self = weak.lock()) {
      self->finish(std::nullopt, WebAuthError{WebAuthError::Kind::canceledLogin, "The sign-in page got no answer in time."});
    }
  });
  std::shared_ptr<WebAuthSession> replaced;
  Opener opener;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (started_ || !completion_) return false;
    started_ = true;
    timeLimit_ = timeLimit;
    auto& slot = r.active[callbackScheme_];
    // A scheme seen for the first time gets a null slot, so replaced stays null.
    replaced = std::exchange(slot, shared_from_this());
    opener = r.opener;
  }
  // Outside the lock, since finish() takes the same non-recursive mutex.
  if (replaced) replaced->finish(std::nullopt, WebAuthError{WebAuthError::Kind::canceledLogin, "A newer sign-in replaced this one."});
  dispatch::main().after(timeLimitSeconds_, timeLimit);

  auto opened = [weak](bool ok) {
    if (ok) return;
    if (auto self = weak.lock()) {
      self->finish(std::nullopt, WebAuthError{WebAuthError::Kind::presentationFailed, "The web browser could not be opened."});
    }
  };
  // The opener was copied under the lock and runs without it, as it may call opened at once, which
  // leads to finish(). A failure to open reaches the caller through the completion; start() still
  // returns true.
  if (opener) {
    opener(url_, opened);
  } else if (!foundation::ChildProcess::startDetached({"xdg-open", url_}, opened)) {
    opened(false);
  }
  return true;
}

void WebAuthSession::cancel() {
  bool started = false;
  {
    std::lock_guard lock(registry().mutex);
    started = started_;
  }
  // A session not yet started is left as it is and can still be started.
  if (started) finish(std::nullopt, WebAuthError{WebAuthError::Kind::canceledLogin, "The sign-in was cancelled."});
}

void WebAuthSession::finish(std::optional<std::string> callbackUrl, std::optional<WebAuthError> error) {
  Completion completion;
  dispatch::WorkItemPtr timeLimit;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!completion_) return;
    completion = std::move(completion_);
    // A moved-from function has no specified state; the explicit null is what marks the session as
    // ended.
    completion_ = nullptr;
    timeLimit = std::move(timeLimit_);
    auto found = r.active.find(callbackScheme_);
    // A replaced session finds its successor in the slot and must leave it there. The erase may
    // drop the last reference to this session, so only locals are used afterwards.
    if (found != r.active.end() && found->second.get() == this) r.active.erase(found);
  }
  if (timeLimit) timeLimit->cancel();
  dispatch::main().async([completion = std::move(completion), callbackUrl = std::move(callbackUrl),
                          error = std::move(error)]() mutable { completion(std::move(callbackUrl), std::move(error)); });
}

bool WebAuthSession::handleCallbackUrl(const std::string& url) {
  std::shared_ptr<WebAuthSession> session;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = std::find_if(r.active.begin(), r.active.end(),
                              [&url](const auto& entry) { return foundation::hasScheme(url, entry.first); });
    if (found == r.active.end()) return false;
    session = found->second;
  }
  session->finish(url, std::nullopt);
  return true;
}

void WebAuthSession::setOpenerForTesting(Opener opener) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.opener = std::move(opener);
}

}  // namespace services
