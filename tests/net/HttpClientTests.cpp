/*
 * Runs HttpClient against a local fixture server and checks its answers, redirects, failures, size
 * limits, progress reports, cancelling and threading. The tests register routes on the server
 * first, then send requests and compare what the client returned with what the server was told to
 * send. Where timing and threads don't matter, sendBothWays puts one request through both the
 * blocking send and the asynchronous start, so the same expectations hold for the two.
 * Asynchronous results cross from the client's thread to the test thread through Completions, so a
 * test has to wait there before it reads a response.
 */
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HttpFixtureServer.h"

namespace {

using net::HttpClient;
using net::HttpRequest;
using net::HttpResponse;
using net::TransportError;
using testsupport::FixtureRequest;
using testsupport::FixtureResponse;
using testsupport::HttpFixtureServer;

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// result.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Collects the completions of asynchronous requests: how often each ran and on which thread.
class Completions {
 public:
  // The callback holds a bare pointer to this object, which must therefore stay alive until the
  // last callback has returned. The id keeps requests apart that share one object; reusing an id
  // would look like a completion that ran twice.
  net::HttpCompletion make(int id) {
    return [this, id](HttpResponse response) {
      std::lock_guard lock(mutex_);
      // A missing entry starts at zero, so the first run gives 1. A second run for the same id
      // gives 2 without adding a key, which is how the count checks notice a duplicate.
      ++counts_[id];
      threads_.push_back(std::this_thread::get_id());
      responses_[id] = std::move(response);
      // Notified with the lock still held: a waiter cannot return, and so cannot destroy the
      // condition variable, until notify_all is done with it.
      changed_.notify_all();
    };
  }

  // Counts distinct ids over the object's whole life, not runs since the last call: after request
  // 1 has completed, waiting for request 2 as well takes a count of 2. Returns false on time-out.
  // With 0 seconds it only tells whether the count has been reached already.
  bool waitFor(size_t count, double seconds = 10) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return counts_.size() >= count; });
  }
  // Throws std::out_of_range if that id has not completed, so call it after a successful waitFor.
  HttpResponse response(int id) {
    std::lock_guard lock(mutex_);
    return responses_.at(id);
  }
  std::map<int, int> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Guards the three containers below, which the client's thread fills while the test thread reads
  // them. The accessors return copies, so no reference escapes the lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, int> counts_;
  std::map<int, HttpResponse> responses_;
  // One entry per run in order of completion, so the position says nothing about the id.
  std::vector<std::thread::id> threads_;
};

// Runs one request both ways, so that each behaviour is checked for SOAP-style and async callers.
std::vector<std::pair<std::string, HttpResponse>> sendBothWays(const HttpRequest& request) {
  std::vector<std::pair<std::string, HttpResponse>> results;
  results.emplace_back("send", HttpClient::send(request));
  HttpClient client;
  Completions completions;
  client.start(request, nullptr, completions.make(0));
  // An ASSERT macro returns without a value and cannot be used in a function that returns one. If
  // the wait does time out, the lookup below throws, and the test still fails.
  EXPECT_TRUE(completions.waitFor(1));
  results.emplace_back("start", completions.response(0));
  return results;
}

