/*
 * Runs one receiver connection from opening the channel to its end. The opened channel leads to a
 * status request, whose answer either joins the application session left earlier or launches the
 * application, and joining makes the media client. Incoming messages refresh the heartbeat clock,
 * update volume or media state, and then settle the pending request with the same id. state_ gates
 * these steps, and both end and fail go through finish, which stops the timers, closes the
 * channel, cancels open requests and reports the outcome. A shared_ptr must own the session before
 * start is called.
 */
#include "platform/cast/Session.h"

#include "platform/cast/CastChannel.h"
#include "platform/cast/CastLog.h"
#include "platform/cast/RemoteMediaClient.h"
#include "platform/dispatch/MainQueue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace cast {

namespace {

using nlohmann::json;

constexpr const char* kSenderId = "sender-0";
constexpr const char* kReceiverId = "receiver-0";
constexpr const char* kUserAgent = "BeamoraPRO";

// Answers that reject a request; every other answer to a request is its success.
bool isErrorAnswer(const std::string& type) {
  return type == "INVALID_REQUEST" || type == "LOAD_FAILED" || type == "LOAD_CANCELLED" ||
         type == "INVALID_PLAYER_STATE" || type == "LAUNCH_ERROR" || type == "INVALID_MEDIA_SESSION_ID";
}

std::string textOf(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The entry of `applicationId` in a receiver status, or null.
const json* findApplication(const json& payload, const std::string& applicationId) {
  // Each level is checked for presence and type, so a status of another shape gives null. The
  // result points into payload and is valid only while payload lives.
  auto status = payload.find("status");
  if (status == payload.end() || !status->is_object()) return nullptr;
  auto applications = status->find("applications");
  if (applications == status->end() || !applications->is_array()) return nullptr;
  for (const auto& application : *applications)
    if (application.is_object() && textOf(application, "appId") == applicationId) return &application;
  return nullptr;
}

}  // namespace

Session::Session(DevicePtr device, std::string applicationId, std::string resumeSessionId, EventHandler events)
    : device_(std::move(device)),
      applicationId_(std::move(applicationId)),
      resumeSessionId_(std::move(resumeSessionId)),
      events_(std::move(events)) {}

Session::~Session() {
  if (startDeadline_) startDeadline_->cancel();
  if (heartbeatTimer_) heartbeatTimer_->cancel();
  for (auto& [id, pending] : pending_)
    if (pending.deadline) pending.deadline->cancel();
}

void Session::start() {
  // The session owns the channel that holds these handlers, so strong pointers in them would form
  // a cycle. weak_from_this is empty until a shared_ptr owns the session, so this can't move into
  // the constructor.
  std::weak_ptr<Session> weak = weak_from_this();
  detail::CastChannel::Handlers handlers;
  handlers.opened = [weak] {
    if (auto self = weak.lock()) self->opened();
  };
  handlers.received = [weak](ChannelMessage message) {
    if (auto self = weak.lock()) self->received(std::move(message));
  };
  handlers.closed = [weak](Error error) {
    if (auto self = weak.lock()) self->fail(std::move(error));
  };
  channel_ = std::make_unique<detail::CastChannel>(device_->address, device_->port, std::move(handlers));
  // One deadline spans the whole start and can come before a request's own. If the status arrives
  // at 11 s, the launch request would expire at 21 s, but the session fails at 20 s.
  startDeadline_ = dispatch::main().after(kStartTimeout, [weak] {
    if (auto self = weak.lock(); self && self->state_ == State::connecting)
      self->fail({ErrorCode::timeout, "the session did not start in time"});
  });
  channel_->open();
}

void Session::opened() {
  // Starts the silence clock; left at 0, the first heartbeat could see a long gap and end the
  // session.
  lastHeard_ = dispatch::main().now();
  send(ns::kConnection, kReceiverId, {{"type", "CONNECT"}, {"origin", json::object()}, {"userAgent", kUserAgent}});
  std::weak_ptr<Session> weak = weak_from_this();
  heartbeatTimer_ = dispatch::main().after(kHeartbeatInterval, [weak] {
    if (auto self = weak.lock()) self->heartbeat();
  });
  sendRequest(ns::kReceiver, kReceiverId, {{"type", "GET_STATUS"}}, [weak](const json* reply, const auto& error) {
    auto self = weak.lock();
    // finish also calls this handler, with cancelled, once the state is disconnected; nothing is
    // left to do then.
    if (!self || self->state_ != State::connecting) return;
    if (!reply) return self->fail(error.value_or(Error{ErrorCode::protocol, "no receiver status"}));
    self->onInitialStatus(*reply);
  });
}

void Session::onInitialStatus(const json& reply) {
  const json* running = findApplication(reply, applicationId_);
  // Both the application id and the remembered session id must match. The same application under
  // another session id goes on to launch.
  if (running && !resumeSessionId_.empty() && textOf(*running, "sessionId") == resumeSessionId_) {
    return join(resumeSessionId_, textOf(*running, "transportId"), Outcome::resumed);
  }
  launch();
}

void Session::launch() {
  std::weak_ptr<Session> weak = weak_from_this();
  sendRequest(ns::kReceiver, kReceiverId, {{"type", "LAUNCH"}, {"appId", applicationId_}},
              [weak](const json* reply, const auto& error) {
                auto self = weak.lock();
                if (!self || self->state_ != State::connecting) return;
                if (error) {
                  // A rejection by the receiver becomes launchFailed, while a time-out keeps its
                  // own code.
                  auto code = error->code == ErrorCode::requestFailed ? ErrorCode::launchFailed : error->code;
                  return self->fail({code, "launch: " + error->message});
                }
                const json* running = reply ? findApplication(*reply, self->applicationId_) : nullptr;
                if (!running || textOf(*running, "sessionId").empty() || textOf(*running, "transportId").empty())
                  return self->fail({ErrorCode::launchFailed, "the application is not running after the launch"});
                self->join(textOf(*running, "sessionId"), textOf(*running, "transportId"), Outcome::started);
              });
}

void Session::join(const std::string& sessionId, const std::string& transportId, Outcome outcome) {
  if (transportId.empty()) return fail({ErrorCode::protocol, "the running application has no transport id"});
  sessionId_ = sessionId;
  transportId_ = transportId;
  // The application needs its own virtual connection before it takes messages, so this precedes
  // the media client's first request.
  send(ns::kConnection, transportId_, {{"type", "CONNECT"}, {"origin", json::object()}, {"userAgent", kUserAgent}});
  state_ = State::connected;
  if (startDeadline_) startDeadline_->cancel();
  // The client exists before anyone hears of the session; the status it asks for arrives later.
  mediaClient_.reset(new RemoteMediaClient(weak_from_this()));
  // The handler may end the session, so the state is checked again before asking for the status.
  if (events_) events_(outcome, std::nullopt);
  if (state_ == State::connected) mediaClient_->requestStatus();
}

// The closing messages go out before finish, because send drops everything once the state is
// disconnected. A session still connecting has no transport id, so only the receiver's connection
// is closed, and the outcome is ended, not failedToStart.
void Session::end(bool stopCasting) {
  if (state_ == State::disconnected) return;
  if (state_ == State::connected) {
    if (stopCasting) {
      send(ns::kReceiver, kReceiverId, {{"type", "STOP"}, {"sessionId", sessionId_}, {"requestId", nextRequestId_++}});
    }
    send(ns::kConnection, transportId_, {{"type", "CLOSE"}});
  }
  send(ns::kConnection, kReceiverId, {{"type", "CLOSE"}});
  finish(Outcome::ended, std::nullopt);
}

void Session::fail(Error error) {
  if (state_ == State::disconnected) return;
  finish(state_ == State::connecting ? Outcome::failedToStart : Outcome::ended, std::move(error));
}

void Session::finish(Outcome outcome, std::optional<Error> error) {
  // The calls below can drop the last outside reference, as SessionManager does when it clears
  // current_; this holds the session until the method returns.
  auto keepAlive = shared_from_this();
  // Set first, so that a handler calling end or fail returns at once and a new request gets
  // invalidState.
  state_ = State::disconnected;
  if (startDeadline_) startDeadline_->cancel();
  if (heartbeatTimer_) heartbeatTimer_->cancel();
  if (channel_) channel_->close();
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, request] : pending) {
    if (request.deadline) request.deadline->cancel();
    request.handler(nullptr, Error{ErrorCode::cancelled, "the session ended"});
  }
  if (mediaClient_) mediaClient_->sessionEnded();
  if (error) {
    detail::log(LogLevel::info, "Session",
                "session with " + device_->deviceId + " ended: " + toString(error->code) + ": " + error->message);
  }
  auto events = std::move(events_);
  events_ = nullptr;
  if (events) events(outcome, error);
}

