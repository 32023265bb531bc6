/*
 * Drives cast::RemoteMediaClient through a session with the fake receiver, which fetches the media
 * from a local HTTP server. The fixture starts the session, waits for a first status answer and
 * empties the recorder, so a test looks only at statuses that came after its setup. Results arrive
 * by two paths: a request's completion, caught by an Outcome, and status updates, caught by
 * StatusRecorder. Tests run the main queue until the one they need has arrived; its clock stands
 * still until advance() moves it, so positions can be compared exactly.
 */
#include "platform/cast/RemoteMediaClient.h"

#include "tests/cast/ReceiverFixture.h"
#include "tests/support/HttpFixtureServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using casttest::ReceiverFixture;
using cast::PlayerState;
using ::testing::ElementsAre;

class StatusRecorder : public cast::RemoteMediaClientListener {
 public:
  void didUpdateMediaStatus(cast::RemoteMediaClient&, const std::optional<cast::MediaStatus>& status) override {
    EXPECT_TRUE(dispatch::main().isCurrent());
    statuses.push_back(status);
  }
  // Gives nullopt both before the first update and when the latest update carries no status, so
  // comparing the result with a state is false in either case.
  std::optional<PlayerState> lastState() const {
    if (statuses.empty() || !statuses.back()) return std::nullopt;
    return statuses.back()->playerState;
  }
  std::vector<std::optional<cast::MediaStatus>> statuses;
};

// A request's completion, checked to run once.
struct Outcome {
  int calls = 0;
  std::optional<cast::Error> error;
  // The returned function holds a pointer to this Outcome, which must stay in place until the
  // request has completed.
  cast::Completion callback() {
    return [this](const std::optional<cast::Error>& e) {
      ++calls;
      error = e;
    };
  }
};

class RemoteMediaClientTest : public ReceiverFixture {
 protected:
  void SetUp() override {
    ReceiverFixture::SetUp();
    server_.route("GET", "/movie.mp4", testsupport::FixtureResponse::text(200, std::string(32 * 1024, 'm'), "video/mp4"));
    ASSERT_TRUE(startSession());
    client_ = manager_->currentSession()->remoteMediaClient();
    // A fatal failure in SetUp keeps the test body from running, so the tests use client_ without
    // checking it.
    ASSERT_TRUE(client_);
    client_->addListener(statuses_);
    Outcome status;
    client_->requestStatus(status.callback());
    ASSERT_TRUE(wait(status));
    EXPECT_FALSE(client_->mediaStatus()) << "no media yet";
    statuses_->statuses.clear();
  }

  cast::MediaInformation movie(const std::string& path = "/movie.mp4") const {
    cast::MediaInformation media;
    media.contentId = server_.url(path);
    media.contentType = "video/mp4";
    media.streamDuration = 120;
    cast::MediaMetadata metadata;
    metadata.type = cast::MetadataType::movie;
    metadata.strings[cast::MediaMetadata::kTitle] = "A Movie";
    media.metadata = metadata;
    return media;
  }

  bool wait(const Outcome& outcome) { return runUntil([&] { return outcome.calls > 0; }); }

  bool loadAndPlay(double position = 0) {
    Outcome loaded;
    cast::LoadOptions options;
    options.playPosition = position;
    client_->loadMedia(movie(), options, loaded.callback());
    // Nothing more is awaited after the completion, so the playing status has to be recorded by
    // the time it runs.
    return wait(loaded) && !loaded.error && statuses_->lastState() == PlayerState::playing;
  }

  testsupport::HttpFixtureServer server_;
  std::shared_ptr<cast::RemoteMediaClient> client_;
  std::shared_ptr<StatusRecorder> statuses_ = std::make_shared<StatusRecorder>();
};

