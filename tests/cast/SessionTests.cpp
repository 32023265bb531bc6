/*
 * Tests how cast::SessionManager and cast::Session start, keep and end a session with the fake
 * receiver, and how cast::frame encodes and decodes one message. Events are compared as whole
 * lists, so an extra or misplaced one fails the test. What depends on the network is awaited with
 * runUntil or waitFor, while start and heartbeat deadlines are reached by calling advance(). Tests
 * that start several sessions empty the event list in between, because startSession and failed()
 * search everything recorded so far.
 */
#include "platform/cast/Session.h"

#include "platform/cast/CastFrame.h"
#include "platform/cast/RemoteMediaClient.h"
#include "platform/cast/SessionManager.h"
#include "tests/cast/ReceiverFixture.h"
#include "tests/support/HttpFixtureServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using casttest::ReceiverFixture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Garbage = testsupport::FakeCastReceiver::Garbage;

constexpr const char* kConnection = "urn:x-cast:com.google.cast.tp.connection";
constexpr const char* kReceiver = "urn:x-cast:com.google.cast.receiver";

// Messages of one channel as "type->destination".
std::vector<std::string> sent(const testsupport::FakeCastReceiver& receiver, const std::string& channel) {
  std::vector<std::string> out;
  for (const auto& message : receiver.received())
    if (message.namespaceName == channel) out.push_back(message.type + "->" + message.destinationId);
  return out;
}

class SessionTest : public ReceiverFixture {};

TEST_F(SessionTest, StartsTheDefaultMediaReceiverAndConnectsToIt) {
  ASSERT_TRUE(manager_->startSession(device()));
  EXPECT_THAT(sessions_->events, IsEmpty()) << "listeners are called later, on the main queue";
  ASSERT_TRUE(runUntil([&] { return sessions_->has("started") || failed(); }));

  EXPECT_THAT(sessions_->events, ElementsAre("start", "started"));
  auto session = manager_->currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session, sessions_->last);
  EXPECT_TRUE(manager_->hasConnectedSession());
  EXPECT_EQ(session->connectionState(), cast::Session::State::connected);
  EXPECT_EQ(session->sessionId(), receiver_->sessionId());
  EXPECT_TRUE(session->remoteMediaClient());
  EXPECT_EQ(session->device()->deviceId, receiver_->options().deviceId);

  const std::string transport = receiver_->sessionId();
  // The second CONNECT, to the application, may still be on its way when "started" is recorded, so
  // the messages are compared only after it has arrived.
  ASSERT_TRUE(receiver_->waitFor([&] { return receiver_->receivedCount("CONNECT") == 2; }));
  EXPECT_THAT(sent(*receiver_, kConnection), ElementsAre("CONNECT->receiver-0", "CONNECT->" + transport));
  // Asking for the status before launching lets a running application be joined instead, as
  // ASessionLeftRunningIsResumed expects.
  EXPECT_THAT(sent(*receiver_, kReceiver), ElementsAre("GET_STATUS->receiver-0", "LAUNCH->receiver-0"));
  for (const auto& message : receiver_->received()) {
    if (message.type == "LAUNCH") {
      EXPECT_THAT(message.payload, HasSubstr(R"("appId":"CC1AD845")"));
    }
  }
  // The receiver's volume came with its status.
  EXPECT_FLOAT_EQ(session->currentDeviceVolume(), 0.5f);
}