// Looks for silence before it pings, then schedules itself again. With beats every 5 s and the
// last message at 7 s, the beat at 20 s sees a gap of 13 s and pings; the one at 25 s sees 18 s
// and fails the session.
void Session::heartbeat() {
  if (state_ == State::disconnected) return;
  if (dispatch::main().now() - lastHeard_ >= kHeartbeatTimeout) {
    return fail({ErrorCode::heartbeatLost, "the receiver did not answer for " + std::to_string(kHeartbeatTimeout) + " s"});
  }
  send(ns::kHeartbeat, kReceiverId, {{"type", "PING"}});
  std::weak_ptr<Session> weak = weak_from_this();
  heartbeatTimer_ = dispatch::main().after(kHeartbeatInterval, [weak] {
    if (auto self = weak.lock()) self->heartbeat();
  });
}

void Session::send(std::string_view channel, const std::string& destination, const json& payload) {
  if (!channel_ || state_ == State::disconnected) return;
  channel_->send({kSenderId, destination, std::string(channel), payload.dump(), false});
}

void Session::sendRequest(std::string_view channel, const std::string& destination, json payload,
                          ReplyHandler handler) {
  if (state_ == State::disconnected) {
    // Posted rather than called, so the handler doesn't run before sendRequest returns.
    dispatch::main().async([handler = std::move(handler)] { handler(nullptr, Error{ErrorCode::invalidState, "no session"}); });
    return;
  }
  const int64_t requestId = nextRequestId_++;
  payload["requestId"] = requestId;
  std::weak_ptr<Session> weak = weak_from_this();
  auto deadline = dispatch::main().after(kRequestTimeout, [weak, requestId] {
    auto self = weak.lock();
    if (!self) return;
    // An answer erases the entry, so a missing one means the request is settled. Likewise, an
    // answer after the time-out finds no entry and is ignored.
    auto found = self->pending_.find(requestId);
    if (found == self->pending_.end()) return;
    auto expired = std::move(found->second.handler);
    self->pending_.erase(found);
    expired(nullptr, Error{ErrorCode::timeout, "no answer to request " + std::to_string(requestId)});
  });
  pending_[requestId] = Pending{std::move(handler), std::move(deadline)};
  send(channel, destination, payload);
}

