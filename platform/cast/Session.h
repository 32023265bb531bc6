#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/cast/CastError.h"
#include "platform/cast/CastFrame.h"
#include "platform/cast/Device.h"
#include "platform/dispatch/WorkItem.h"

namespace cast {

class RemoteMediaClient;
class SessionManager;
namespace detail {
class CastChannel;
}

// The outcome of a request to the receiver: empty on success. Runs on the main queue exactly
// once, never inside the call that made the request: with the receiver's answer, an error, a
// time-out, or `cancelled` when the session ends first.
using Completion = std::function<void(const std::optional<Error>& error)>;

// One connection to one receiver running the sender's receiver application. Sessions are made
// by the SessionManager; a session that ended stays ended (start a new one).
//
// Thread contract: every member is called on the main queue. Volume and mute are what the
// receiver last reported; setting them sends a request and the new value shows once the
// receiver confirms it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class State { connecting, connected, disconnected };

  // Deadlines, in seconds on the main queue's clock. Connect, TLS and launch together must finish
  // within the start time-out (a receiver starting its application takes a few seconds). The
  // sender pings every heartbeat interval; a receiver that sent nothing at all for the heartbeat
  // time-out (three pings unanswered) is taken as lost.
  static constexpr double kStartTimeout = 20.0;
  static constexpr double kRequestTimeout = 10.0;
  static constexpr double kHeartbeatInterval = 5.0;
  static constexpr double kHeartbeatTimeout = 15.0;

  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const DevicePtr& device() const { return device_; }
  State connectionState() const { return state_; }
  // The receiver application's session id; empty until connected.
  const std::string& sessionId() const { return sessionId_; }
  // Made when the session connects; null before.
  std::shared_ptr<RemoteMediaClient> remoteMediaClient() const { return mediaClient_; }

  // The receiver's own volume, 0.0 to 1.0, and mute.
  float currentDeviceVolume() const { return volume_; }
  bool currentDeviceMuted() const { return muted_; }
  // `volume` is clamped to 0.0...1.0. Without a connection the completion reports invalidState.
  void setDeviceVolume(float volume, Completion completion = {});
  void setDeviceMuted(bool muted, Completion completion = {});

 private:
  friend class SessionManager;
  friend class RemoteMediaClient;

  enum class Outcome { started, resumed, failedToStart, ended };
  using EventHandler = std::function<void(Outcome, const std::optional<Error>&)>;
  // The answer (null on error or time-out) and the error.
  using ReplyHandler = std::function<void(const nlohmann::json* reply, const std::optional<Error>& error)>;

  Session(DevicePtr device, std::string applicationId, std::string resumeSessionId, EventHandler events);

  void start();
  void end(bool stopCasting);

  void send(std::string_view channel, const std::string& destination, const nlohmann::json& payload);
  void sendRequest(std::string_view channel, const std::string& destination, nlohmann::json payload,
                   ReplyHandler handler);
  const std::string& transportId() const { return transportId_; }
  static void complete(const Completion& completion, std::optional<Error> error);

  void opened();
  void received(ChannelMessage message);
  void handleConnectionMessage(const ChannelMessage& message, const nlohmann::json& payload);
  void handleReceiverStatus(const nlohmann::json& payload);
  void onInitialStatus(const nlohmann::json& reply);
  void launch();
  void join(const std::string& sessionId, const std::string& transportId, Outcome outcome);
  void heartbeat();
  void finish(Outcome outcome, std::optional<Error> error);
  void fail(Error error);  // failedToStart while connecting, ended afterwards

  struct Pending {
    ReplyHandler handler;
    dispatch::WorkItemPtr deadline;
  };

  const DevicePtr device_;
  const std::string applicationId_;
  const std::string resumeSessionId_;
  EventHandler events_;
  State state_ = State::connecting;
  std::unique_ptr<detail::CastChannel> channel_;
  std::string sessionId_;
  std::string transportId_;
  std::shared_ptr<RemoteMediaClient> mediaClient_;
  float volume_ = 1;
  bool muted_ = false;
  int64_t nextRequestId_ = 1;
  std::map<int64_t, Pending> pending_;
  dispatch::WorkItemPtr startDeadline_;
  dispatch::WorkItemPtr heartbeatTimer_;
  double lastHeard_ = 0;
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace cast
