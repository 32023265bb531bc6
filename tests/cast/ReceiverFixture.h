#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cast/Session.h"
#include "platform/cast/SessionManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "tests/support/FakeCastReceiver.h"
#include "tests/support/PeerLimits.h"

namespace casttest {

// Records session events as "start", "started", "resumed", "failed <code>", "ended" or
// "ended <code>", in order, and checks they arrive on the main queue.
class SessionRecorder : public cast::SessionManagerListener {
 public:
  void willStartSession(cast::SessionManager&, const cast::SessionPtr&) override { add("start"); }
  void didStartSession(cast::SessionManager&, const cast::SessionPtr& session) override {
    add("started");
    last = session;
  }
  void didResumeSession(cast::SessionManager&, const cast::SessionPtr& session) override {
    add("resumed");
    last = session;
  }
  void didFailToStartSession(cast::SessionManager&, const cast::SessionPtr&, const cast::Error& error) override {
    add(std::string("failed ") + cast::toString(error.code));
  }
  void didEndSession(cast::SessionManager&, const cast::SessionPtr&, const std::optional<cast::Error>& error) override {
    add(error ? std::string("ended ") + cast::toString(error->code) : std::string("ended"));
  }

  bool has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  std::vector<std::string> events;
  cast::SessionPtr last;

 private:
  void add(std::string event) {
    EXPECT_TRUE(dispatch::main().isCurrent()) << event << " off the main queue";
    events.push_back(std::move(event));
  }
};

// A fake receiver on loopback and a session manager, with the main queue on the virtual clock:
// network replies arrive in real time, deadlines and heartbeats move only with advance().
class ReceiverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    foundation::setLogHandler([this](foundation::LogLevel, std::string_view tag, std::string_view message) {
      if (tag != "cast") return;
      std::lock_guard lock(logMutex_);
      logLines_.emplace_back(message);
    });
    receiver_ = std::make_unique<testsupport::FakeCastReceiver>();
    manager_ = std::make_unique<cast::SessionManager>();
    manager_->addListener(sessions_);
  }

  void TearDown() override {
    manager_.reset();
    // Completions that ending the session posted may point into a test that stopped at a failed
    // assertion: drop them rather than run them.
    dispatch::main().useVirtualClock();
    receiver_.reset();
    foundation::setLogHandler(nullptr);
  }

  cast::DevicePtr device(uint16_t port = 0) const {
    auto device = std::make_shared<cast::Device>();
    device->deviceId = receiver_->options().deviceId;
    device->friendlyName = receiver_->options().friendlyName;
    device->address = receiver_->address();
    device->port = port ? port : receiver_->port();
    return device;
  }

  // Runs main-queue work that network threads post until `done`, for at most the shared limit of
  // one state change.
  static bool runUntil(const std::function<bool()>& done) {
    return dispatch::main().runUntil(done, peerlimits::seconds(peerlimits::kState));
  }

  bool startSession() {
    if (!manager_->startSession(device())) return false;
    return runUntil([&] { return sessions_->has("started") || sessions_->has("resumed") || failed(); });
  }

  bool failed() const {
    for (const auto& event : sessions_->events)
      if (event.rfind("failed", 0) == 0) return true;
    return false;
  }

  // Completes a request that the receiver answers: everything the receiver sent before the
  // answer has been handled on the main queue when this returns.
  bool roundTrip() {
    bool done = false;
    manager_->currentSession()->setDeviceMuted(receiver_->muted(), [&](const auto&) { done = true; });
    return runUntil([&] { return done; });
  }

  std::vector<std::string> logLines() const {
    std::lock_guard lock(logMutex_);
    return logLines_;
  }

  std::unique_ptr<testsupport::FakeCastReceiver> receiver_;
  std::unique_ptr<cast::SessionManager> manager_;
  std::shared_ptr<SessionRecorder> sessions_ = std::make_shared<SessionRecorder>();

 private:
  mutable std::mutex logMutex_;
  std::vector<std::string> logLines_;
};

}  // namespace casttest