TEST_F(RemoteMediaClientTest, LoadingMakesTheReceiverFetchAndPlayFromThePosition) {
  Outcome loaded;
  cast::LoadOptions options;
  options.playPosition = 42;
  client_->loadMedia(movie(), options, loaded.callback());
  ASSERT_TRUE(wait(loaded));
  EXPECT_FALSE(loaded.error);

  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/movie.mp4");
  auto fetches = receiver_->fetches();
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].status, 200);

  std::vector<PlayerState> states;
  // An empty status becomes unknown, so that it shows up in the comparison instead of being
  // skipped.
  for (const auto& status : statuses_->statuses) states.push_back(status ? status->playerState : PlayerState::unknown);
  EXPECT_THAT(states, ElementsAre(PlayerState::buffering, PlayerState::playing));
  const auto& status = *client_->mediaStatus();
  EXPECT_EQ(status.streamPosition, 42);
  EXPECT_NE(status.mediaSessionId, 0);
  ASSERT_TRUE(status.mediaInformation);
  EXPECT_EQ(status.mediaInformation->contentId, server_.url("/movie.mp4"));
  EXPECT_EQ(status.mediaInformation->contentType, "video/mp4");
  EXPECT_EQ(status.mediaInformation->streamDuration, 120);
  ASSERT_TRUE(status.mediaInformation->metadata);
  EXPECT_EQ(status.mediaInformation->metadata->type, cast::MetadataType::movie);
  EXPECT_EQ(status.mediaInformation->metadata->strings.at(cast::MediaMetadata::kTitle), "A Movie");

  // Between statuses the position moves on with the clock.
  dispatch::main().advance(3);
  EXPECT_DOUBLE_EQ(client_->approximateStreamPosition(), 45);
}

TEST_F(RemoteMediaClientTest, CommandsChangeThePlayerState) {
  ASSERT_TRUE(loadAndPlay(10));
  // One command and the state it must leave. The steps share one media session and build on each
  // other: seeking to 90 and then back by 30 gives 60, while the next seek sets no relative flag
  // and lands on 5 itself. Reordering them changes the expected values.
  struct Step {
    const char* label;
    std::function<void(cast::RemoteMediaClient&, cast::Completion)> command;
    PlayerState state;
    double position;
    cast::IdleReason idleReason = cast::IdleReason::none;
  } steps[] = {
      {"pause", [](auto& client, auto done) { client.pause(done); }, PlayerState::paused, 10},
      {"play", [](auto& client, auto done) { client.play(done); }, PlayerState::playing, 10},
      {"seek to a position", [](auto& client, auto done) { client.seek({90}, done); }, PlayerState::playing, 90},
      {"seek back by a step",
       [](auto& client, auto done) {
         cast::SeekOptions options;
         options.interval = -30;
         options.relative = true;
         client.seek(options, done);
       },
       PlayerState::playing, 60},
      {"seek and pause",
       [](auto& client, auto done) {
         cast::SeekOptions options;
         options.interval = 5;
         options.resumeState = cast::SeekOptions::ResumeState::pause;
         client.seek(options, done);
       },
       PlayerState::paused, 5},
      {"request the status", [](auto& client, auto done) { client.requestStatus(done); }, PlayerState::paused, 5},
      {"stop", [](auto& client, auto done) { client.stop(done); }, PlayerState::idle, 5, cast::IdleReason::cancelled},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    Outcome outcome;
    // Otherwise the last status of the step before could pass for the result of this one.
    statuses_->statuses.clear();
    step.command(*client_, outcome.callback());
    ASSERT_TRUE(wait(outcome));
    // The message is evaluated only when the check fails, which is when error holds a value.
    EXPECT_FALSE(outcome.error) << outcome.error->message;
    ASSERT_FALSE(statuses_->statuses.empty());
    ASSERT_TRUE(statuses_->statuses.back());
    EXPECT_EQ(statuses_->statuses.back()->playerState, step.state);
    EXPECT_EQ(statuses_->statuses.back()->streamPosition, step.position);
    EXPECT_EQ(statuses_->statuses.back()->idleReason, step.idleReason);
    // The receiver's own position is compared too, so the client cannot pass by merely reporting
    // the expected number.
    EXPECT_EQ(receiver_->media().currentTime, step.position);
  }
}