TEST_F(SessionTest, ReportsSessionsThatCannotStart) {
  struct Case {
    const char* label;
    bool refuseLaunch;
    bool nobodyListening;
    const char* event;
  } cases[] = {
      {"the receiver refuses the launch", true, false, "failed launchFailed"},
      {"nothing listens on the port", false, true, "failed network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The failure recorded by the first case would otherwise end the second case's wait at once.
    sessions_->events.clear();
    receiver_->setRefuseLaunch(c.refuseLaunch);
    // Port 0 makes device() fall back to the fake receiver's own port.
    const uint16_t port = c.nobodyListening ? static_cast<uint16_t>(testsupport::HttpFixtureServer::unusedPort()) : 0;
    ASSERT_TRUE(manager_->startSession(device(port)));
    ASSERT_TRUE(runUntil([&] { return failed(); }));
    EXPECT_THAT(sessions_->events, ElementsAre("start", c.event));
    EXPECT_FALSE(manager_->currentSession());
    EXPECT_FALSE(receiver_->applicationRunning());
  }
}

// A peer that accepts the connection and then says nothing: the start must neither block the main
// queue nor wait forever.
TEST_F(SessionTest, ASilentPeerFailsTheStartAtItsDeadlineWithoutBlocking) {
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, which getsockname reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing calls accept: the kernel completes the handshake for a listening socket, so the
  // connection succeeds and then stays silent.
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

  ASSERT_TRUE(manager_->startSession(device(ntohs(address.sin_port))));
  bool mainQueueRan = false;
  // Posted after the start, so it can run only if the start is not holding up the queue.
  dispatch::main().async([&] { mainQueueRan = true; });
  EXPECT_TRUE(runUntil([&] { return mainQueueRan; }));
  EXPECT_THAT(sessions_->events, ElementsAre("start"));

  // One second before the deadline the start must still be pending; the next advance reaches the
  // deadline exactly.
  dispatch::main().advance(cast::Session::kStartTimeout - 1);
  EXPECT_THAT(sessions_->events, ElementsAre("start"));
  dispatch::main().advance(1);
  EXPECT_THAT(sessions_->events, ElementsAre("start", "failed timeout"));
  ::close(silent);
}

TEST_F(SessionTest, SetsTheReceiversVolumeAndMute) {
  ASSERT_TRUE(startSession());
  auto session = manager_->currentSession();
  // Each case sets either the volume or the mute, so one completion is due. The cases share a
  // session and run in order: both mute cases expect a volume of 0.0 because "below zero" left it
  // there.
  struct Case {
    const char* label;
    std::optional<float> volume;
    std::optional<bool> mute;
    double expectedVolume;
    bool expectedMute;
  } cases[] = {
      {"a volume", 0.37f, std::nullopt, 0.37, false},
      {"above the top", 1.5f, std::nullopt, 1.0, false},
      {"below zero", -0.2f, std::nullopt, 0.0, false},
      {"mute", std::nullopt, true, 0.0, true},
      {"unmute", std::nullopt, false, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int completions = 0;
    std::optional<cast::Error> error;
    auto done = [&](const std::optional<cast::Error>& e) {
      ++completions;
      error = e;
    };
    if (c.volume) session->setDeviceVolume(*c.volume, done);
    if (c.mute) session->setDeviceMuted(*c.mute, done);
    ASSERT_TRUE(runUntil([&] { return completions > 0; }));
    EXPECT_FALSE(error);
    // The tolerance is for values such as 0.37f, which as a float is not exactly the double 0.37.
    EXPECT_NEAR(receiver_->volume(), c.expectedVolume, 1e-6);
    EXPECT_EQ(receiver_->muted(), c.expectedMute);
    EXPECT_NEAR(session->currentDeviceVolume(), c.expectedVolume, 1e-6);
    EXPECT_EQ(session->currentDeviceMuted(), c.expectedMute);
    // Runs whatever is still queued, so that a second call of the completion would be counted.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(completions, 1);
  }
}

TEST_F(SessionTest, HeartbeatKeepsAnAnsweringReceiverAndDropsASilentOne) {
  ASSERT_TRUE(startSession());
  // The receiver's own pings are answered.
  receiver_->ping();
  EXPECT_TRUE(runUntil([&] { return receiver_->receivedCount("PONG") == 1; }));

  // Longer than the time-out, with every ping answered.
  const int rounds = static_cast<int>(cast::Session::kHeartbeatTimeout / cast::Session::kHeartbeatInterval) + 1;
  // The count is one more than the whole intervals that fit in the time-out, so the loop outlasts
  // it. Each round waits for the ping to arrive and for a request to be answered before the clock
  // moves again; otherwise virtual time could pass the time-out while real replies are still on
  // their way.
  for (int round = 1; round <= rounds; ++round) {
    dispatch::main().advance(cast::Session::kHeartbeatInterval);
    ASSERT_TRUE(receiver_->waitFor([&] { return receiver_->receivedCount("PING") == static_cast<size_t>(round); }));
    ASSERT_TRUE(roundTrip());
  }
  EXPECT_TRUE(manager_->hasConnectedSession());
  EXPECT_THAT(sessions_->events, ElementsAre("start", "started"));

  receiver_->setAnswerHeartbeats(false);
  // The last answers came in the loop's final round, so this stops one interval short of the
  // time-out and the next advance reaches it.
  dispatch::main().advance(cast::Session::kHeartbeatTimeout - cast::Session::kHeartbeatInterval);
  EXPECT_TRUE(manager_->hasConnectedSession());
  dispatch::main().advance(cast::Session::kHeartbeatInterval);
  dispatch::main().runUntilIdle();
  EXPECT_THAT(sessions_->events, ElementsAre("start", "started", "ended heartbeatLost"));
  EXPECT_FALSE(manager_->currentSession());
  // The receiver notices the closed connection in real time, so this is awaited instead of read
  // once.
  EXPECT_TRUE(receiver_->waitFor([&] { return receiver_->openConnections() == 0; }));
}

TEST_F(SessionTest, GarbageFromTheReceiverClosesTheConnectionWithAnError) {
  struct Case {
    const char* label;
    Garbage garbage;
    const char* logged;
  } cases[] = {
      {"undecodable envelope", Garbage::undecodableEnvelope, "undecodable"},
      {"oversized length", Garbage::oversizedLength, "exceeds the limit"},
      {"payload that is not JSON", Garbage::badJson, "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Left in place, the "started" of the round before would satisfy startSession before the new
    // session is up.
    sessions_->events.clear();
    ASSERT_TRUE(startSession());
    receiver_->sendGarbage(c.garbage);
    ASSERT_TRUE(runUntil([&] { return sessions_->has("ended protocol"); }));
    // Each round must show "started" and not "resumed": a session that garbage has ended is not
    // taken up again.
    EXPECT_THAT(sessions_->events, ElementsAre("start", "started", "ended protocol"));
    EXPECT_FALSE(manager_->currentSession());
    std::string log;
    for (const auto& line : logLines()) log += line + "\n";
    EXPECT_THAT(log, HasSubstr("closing the connection"));
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_TRUE(receiver_->waitFor([&] { return receiver_->openConnections() == 0; }));
  }
}

TEST_F(SessionTest, MessagesOnUnknownChannelsAreIgnored) {
  ASSERT_TRUE(startSession());
  receiver_->sendGarbage(Garbage::unknownNamespace);
  // The answer comes after the unknown message, so once it is here that message has been handled
  // and any harm would show.
  ASSERT_TRUE(roundTrip());
  EXPECT_TRUE(manager_->hasConnectedSession());
  EXPECT_THAT(sessions_->events, ElementsAre("start", "started"));
}

TEST_F(SessionTest, EndingWithStopCastingStopsTheApplication) {
  ASSERT_TRUE(startSession());
  const std::string transport = receiver_->sessionId();
  EXPECT_TRUE(manager_->endSession(true));
  // The manager gives up the session before endSession returns, without waiting for the queue to
  // run.
  EXPECT_FALSE(manager_->currentSession());
  dispatch::main().runUntilIdle();
  EXPECT_THAT(sessions_->events, ElementsAre("start", "started", "ended"));
  ASSERT_TRUE(receiver_->waitFor([&] { return !receiver_->applicationRunning() && receiver_->openConnections() == 0; }));
  EXPECT_THAT(sent(*receiver_, kReceiver), Contains("STOP->receiver-0"));
  EXPECT_THAT(sent(*receiver_, kConnection), Contains("CLOSE->" + transport));
  EXPECT_FALSE(manager_->endSession(true)) << "no session left to end";
}

TEST_F(SessionTest, ASessionLeftRunningIsResumed) {
  ASSERT_TRUE(startSession());
  const std::string first = manager_->currentSession()->sessionId();
  manager_->endSession(false);
  dispatch::main().runUntilIdle();
  // Only the connection goes away; the application keeps running, and the next start finds it.
  ASSERT_TRUE(receiver_->waitFor([&] { return receiver_->openConnections() == 0; }));
  EXPECT_TRUE(receiver_->applicationRunning());

  sessions_->events.clear();
  ASSERT_TRUE(startSession());
  EXPECT_THAT(sessions_->events, ElementsAre("start", "resumed"));
  EXPECT_EQ(manager_->currentSession()->sessionId(), first);
  // Still the LAUNCH of the first start, as resuming sends none.
  EXPECT_EQ(receiver_->receivedCount("LAUNCH"), 1u);

  // Once stopped, the next start launches anew.
  manager_->endSession(true);
  dispatch::main().runUntilIdle();
  sessions_->events.clear();
  ASSERT_TRUE(startSession());
  EXPECT_THAT(sessions_->events, ElementsAre("start", "started"));
  EXPECT_EQ(receiver_->receivedCount("LAUNCH"), 2u);
}

TEST_F(SessionTest, TheApplicationStoppedByOthersEndsTheSession) {
  ASSERT_TRUE(startSession());
  receiver_->stopApplication();
  // Waits for a third event of whatever kind, so a wrong reason for the end shows in the
  // comparison below and not as a time-out.
  ASSERT_TRUE(runUntil([&] { return sessions_->events.size() == 3; }));
  EXPECT_THAT(sessions_->events, ElementsAre("start", "started", "ended applicationStopped"));
}

TEST_F(SessionTest, StartingAnotherSessionEndsTheCurrentOne) {
  ASSERT_TRUE(startSession());
  // Held here so that the replaced session can still be inspected and told apart from the new one.
  auto first = manager_->currentSession();
  sessions_->events.clear();
  ASSERT_TRUE(startSession());
  // The old session ends before the new one starts. Its application was left running, so the new
  // session resumes it.
  EXPECT_THAT(sessions_->events, ElementsAre("ended", "start", "resumed"));
  EXPECT_EQ(first->connectionState(), cast::Session::State::disconnected);
  EXPECT_NE(manager_->currentSession(), first);
}

TEST(CastFrame, EncodesTheEnvelopeBehindABigEndianLength) {
  cast::ChannelMessage message{"sender-0", "receiver-0", "urn:x-cast:com.google.cast.tp.heartbeat", R"({"type":"PING"})"};
  const std::string framed = cast::frame::encode(message);
  // What follows needs a whole header: bodyLength gets a bare pointer without a size, and substr
  // throws when its start lies past the end.
  ASSERT_GE(framed.size(), cast::frame::kHeaderSize);
  const uint32_t length = cast::frame::bodyLength(reinterpret_cast<const unsigned char*>(framed.data()));
  EXPECT_EQ(length, framed.size() - cast::frame::kHeaderSize);
  std::string error;
  // decode takes the body alone, so the length header is cut off first.
  auto decoded = cast::frame::decode(std::string_view(framed).substr(cast::frame::kHeaderSize), error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(*decoded, message);
  EXPECT_FALSE(cast::frame::decode("", error)) << "the required fields are missing";
}

}  // namespace