// GoogleTest builds a new fixture object for each test, so routes and request counts start afresh.
// The server is a member and outlives the clients that are local to a test body.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpFixtureServer server_;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  server_.route("POST", "/ctl", [](const FixtureRequest& request) {
    FixtureResponse response = FixtureResponse::text(200, "<answer>" + request.body + "</answer>", "text/xml");
    // The "-" stands in for a missing header, so its loss shows up as a failed comparison instead
    // of an access to an empty optional.
    response.headers.emplace_back("X-Echo-Action", request.header("soapaction").value_or("-"));
    return response;
  });
  server_.route("GET", "/desc.xml", FixtureResponse::text(200, "<root/>", "text/xml"));
  server_.route("HEAD", "/desc.xml", FixtureResponse::text(200, "<root/>", "text/xml"));

  struct Case {
    std::string method, target, body;
    std::string expectedBody;
  };
  // The empty POST still has to reach the handler and come back as the bare answer element. The
  // GET carries a query although its route is registered without one, so routing goes by the path
  // alone.
  const std::vector<Case> cases = {
      {"POST", "/ctl", "<Play/>", "<answer><Play/></answer>"},
      {"POST", "/ctl", std::string(5000, 'x'), "<answer>" + std::string(5000, 'x') + "</answer>"},
      {"POST", "/ctl", "", "<answer></answer>"},
      {"GET", "/desc.xml?x=1", "", "<root/>"},
      {"HEAD", "/desc.xml", "", ""},
  };
  for (const Case& c : cases) {
    HttpRequest request(c.method, server_.url(c.target));
    request.headers.add("SOAPAction", "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
    // libcurl reads a header line with nothing after the colon as an order to leave that header
    // out, so an empty value needs special handling to be sent at all.
    request.headers.add("X-Empty", "");
    request.setBody(c.body);
    // The server's list grows across the cases, and each case adds two requests, one per way. The
    // first case looks at entries 0 and 1, the second at 2 and 3.
    size_t before = server_.requestCount();
    for (const auto& [way, response] : sendBothWays(request)) {
      SCOPED_TRACE(c.method + " " + c.target + " body " + std::to_string(c.body.size()) + " via " + way);
      ASSERT_FALSE(response.error) << response.error->message;
      EXPECT_EQ(response.statusCode, 200);
      EXPECT_EQ(response.bodyText(), c.expectedBody);
      EXPECT_EQ(response.headers.value("content-type"), "text/xml");
      // A HEAD answer has no body but announces the length a GET would have: 0 + 7 for "<root/>".
      // For the first POST it is the real size, 8 + 7 + 9 = 24.
      EXPECT_EQ(response.headers.value("CONTENT-LENGTH"),
                std::to_string(c.expectedBody.size() + (c.method == "HEAD" ? 7 : 0)));
      if (c.method == "POST") {
        EXPECT_EQ(response.headers.value("x-echo-action"), *request.headers.value("SOAPAction"));
      }
    }
    std::vector<FixtureRequest> received = server_.requests();
    ASSERT_EQ(received.size(), before + 2);
    for (size_t i = before; i < received.size(); ++i) {
      SCOPED_TRACE(c.method + " " + c.target + " as received");
      EXPECT_EQ(received[i].method, c.method);
      EXPECT_EQ(received[i].target, c.target);
      EXPECT_EQ(received[i].body, c.method == "POST" ? c.body : "");
      EXPECT_EQ(received[i].header("SOAPAction"), *request.headers.value("soapaction"));
      EXPECT_EQ(received[i].header("X-Empty"), "");
      // Neither curl's form default nor its 100-continue handshake, which devices mishandle.
      EXPECT_FALSE(received[i].header("Expect"));
      EXPECT_FALSE(received[i].header("Content-Type"));
    }
  }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyOverHttpAndWhenAsked) {
  server_.route("GET", "/final", FixtureResponse::text(200, "landed"));
  // This location is relative and the one of /found is absolute, so the chain from /found to
  // /moved to /final covers both forms.
  server_.route("GET", "/moved", FixtureResponse::redirect(301, "/final"));
  server_.route("GET", "/found", FixtureResponse::redirect(302, server_.url("/moved")));
  server_.route("GET", "/loop", FixtureResponse::redirect(302, "/loop"));
  server_.route("GET", "/to-file", FixtureResponse::redirect(302, "file:///etc/passwd"));
  server_.route("POST", "/form", FixtureResponse::redirect(303, "/final"));

  struct Case {
    std::string method, path;
    bool follow;
    int status;
    std::string body;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"GET", "/found", true, 200, "landed", false},  // two hops
      {"POST", "/form", true, 200, "landed", false},  // 303 turns into a GET
      {"GET", "/found", false, 302, "", false},       // the redirect itself is the answer
      {"GET", "/loop", true, 0, "", true},            // bounded number of hops
      {"GET", "/to-file", true, 0, "", true},         // never leaves http(s)
  };
  for (const Case& c : cases) {
    HttpRequest request(c.method, server_.url(c.path));
    request.followRedirects = c.follow;
    for (const auto& [way, response] : sendBothWays(request)) {
      SCOPED_TRACE(c.method + " " + c.path + " via " + way);
      EXPECT_EQ(response.statusCode, c.status);
      EXPECT_EQ(response.bodyText(), c.body);
      EXPECT_EQ(response.error.has_value(), c.fails);
      if (c.fails) {
        EXPECT_EQ(response.error->kind, TransportError::Kind::other);
      }
      if (!c.follow) {
        EXPECT_EQ(response.headers.value("location"), server_.url("/moved"));
      } else if (!c.fails) {
        // Only the final answer's headers, not those of the hops before it.
        EXPECT_FALSE(response.headers.contains("Location"));
        EXPECT_EQ(response.headers.value("Content-Type"), "text/plain");
      }
    }
  }
  // Shows that the loop was cut off. The other cases take 14 requests over both ways: 6 and 2 for
  // /found, 4 for /form, 2 for /to-file. That leaves at most 46 for /loop, or 23 per way.
  EXPECT_LE(server_.requestCount(), 60u);
}

