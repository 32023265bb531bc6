#include "platform/services/WebAuthSession.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Text.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace services {

namespace {

std::string schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  return foundation::toLowerAscii(url.substr(0, colon));
}

// Starts "xdg-open URL" and reports its exit status from a helper thread that also reaps it.
void openWithSystemBrowser(const std::string& url, std::function<void(bool)> opened) {
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  // The browser starts with no signals blocked and default dispositions, whatever this process
  // blocks or handles (a program that waits for SIGTERM on a thread blocks it everywhere).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    opened(false);
    return;
  }
  std::thread([pid, opened = std::move(opened)] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    opened(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }).detach();
}

struct Registry {
  std::mutex mutex;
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
  return std::shared_ptr<WebAuthSession>(
      new WebAuthSession(std::move(url), foundation::toLowerAscii(callbackScheme), std::move(completion)));
}

WebAuthSession::WebAuthSession(std::string url, std::string callbackScheme, Completion completion)
    : url_(std::move(url)), callbackScheme_(std::move(callbackScheme)), completion_(std::move(completion)) {}

bool WebAuthSession::start() {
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
    replaced = std::exchange(slot, shared_from_this());
    opener = r.opener;
  }
  if (replaced) replaced->finish(std::nullopt, WebAuthError{WebAuthError::Kind::canceledLogin, "A newer sign-in replaced this one."});
  dispatch::main().after(timeLimitSeconds_, timeLimit);

  auto opened = [weak](bool ok) {
    if (ok) return;
    if (auto self = weak.lock()) {
      self->finish(std::nullopt, WebAuthError{WebAuthError::Kind::presentationFailed, "The web browser could not be opened."});
    }
  };
  if (opener) {
    opener(url_, opened);
  } else {
    openWithSystemBrowser(url_, opened);
  }
  return true;
}

void WebAuthSession::cancel() {
  bool started = false;
  {
    std::lock_guard lock(registry().mutex);
    started = started_;
  }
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
    completion_ = nullptr;
    timeLimit = std::move(timeLimit_);
    auto found = r.active.find(callbackScheme_);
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
    auto found = r.active.find(schemeOf(url));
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
