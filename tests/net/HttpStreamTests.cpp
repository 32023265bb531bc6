#include "platform/net/HttpStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"

namespace {

using net::HttpRequest;
using net::HttpStreamClient;
using net::HttpStreamHandlers;
using net::HttpStreamTake;
using net::TransportError;
using testsupport::FixtureResponse;
using testsupport::HttpFixtureServer;

// What one streamed request delivered, filled on the client's thread.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  int status = 0;
  std::string body;
  bool completed = false;
  std::optional<TransportError> error;
};

void stream(HttpStreamClient& client, const std::string& url, Outcome& outcome) {
  HttpStreamHandlers handlers;
  handlers.response = [&outcome](int statusCode, const net::HttpHeaders&) {
    std::lock_guard lock(outcome.mutex);
    outcome.status = statusCode;
    return true;
  };
  handlers.data = [&outcome](std::span<const uint8_t> piece) {
    std::lock_guard lock(outcome.mutex);
    outcome.body.append(piece.begin(), piece.end());
    return HttpStreamTake::accepted;
  };
  handlers.completion = [&outcome](std::optional<TransportError> error) {
    std::lock_guard lock(outcome.mutex);
    outcome.completed = true;
    outcome.error = std::move(error);
    outcome.changed.notify_all();
  };
  HttpRequest request("GET", url);
  request.followRedirects = true;
  client.start(request, handlers);
  std::unique_lock lock(outcome.mutex);
  outcome.changed.wait_for(lock, peerlimits::kAnswer, [&] { return outcome.completed; });
}

// A redirect is followed over http, and nowhere else: a peer's answer must not lead libcurl to a
// local file or to another of its protocols (FTP, which it would otherwise follow, is refused
// before any connection is tried).
TEST(HttpStreamClient, FollowsRedirectsOnlyOverHttp) {
  HttpFixtureServer server;
  server.route("GET", "/final", FixtureResponse::text(200, "landed"));
  server.route("GET", "/moved", FixtureResponse::redirect(302, "/final"));
  server.route("GET", "/to-file", FixtureResponse::redirect(302, "file:///etc/passwd"));
  server.route("GET", "/to-ftp",
               FixtureResponse::redirect(302, "ftp://127.0.0.1:" + std::to_string(HttpFixtureServer::unusedPort()) + "/x"));

  struct Case {
    std::string path;
    int status;
    std::string body;
    std::optional<TransportError::Kind> error;
  };
  const std::vector<Case> cases = {
      {"/moved", 200, "landed", std::nullopt},
      {"/to-file", 0, "", TransportError::Kind::other},
      {"/to-ftp", 0, "", TransportError::Kind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome outcome;
    // Made after the outcome, so it goes first: a transfer still running then completes before the
    // outcome its handlers write to is gone.
    HttpStreamClient client;
    stream(client, server.url(c.path), outcome);
    std::lock_guard lock(outcome.mutex);
    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_EQ(outcome.error.has_value(), c.error.has_value()) << (outcome.error ? outcome.error->message : "");
    if (c.error && outcome.error) {
      EXPECT_EQ(outcome.error->kind, *c.error) << outcome.error->message;
    }
    if (!c.error) {
      EXPECT_EQ(outcome.status, c.status);
    }
  }
}

}  // namespace