// Posts the completion with its own copies, so that even an immediate refusal such as invalidState
// doesn't run it inside the caller's request.
void Session::complete(const Completion& completion, std::optional<Error> error) {
  if (!completion) return;
  dispatch::main().async([completion, error = std::move(error)] { completion(error); });
}

void Session::setDeviceVolume(float volume, Completion completion) {
  if (state_ != State::connected) return complete(completion, Error{ErrorCode::invalidState, "not connected"});
  volume = std::clamp(volume, 0.0f, 1.0f);
  sendRequest(ns::kReceiver, kReceiverId, {{"type", "SET_VOLUME"}, {"volume", {{"level", volume}}}},
              [completion](const json*, const auto& error) { complete(completion, error); });
}

void Session::setDeviceMuted(bool muted, Completion completion) {
  if (state_ != State::connected) return complete(completion, Error{ErrorCode::invalidState, "not connected"});
  sendRequest(ns::kReceiver, kReceiverId, {{"type", "SET_VOLUME"}, {"volume", {{"muted", muted}}}},
              [completion](const json*, const auto& error) { complete(completion, error); });
}

void Session::received(ChannelMessage message) {
  if (state_ == State::disconnected) return;
  // Counted before the filters: a message for another destination or on an unknown namespace still
  // shows that the receiver is alive.
  lastHeard_ = dispatch::main().now();
  if (message.destinationId != kSenderId && message.destinationId != "*") return;

  const bool known = message.namespaceName == ns::kConnection || message.namespaceName == ns::kHeartbeat ||
                     message.namespaceName == ns::kReceiver || message.namespaceName == ns::kMedia;
  // Dropped before parsing, so a payload that is not JSON ends the session only on a known
  // namespace.
  if (!known) {
    detail::log(LogLevel::debug, "Session", "ignoring a message on " + message.namespaceName);
    return;
  }
  json payload = json::parse(message.payload, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    detail::log(LogLevel::error, "Session",
                "closing the connection to " + device_->deviceId + ": payload on " + message.namespaceName +
                    " is not a JSON object");
    return fail({ErrorCode::protocol, "malformed JSON payload"});
  }
  const std::string type = textOf(payload, "type");

  if (message.namespaceName == ns::kHeartbeat) {
    if (type == "PING") send(ns::kHeartbeat, message.sourceId, {{"type", "PONG"}});
    return;
  }
  if (message.namespaceName == ns::kConnection) return handleConnectionMessage(message, payload);

  // State is updated before the request is answered, so a SET_VOLUME completion already sees the
  // volume reported in that answer.
  if (message.namespaceName == ns::kReceiver) {
    if (type == "RECEIVER_STATUS") handleReceiverStatus(payload);
  } else if (message.sourceId == transportId_ && mediaClient_) {
    mediaClient_->handleMessage(payload);
  }

  auto requestId = payload.find("requestId");
  // Handling the status may have ended the session, and finish has then already called the
  // handlers. Request ids start at 1, so a message with id 0 matches none.
  if (requestId == payload.end() || !requestId->is_number_integer() || state_ == State::disconnected) return;
  auto found = pending_.find(requestId->get<int64_t>());
  if (found == pending_.end()) return;
  // Taken out first, because the handler may send another request or end the session, and both
  // change pending_.
  auto pending = std::move(found->second);
  pending_.erase(found);
  if (pending.deadline) pending.deadline->cancel();
  if (isErrorAnswer(type)) {
    std::string reason = textOf(payload, "reason");
    pending.handler(nullptr, Error{ErrorCode::requestFailed, reason.empty() ? type : type + " (" + reason + ")"});
  } else {
    pending.handler(&payload, std::nullopt);
  }
}