TEST_F(HttpClientTest, ReasonPhrasesAreTheStandardOnesInLowerCase) {
  // Codes without a standard phrase give no value rather than an empty string, whether they lie
  // inside the usual range, like 299, or outside it, like 0 and 799.
  const std::vector<std::pair<int, std::optional<std::string>>> table = {
      {200, "ok"},
      {206, "partial content"},
      {302, "found"},
      {404, "not found"},
      {412, "precondition failed"},
      {500, "internal server error"},
      {503, "service unavailable"},
      {299, std::nullopt},
      {0, std::nullopt},
      {799, std::nullopt},
  };
  for (const auto& [code, phrase] : table) {
    SCOPED_TRACE(code);
    EXPECT_EQ(HttpResponse::reasonPhrase(code), phrase);
  }

  server_.route("GET", "/missing-body", FixtureResponse::text(500, "boom"));
  HttpResponse missing = HttpClient::send(HttpRequest("GET", server_.url("/nothing-here")));
  // An HTTP error status is still a complete answer, so error stays empty; it is reserved for
  // failures of the transport.
  EXPECT_FALSE(missing.error);
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(missing.reasonPhrase(), "not found");
  EXPECT_FALSE(missing.isSuccess());
  HttpResponse failing = HttpClient::send(HttpRequest("GET", server_.url("/missing-body")));
  EXPECT_EQ(failing.reasonPhrase(), "internal server error");
  EXPECT_EQ(failing.bodyText(), "boom");
}

TEST_F(HttpClientTest, TransportFailuresAreTypedAndCarryNoAnswer) {
  FixtureResponse late = FixtureResponse::text(200, "too late");
  late.delaySeconds = 20;
  server_.route("GET", "/late", late);
  FixtureResponse halfway = FixtureResponse::text(200, std::string(10000, 'b'));
  // The status and headers can arrive before the stall, yet the response must not show them: a
  // failed transfer reports status 0, no headers and no partial body.
  halfway.stallAfter = 3000;
  server_.route("GET", "/halfway", halfway);

  struct Case {
    std::string name, url;
    double timeout;
    TransportError::Kind kind;
  };
  // The failures that need no time-out get a long one, so that waiting for it shows far above
  // any delay a loaded machine or a sanitizer adds.
  constexpr double kLongTimeout = 30;
  const std::vector<Case> cases = {
      {"no answer in time", server_.url("/late"), 0.3, TransportError::Kind::timeout},
      {"body stops arriving", server_.url("/halfway"), 0.3, TransportError::Kind::timeout},
      {"refused", "http://127.0.0.1:" + std::to_string(HttpFixtureServer::unusedPort()) + "/x", kLongTimeout,
       TransportError::Kind::cannotConnect},
      {"file scheme", "file:///etc/hostname", kLongTimeout, TransportError::Kind::other},
      {"ftp scheme", "ftp://127.0.0.1/x", kLongTimeout, TransportError::Kind::other},
      {"not a URL", "http://127.0.0.1/a b", kLongTimeout, TransportError::Kind::other},
      {"no host", "http:///path", kLongTimeout, TransportError::Kind::other},
  };
  // Both ways together: well inside the late answer's 20 s and the long time-out.
  constexpr double kPromptSeconds = 10;
  for (const Case& c : cases) {
    HttpRequest request("GET", c.url);
    request.timeoutSeconds = c.timeout;
    // One measurement spans both ways. The time-out cases need about 2 × 0.3 = 0.6 s, while a
    // single wait for the long time-out would already break the limit.
    auto started = Clock::now();
    for (const auto& [way, response] : sendBothWays(request)) {
      SCOPED_TRACE(c.name + " via " + way);
      // Stops here on a missing error, because the next lines dereference it.
      ASSERT_TRUE(response.error);
      EXPECT_EQ(response.error->kind, c.kind) << response.error->message;
      EXPECT_FALSE(response.error->message.empty());
      EXPECT_EQ(response.statusCode, 0);
      EXPECT_TRUE(response.body.empty());
      EXPECT_TRUE(response.headers.empty());
    }
    EXPECT_LT(secondsSince(started), kPromptSeconds) << c.name;
  }
  // Only the two timed-out paths reached the server; the refused and unsupported URLs did not.
  for (const FixtureRequest& request : server_.requests())
    EXPECT_TRUE(request.path == "/late" || request.path == "/halfway");
}

