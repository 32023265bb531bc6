#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/cast/CastError.h"
#include "platform/cast/Device.h"
#include "platform/cast/ListenerList.h"
#include "platform/cast/Session.h"

namespace cast {

class SessionManager;

// The application every receiver carries for plain media playback.
constexpr const char* kDefaultMediaReceiverApplicationId = "CC1AD845";

// Called on the main queue, after the call that caused the event has returned.
class SessionManagerListener {
 public:
  virtual ~SessionManagerListener() = default;
  virtual void willStartSession(SessionManager&, const SessionPtr&) {}
  virtual void didStartSession(SessionManager&, const SessionPtr&) {}
  // The receiver was still running the session this sender left without stopping casting.
  virtual void didResumeSession(SessionManager&, const SessionPtr&) {}
  virtual void didFailToStartSession(SessionManager&, const SessionPtr&, const Error&) {}
  // Without an error when the sender ended it; with one when the receiver, the network or the
  // heartbeat did.
  virtual void didEndSession(SessionManager&, const SessionPtr&, const std::optional<Error>&) {}
};

// Starts and ends sessions with receivers; at most one session is current.
//
// Starting a session: TLS connection to the device, virtual connection to the receiver, launch
// of the application (or joining it when the receiver still runs the session this manager left
// without stopping casting, which reports a resume), virtual connection to the application.
//
// Thread contract: every member is called on the main queue; listeners run there.
class SessionManager {
 public:
  explicit SessionManager(std::string applicationId = kDefaultMediaReceiverApplicationId);
  // Ends the current session without stopping casting; listeners hear nothing more.
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  const std::string& applicationId() const { return applicationId_; }

  // Ends the current session (without stopping casting) and starts one with `device`. False,
  // with nothing started, when the device has no address.
  bool startSession(const DevicePtr& device);
  // Ends the current session; with `stopCasting` the receiver application is stopped too. False
  // when there is no session.
  bool endSession(bool stopCasting = false);

  // The session being started or running; null when none.
  SessionPtr currentSession() const { return current_; }
  bool hasConnectedSession() const;

  // Held weakly, each once.
  void addListener(const std::shared_ptr<SessionManagerListener>& listener);
  void removeListener(const std::shared_ptr<SessionManagerListener>& listener);

 private:
  void sessionEvent(const SessionPtr& session, Session::Outcome outcome, const std::optional<Error>& error);
  template <typename Call>
  void notify(Call call);

  const std::string applicationId_;
  SessionPtr current_;
  // Receiver application sessions left running, by device id, so that a new start can resume.
  std::map<std::string, std::string> leftRunning_;
  detail::ListenerList<SessionManagerListener> listeners_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted calls check it
};

}  // namespace cast