TEST_F(RemoteMediaClientTest, MediaPlayedToTheEndFinishes) {
  ASSERT_TRUE(loadAndPlay(100));
  // From 100, thirty more seconds would reach 130, but the position has to stop at the duration of
  // 120. No request is pending, so the test waits for a status that the receiver sends unasked.
  receiver_->advanceMedia(30);
  ASSERT_TRUE(runUntil([&] { return statuses_->lastState() == PlayerState::idle; }));
  EXPECT_EQ(client_->mediaStatus()->idleReason, cast::IdleReason::finished);
  EXPECT_EQ(client_->mediaStatus()->streamPosition, 120);
}

TEST_F(RemoteMediaClientTest, ALoadTheReceiverCannotFetchFails) {
  Outcome loaded;
  client_->loadMedia(movie("/missing.mp4"), {}, loaded.callback());
  ASSERT_TRUE(wait(loaded));
  ASSERT_TRUE(loaded.error);
  EXPECT_EQ(loaded.error->code, cast::ErrorCode::requestFailed);
  EXPECT_EQ(loaded.error->message, "LOAD_FAILED");
  // The idle status is awaited on its own, so the test does not depend on its arriving before the
  // failed completion.
  ASSERT_TRUE(runUntil([&] { return statuses_->lastState() == PlayerState::idle; }));
  EXPECT_EQ(client_->mediaStatus()->idleReason, cast::IdleReason::error);
  EXPECT_EQ(receiver_->fetches().at(0).status, 404);
}

TEST_F(RemoteMediaClientTest, CommandsWaitForALoadInFlightAndFailWithoutMedia) {
  Outcome early;
  // With neither media nor a load in flight, play fails without being sent: the message list at
  // the end holds a single PLAY, the one after LOAD.
  client_->play(early.callback());
  ASSERT_TRUE(wait(early));
  ASSERT_TRUE(early.error);
  EXPECT_EQ(early.error->code, cast::ErrorCode::invalidState);

  // Load and play at once, as a renderer does: the play goes out once the load is answered.
  Outcome loaded;
  Outcome played;
  client_->loadMedia(movie(), {}, loaded.callback());
  client_->play(played.callback());
  ASSERT_TRUE(runUntil([&] { return loaded.calls && played.calls; }));
  EXPECT_FALSE(loaded.error);
  EXPECT_FALSE(played.error);
  std::vector<std::string> media;
  for (const auto& message : receiver_->received())
    if (message.namespaceName == "urn:x-cast:com.google.cast.media") media.push_back(message.type);
  // Both GET_STATUS messages come from SetUp: starting the session sends one, and its
  // requestStatus call the other.
  EXPECT_THAT(media, ElementsAre("GET_STATUS", "GET_STATUS", "LOAD", "PLAY"));
}

TEST_F(RemoteMediaClientTest, UnansweredRequestsTimeOutAndEndingCancelsThem) {
  receiver_->setAnswerMedia(false);
  Outcome timedOut;
  client_->requestStatus(timedOut.callback());
  // Starting the session sends one on the receiver channel and one on the media channel, SetUp
  // adds a third, and this request is the fourth. Waiting for it shows that the request went out
  // before the clock moves.
  ASSERT_TRUE(receiver_->waitFor([&] { return receiver_->receivedCount("GET_STATUS") == 4; }));
  // Half a second before the limit nothing may have completed; the second advance reaches the
  // limit exactly.
  dispatch::main().advance(cast::Session::kRequestTimeout - 0.5);
  EXPECT_EQ(timedOut.calls, 0);
  dispatch::main().advance(0.5);
  dispatch::main().runUntilIdle();
  ASSERT_EQ(timedOut.calls, 1);
  EXPECT_EQ(timedOut.error->code, cast::ErrorCode::timeout);

  Outcome cancelled;
  client_->requestStatus(cancelled.callback());
  manager_->endSession(false);
  dispatch::main().runUntilIdle();
  ASSERT_EQ(cancelled.calls, 1);
  EXPECT_EQ(cancelled.error->code, cast::ErrorCode::cancelled);

  // The test shares ownership of client_, so it can still call it after the session has ended, and
  // the completion must run even then.
  Outcome afterwards;
  client_->play(afterwards.callback());
  dispatch::main().runUntilIdle();
  ASSERT_EQ(afterwards.calls, 1);
  EXPECT_EQ(afterwards.error->code, cast::ErrorCode::invalidState);
}

}  // namespace