TEST_F(HttpClientTest, BodiesOverTheLimitFailAsTooLarge) {
  const std::string body(64 * 1024, 'z');
  server_.route("GET", "/announced", FixtureResponse::text(200, body));
  FixtureResponse chunked = FixtureResponse::text(200, body);
  // A chunked answer does not announce its length, so the client can notice the excess only by
  // counting what arrives.
  chunked.chunked = true;
  server_.route("GET", "/chunked", chunked);

  struct Case {
    std::string path;
    size_t limit;
    bool tooLarge;
  };
  // The limit is inclusive: with 65536 bytes of body, 65535 fails and 65536 passes. A limit of 0
  // means no limit, not an empty body.
  const std::vector<Case> cases = {
      {"/announced", body.size() - 1, true},
      {"/announced", body.size(), false},
      {"/chunked", body.size() - 1, true},
      {"/chunked", body.size(), false},
      {"/chunked", 0, false},
  };
  for (const Case& c : cases) {
    HttpRequest request("GET", server_.url(c.path));
    request.maxBodyBytes = c.limit;
    for (const auto& [way, response] : sendBothWays(request)) {
      SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit) + " via " + way);
      if (c.tooLarge) {
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->kind, TransportError::Kind::tooLarge);
        EXPECT_TRUE(response.body.empty());
      } else {
        ASSERT_FALSE(response.error) << response.error->message;
        EXPECT_EQ(response.bodyText(), body);
      }
    }
  }
}

TEST_F(HttpClientTest, ProgressDeliversEveryPieceOnTheCallbackThread) {
  std::string body;
  // Running numbers make the content differ from place to place, so a lost, repeated or swapped
  // piece changes the text. The loop ends at the first size of at least 307200 bytes, which is why
  // the checks use body.size().
  for (int i = 0; body.size() < 300 * 1024; ++i) body += std::to_string(i) + ",";
  server_.route("GET", "/sized", FixtureResponse::text(200, body));
  FixtureResponse chunked = FixtureResponse::text(200, body);
  chunked.chunked = true;
  server_.route("GET", "/chunked", chunked);

  // The second value is the total the progress handler must be given: the announced length, or -1
  // when a chunked answer leaves it unknown.
  for (const auto& [path, expectedTotal] :
       std::vector<std::pair<std::string, int64_t>>{{"/sized", static_cast<int64_t>(body.size())}, {"/chunked", -1}}) {
    SCOPED_TRACE(path);
    HttpClient client;
    Completions completions;
    std::mutex mutex;
    std::string pieces;
    // Both are filled from the handler's arguments: received holds the running byte counts, and
    // expected holds the totals the client reported, not the values the test wants.
    std::vector<int64_t> received, expected;
    std::vector<std::thread::id> progressThreads;
    client.start(
        HttpRequest("GET", server_.url(path)),
        [&](int64_t soFar, int64_t total, std::span<const uint8_t> piece) {
          std::lock_guard lock(mutex);
          pieces.append(piece.begin(), piece.end());
          received.push_back(soFar);
          expected.push_back(total);
          progressThreads.push_back(std::this_thread::get_id());
        },
        completions.make(0));
    ASSERT_TRUE(completions.waitFor(1));
    HttpResponse response = completions.response(0);
    ASSERT_FALSE(response.error) << response.error->message;
    std::lock_guard lock(mutex);
    EXPECT_EQ(pieces, body);
    // Watching the progress does not use the body up: the final response still contains all of it.
    EXPECT_EQ(response.bodyText(), body);
    ASSERT_GT(received.size(), 1u) << "a 300 KiB body arrives in several pieces";
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(received.back(), static_cast<int64_t>(body.size()));
    for (int64_t total : expected) EXPECT_EQ(total, expectedTotal);
    for (std::thread::id id : progressThreads) {
      // The single completion gives the reference thread: progress has to run on that same one,
      // and not on the test's own.
      EXPECT_EQ(id, completions.threads().at(0));
      EXPECT_NE(id, std::this_thread::get_id());
    }
  }
}