void Session::handleConnectionMessage(const ChannelMessage& message, const json& payload) {
  if (textOf(payload, "type") != "CLOSE") return;
  if (message.sourceId == kReceiverId) return fail({ErrorCode::network, "the receiver closed the connection"});
  if (state_ == State::connected && message.sourceId == transportId_)
    fail({ErrorCode::applicationStopped, "the receiver application closed the connection"});
}

void Session::handleReceiverStatus(const json& payload) {
  auto status = payload.find("status");
  if (status == payload.end() || !status->is_object()) return;
  if (auto volume = status->find("volume"); volume != status->end() && volume->is_object()) {
    // Level and mute are read separately; a status with just one leaves the other at its last
    // value.
    if (auto level = volume->find("level"); level != volume->end() && level->is_number())
      volume_ = std::clamp(level->get<float>(), 0.0f, 1.0f);
    if (auto muted = volume->find("muted"); muted != volume->end() && muted->is_boolean()) muted_ = muted->get<bool>();
  }
  // While connecting, the GET_STATUS and LAUNCH handlers judge the application list, which may
  // lack the application before the launch.
  if (state_ != State::connected) return;
  // A status that leaves out the application means it is gone; one without an application list
  // says nothing about it.
  if (status->contains("applications")) {
    const json* running = findApplication(payload, applicationId_);
    // The same application under a new session id also counts as stopped, since it is not the
    // session that was joined.
    if (!running || textOf(*running, "sessionId") != sessionId_)
      fail({ErrorCode::applicationStopped, "the receiver application stopped"});
  }
}

}  // namespace cast
