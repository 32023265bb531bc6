/*
 * Keeps one current session, replaces it on a new start and turns its outcomes into listener
 * calls. A session reports through its event handler to sessionEvent, which clears current_ when
 * the session is over and posts the news to the main queue. The ids of sessions left running are
 * remembered by device, so that a later start can offer them for resuming.
 */
#include "platform/cast/SessionManager.h"

#include "platform/cast/CastLog.h"
#include "platform/dispatch/MainQueue.h"

#include <utility>

namespace cast {

SessionManager::SessionManager(std::string applicationId) : applicationId_(std::move(applicationId)) {}

SessionManager::~SessionManager() {
  // Goes first: the ended event from the next line and notifications already posted then find the
  // token expired and don't touch this object.
  alive_.reset();
  if (current_) current_->end(false);
}

bool SessionManager::hasConnectedSession() const {
  return current_ && current_->connectionState() == Session::State::connected;
}

void SessionManager::addListener(const std::shared_ptr<SessionManagerListener>& listener) { listeners_.add(listener); }

void SessionManager::removeListener(const std::shared_ptr<SessionManagerListener>& listener) {
  listeners_.remove(listener.get());
}

template <typename Call>
void SessionManager::notify(Call call) {
  std::weak_ptr<int> alive = alive_;
  dispatch::main().async([this, alive, call = std::move(call)] {
    if (alive.expired()) return;
    listeners_.forEach([&](SessionManagerListener& listener) { call(listener); });
  });
}

bool SessionManager::startSession(const DevicePtr& device) {
  if (!device || device->address.empty()) {
    detail::log(LogLevel::warning, "SessionManager", "cannot start a session with a device that has no address");
    return false;
  }
  // Runs before the lookup, so restarting on the same device finds the id that endSession has just
  // stored and can resume it.
  if (current_) endSession(false);

  std::string resume;
  if (auto found = leftRunning_.find(device->deviceId); found != leftRunning_.end()) {
    resume = found->second;
    leftRunning_.erase(found);
  }
  std::weak_ptr<int> alive = alive_;
  std::shared_ptr<Session> session(new Session(device, applicationId_, resume, nullptr));
  // The handler is stored in the session itself, so it holds the session weakly to avoid a cycle.
  std::weak_ptr<Session> weak = session;
  session->events_ = [this, alive, weak](Session::Outcome outcome, const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!alive.expired() && self) sessionEvent(self, outcome, error);
  };
  current_ = session;
  notify([this, session](SessionManagerListener& listener) { listener.willStartSession(*this, session); });
  session->start();
  return true;
}

bool SessionManager::endSession(bool stopCasting) {
  if (!current_) return false;
  // The copy keeps the session alive while end leads back to sessionEvent, which clears current_.
  auto session = current_;
  if (!stopCasting && session->connectionState() == Session::State::connected && !session->sessionId().empty())
    leftRunning_[session->device()->deviceId] = session->sessionId();
  session->end(stopCasting);
  return true;
}

void SessionManager::sessionEvent(const SessionPtr& session, Session::Outcome outcome, const std::optional<Error>& error) {
  switch (outcome) {
    case Session::Outcome::started:
      notify([this, session](SessionManagerListener& listener) { listener.didStartSession(*this, session); });
      break;
    case Session::Outcome::resumed:
      notify([this, session](SessionManagerListener& listener) { listener.didResumeSession(*this, session); });
      break;
    case Session::Outcome::failedToStart:
      if (current_ == session) current_.reset();
      notify([this, session, error = error.value_or(Error{})](SessionManagerListener& listener) {
        listener.didFailToStartSession(*this, session, error);
      });
      break;
    case Session::Outcome::ended:
      // Cleared before the notification is posted, and only for this session, so an event from an
      // earlier one can't remove its successor.
      if (current_ == session) current_.reset();
      notify([this, session, error](SessionManagerListener& listener) { listener.didEndSession(*this, session, error); });
      break;
  }
}

}  // namespace cast