TEST_F(HttpClientTest, CancelCompletesOnceWithCancelledAndStopsTheTransfer) {
  FixtureResponse stalled = FixtureResponse::text(200, std::string(100000, 's'));
  stalled.stallAfter = 1000;
  server_.route("GET", "/stalled", stalled);
  server_.route("GET", "/quick", FixtureResponse::text(200, "quick"));

  HttpClient client;
  Completions completions;
  net::HttpTask stalledTask = client.start(HttpRequest("GET", server_.url("/stalled")), nullptr, completions.make(1));
  // Makes sure the request has reached the server, so the cancel hits a running transfer and not
  // one still waiting to begin.
  ASSERT_TRUE(server_.waitForRequests(1));
  auto cancelledAt = Clock::now();
  stalledTask.cancel();
  // The second cancel must have no effect; the count check at the end of the test would show a
  // second completion.
  stalledTask.cancel();
  ASSERT_TRUE(completions.waitFor(1));
  EXPECT_LT(secondsSince(cancelledAt), 10.0) << "a stalled transfer without cancel ends only at its 30 s time-out";
  HttpResponse cancelled = completions.response(1);
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->kind, TransportError::Kind::cancelled);
  EXPECT_EQ(cancelled.statusCode, 0);

  // A finished request ignores a late cancel.
  net::HttpTask quick = client.start(HttpRequest("GET", server_.url("/quick")), nullptr, completions.make(2));
  ASSERT_TRUE(completions.waitFor(2));
  quick.cancel();
  // The late cancel must neither replace the stored answer nor trigger another completion.
  EXPECT_EQ(completions.response(2).bodyText(), "quick");
  // A cancel right after the start, whether or not the loop has picked the request up yet.
  client.start(HttpRequest("GET", server_.url("/stalled")), nullptr, completions.make(3)).cancel();
  ASSERT_TRUE(completions.waitFor(3));
  ASSERT_TRUE(completions.response(3).error);
  EXPECT_EQ(completions.response(3).error->kind, TransportError::Kind::cancelled);
  for (const auto& [id, count] : completions.counts()) EXPECT_EQ(count, 1) << "request " << id;
}

TEST_F(HttpClientTest, EveryCompletionRunsExactlyOnceUnderConcurrency) {
  // Sends back the number after the equals sign, so "/item?n=7" gives "item 7" and an answer
  // delivered to the wrong request is noticed.
  server_.route("GET", "/item", [](const FixtureRequest& request) {
    return FixtureResponse::text(200, "item " + request.target.substr(request.target.find('=') + 1));
  });
  FixtureResponse slow = FixtureResponse::text(200, "slow");
  slow.delaySeconds = 3.0;  // far longer than a loaded machine takes to run the cancelling thread
  server_.route("GET", "/slow", slow);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  HttpClient client;
  Completions completions;
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value, because the outer loop changes it while the threads run.
    starters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives the ids 0 to 99 without overlap: thread 2 at step 10 has 2 × 25 + 10 = 60. Every
        // third id is cancelled, 34 in all, and the checks below use the same rule to tell which
        // outcome to expect.
        int id = t * kPerThread + i;
        bool cancelIt = id % 3 == 0;
        std::string url = cancelIt ? server_.url("/slow") : server_.url("/item?n=" + std::to_string(id));
        net::HttpTask task = client.start(HttpRequest("GET", url), nullptr, completions.make(id));
        if (cancelIt) {
          // Cancel from another thread while the loop is busy with the rest.
          std::thread([task] { task.cancel(); }).detach();
        }
      }
    });
  }
  for (std::thread& starter : starters) starter.join();
  ASSERT_TRUE(completions.waitFor(kThreads * kPerThread, 20));

  std::map<int, int> counts = completions.counts();
  ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads * kPerThread));
  for (const auto& [id, count] : counts) {
    SCOPED_TRACE(id);
    EXPECT_EQ(count, 1);
    HttpResponse response = completions.response(id);
    if (id % 3 == 0) {
      ASSERT_TRUE(response.error);
      EXPECT_EQ(response.error->kind, TransportError::Kind::cancelled);
    } else {
      ASSERT_FALSE(response.error) << response.error->message;
      EXPECT_EQ(response.bodyText(), "item " + std::to_string(id));
    }
  }
  std::vector<std::thread::id> threads = completions.threads();
  for (std::thread::id id : threads) EXPECT_EQ(id, threads.front()) << "one callback thread per client";
}

TEST_F(HttpClientTest, ReleasingTheClientCancelsWhatIsStillRunning) {
  FixtureResponse stalled = FixtureResponse::text(200, "never");
  // Holds the body back from its first byte, so the request cannot finish by itself while the
  // client is alive.
  stalled.stallAfter = 0;
  server_.route("GET", "/stalled", stalled);
  // Declared outside the block so that it outlives the client, whose destruction is what triggers
  // the completion.
  Completions completions;
  {
    HttpClient client;
    client.start(HttpRequest("GET", server_.url("/stalled")), nullptr, completions.make(0));
    ASSERT_TRUE(server_.waitForRequests(1));
  }
  // Waits zero seconds on purpose: the completion must already have run by the time the client's
  // destructor has returned.
  ASSERT_TRUE(completions.waitFor(1, 0));
  ASSERT_TRUE(completions.response(0).error);
  EXPECT_EQ(completions.response(0).error->kind, TransportError::Kind::cancelled);
}

}  // namespace
