/*
 * Drives the helper that turns a watch page URL into a stream item, with a loopback HTTP server in
 * the place of the player API. The service configuration points the helper at that server; a test
 * sets the answer, starts the helper and runs the main queue until the delegate has recorded a
 * report. The recorded reports are then checked for the item or the error, and for there being
 * just one of them. Configuration overrides and the request timeout outlive a single helper, so
 * TearDown resets both. The query tests need no server and call the parsing functions directly.
 */
#include "app/youtube/YouTubeHelper.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FixtureRequest;
using testsupport::FixtureResponse;
using testsupport::HttpFixtureServer;

constexpr const char* kPlayerPath = "/youtubei/v1/player";
// The key expected in the request when a test overrides only the base URL and leaves
// youtube.apiKey unset.
constexpr const char* kApiKey = "Kx8On0Nc8Fo4Da5Pq4Xh4Tp1Re2Ek7Qt0Hi5Cn_";
constexpr const char* kVideoId = "dQ4w9WgXcQa";

// The arguments of one delegate call. The helper is kept as a bare pointer, only to be compared
// with the one the test made, and must not be used after that helper has gone.
struct Report {
  YouTubeHelper* helper = nullptr;
  std::shared_ptr<YouTubeAsset> asset;
  std::optional<YouTubeHelperError> error;
};

// Keeps each call instead of the latest one, so that a second report for the same helper shows up
// in the count.
class RecordingDelegate : public YouTubeHelperDelegate {
 public:
  void youTubeHelperDidLoad(YouTubeHelper& helper, std::shared_ptr<YouTubeAsset> asset,
                            std::optional<YouTubeHelperError> error) override {
    reports.push_back({&helper, std::move(asset), std::move(error)});
  }
  std::vector<Report> reports;
};

// The parse result is dereferenced unchecked, so the query must leave the URL parseable.
foundation::Url pageUrl(const std::string& query) {
  return *foundation::Url::parse("https://m.example.test/watch?" + query);
}

FixtureResponse jsonAnswer(std::string body, int status = 200) {
  return FixtureResponse::text(status, std::move(body), "application/json");
}

// An answer that comes only after `seconds`.
FixtureResponse lateAnswer(double seconds) {
  auto answer = jsonAnswer("{}");
  answer.delaySeconds = seconds;
  return answer;
}

// The player API on loopback: the helper's requests go there through the service configuration.
class YouTubeHelperTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The server is a member and so already has its port when SetUp runs. The override must be in
    // place before a helper starts, or the request would not go to the fixture.
    foundation::ServiceConfiguration::shared().setOverrideForTesting(
        {{"youtube.playerBaseURL", "http://127.0.0.1:" + std::to_string(api_.port())}});
    delegate_ = std::make_shared<RecordingDelegate>();
  }
  void TearDown() override {
    // The limit is set through a static function, so the half second chosen by the transfer
    // failure test would otherwise carry over into later tests.
    YouTubeHelper::setRequestTimeoutForTesting(0);
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    AppTest::TearDown();
  }

  // Resolves `query` against the fixture and waits (bounded) for the one report.
  Report resolve(const std::string& query) {
    // The delegate's list must be empty on entry: a report left from an earlier case would end the
    // wait at once and then be returned as this one's. Tests that loop therefore clear it before
    // each call.
    auto helper = YouTubeHelper::make(pageUrl(query), delegate_);
    helper->start();
    EXPECT_TRUE(dispatch::main().runUntil([&] { return !delegate_->reports.empty(); },
                                          peerlimits::seconds(peerlimits::kAnswer)));
    // Work still queued gets its chance to run here, so that a duplicate report would arrive
    // before the count is checked.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(delegate_->reports.size(), 1u);
    EXPECT_TRUE(helper->finished());
    // The checks above do not stop the function when they fail, so an empty list has to be
    // handled; the caller then sees neither asset nor error.
    return delegate_->reports.empty() ? Report{} : delegate_->reports.front();
  }

  // The route is set before the helper starts, so the answer is ready when the request arrives.
  // Looping tests call this again to put a new answer on the same path.
  Report resolveAnswer(FixtureResponse answer) {
    api_.route("POST", kPlayerPath, std::move(answer));
    return resolve(std::string("v=") + kVideoId);
  }

  HttpFixtureServer api_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

// MARK: Page URLs

TEST(YouTubeQueryTest, QueryParametersSplitLikeTheSiteLinks) {
  struct Case {
    const char* query;
    std::map<std::string, std::string> expected;
  };
  // A name is the text before the first equals sign and a value the text after the last, so
  // "v=a=b" gives v the value b, and "v" alone is both name and value. Of repeated names the last
  // wins. Empty pieces, as between two ampersands, become an empty name with an empty value.
  // Percent escapes stay as written, so "%26" does not split a pair.
  const Case cases[] = {
      {"v=abc&list=x", {{"v", "abc"}, {"list", "x"}}},
      {"v=a&v=b", {{"v", "b"}}},
      {"v", {{"v", "v"}}},
      {"v=a=b", {{"v", "b"}}},
      {"", {{"", ""}}},
      {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"t=1%3D2&v=x%26y", {{"t", "1%3D2"}, {"v", "x%26y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(queryParameters(c.query), c.expected);
  }
}

TEST(YouTubeQueryTest, VideoIdIsTheVParameterAsWritten) {
  struct Case {
    const char* url;
    std::optional<std::string> id;
  };
  // A repeated v gives the last value, as in the splitting above. The fragment is not part of the
  // id, and "%20" is not decoded. A page without a query and one without v both give nullopt.
  const Case cases[] = {
      {"https://m.example.test/watch?v=abc&list=x", "abc"},
      {"https://m.example.test/watch?v=a&v=b", "b"},
      {"https://m.example.test/watch?list=x", std::nullopt},
      {"https://m.example.test/watch", std::nullopt},
      {"https://m.example.test/watch?v=a%20b#t=3", "a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(youTubeVideoId(*foundation::Url::parse(c.url)), c.id);
  }
}

// MARK: The player request

TEST_F(YouTubeHelperTest, SendsTheExactPlayerRequest) {
  api_.route("POST", kPlayerPath, jsonAnswer(testsupport::readFixture("youtube", "player_formats.json")));
  // The list parameter is there to show that the page's other parameters do not reach the
  // request's target, which carries only the key.
  auto report = resolve(std::string("v=") + kVideoId + "&list=PLx");
  ASSERT_TRUE(report.asset);

  ASSERT_EQ(api_.requestCount(), 1u);
  auto request = api_.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, std::string(kPlayerPath) + "?key=" + kApiKey);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_8_2) AppleWebKit/537.4 (KHTML, like Gecko) "
            "Chrome/22.0.1229.79 Safari/537.4");
  // Byte for byte, so that the members' order is checked too.
  EXPECT_EQ(request.body, testsupport::readFixture("youtube", "player_request.json"));
}

TEST_F(YouTubeHelperTest, KeyComesFromTheServiceConfigurationAndNeverReachesTheLog) {
  // An empty map clears the overrides in TearDown, so each call is taken to set them as a whole,
  // and the base URL is given again beside the key.
  foundation::ServiceConfiguration::shared().setOverrideForTesting(
      {{"youtube.playerBaseURL", "http://127.0.0.1:" + std::to_string(api_.port())},
       {"youtube.apiKey", "ConfiguredKey_0123456789"}});
  auto report = resolveAnswer(jsonAnswer(testsupport::readFixture("youtube", "player_formats.json")));
  ASSERT_TRUE(report.asset);
  EXPECT_EQ(api_.requests().front().target, std::string(kPlayerPath) + "?key=ConfiguredKey_0123456789");
  // The test writes the key to the log itself. The check below then shows that the logger keeps it
  // out, not merely that the helper never logged it. It looks for the first part of the key only,
  // so a key cut short in the log would fail as well.
  advancedLogger.info("request sent with ConfiguredKey_0123456789");
  EXPECT_THAT(testsupport::readFile(advancedLogger.logFilePath()), ::testing::Not(::testing::HasSubstr("ConfiguredKey")));
}

// MARK: Answers

TEST_F(YouTubeHelperTest, PicksTheFirstOfTheWidestProgressiveFormats) {
  auto report = resolveAnswer(jsonAnswer(testsupport::readFixture("youtube", "player_formats.json")));
  // The error's description is read only when the assertion fails, that is, when there is no asset
  // and an error is expected instead.
  ASSERT_TRUE(report.asset) << report.error->description();
  EXPECT_FALSE(report.error);
  const auto& asset = *report.asset;
  EXPECT_EQ(asset.id(), kVideoId);
  EXPECT_EQ(asset.streamingUrl().absoluteString(), "https://media.example.test/videoplayback?itag=22&id=a");
  EXPECT_EQ(asset.contentLength(), 12000000u);
  EXPECT_EQ(asset.width, 1280);
  EXPECT_EQ(asset.height, 720);
  EXPECT_EQ(asset.audioChannels, 2);
  EXPECT_EQ(asset.title(), "Harbour lights at dusk");
  EXPECT_EQ(asset.shortDescription, "A slow pan across the harbour.");
  EXPECT_EQ(asset.duration(), "213");
  ASSERT_TRUE(asset.thumbnail);
  EXPECT_EQ(asset.thumbnail->absoluteString(), "https://img.example.test/vi/a/hq.jpg");
  EXPECT_EQ(asset.type(), BAItemType::videoItem);
  EXPECT_FALSE(asset.cookie());
}

TEST_F(YouTubeHelperTest, MissingDetailsKeepTheirDefaults) {
  struct Case {
    const char* fixture;
    uint64_t contentLength;
    const char* title;
    std::optional<std::string> duration;
    int width;
  };
  // A missing length is reported as 0 and a missing title as "Unknown". 5368709120 is 5 * 2^30,
  // above what 32 bits hold, so the length must stay 64 bits wide all the way from the answer to
  // the item.
  const Case cases[] = {
      {"player_minimal.json", 0, "Unknown", std::nullopt, 640},
      {"player_large_stream.json", 5368709120ull, "Unknown", "3725", 3840},
      {"player_absurd_sizes.json", 9000000, "Unknown", std::nullopt, 854},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    delegate_->reports.clear();
    auto report = resolveAnswer(jsonAnswer(testsupport::readFixture("youtube", c.fixture)));
    ASSERT_TRUE(report.asset);
    EXPECT_EQ(report.asset->contentLength(), c.contentLength);
    EXPECT_EQ(report.asset->title(), c.title);
    EXPECT_EQ(report.asset->duration(), c.duration);
    EXPECT_EQ(report.asset->width, c.width);
    EXPECT_FALSE(report.asset->thumbnail);
  }
}

// Answers without a usable stream, whatever their status, give code 4 and no asset.
TEST_F(YouTubeHelperTest, UnusableAnswersGiveCode4) {
  struct Case {
    const char* name;
    FixtureResponse answer;
  };
  // A hundred thousand open brackets, none of them closed: the parser must give up with an error
  // and not exhaust the stack by recursion.
  std::string deep(100000, '[');
  std::string huge = R"({"streamingData":{"formats":[)";
  // Complete entries are added until the text is at least 1024 bytes over the limit. Each ends in
  // a comma, so the empty object appended after the loop keeps the JSON well formed, and the size
  // is what sets this answer apart.
  while (huge.size() < YouTubeHelper::kMaxAnswerBytes + 1024) {
    huge += R"({"url":"https://media.example.test/v","width":640,"height":360,"contentLength":"1","audioChannels":2},)";
  }
  huge += "{}]}}";
  // In the array case streamingData is present but not in a top-level object. 1e400 is beyond the
  // largest double, about 1.8e308. The truncated case stops in the middle of a member's name. The
  // 500 page still counts as an answer, so it gives the helper's own error and not a transfer
  // error.
  const Case cases[] = {
      {"chosen length abc", jsonAnswer(testsupport::readFixture("youtube", "player_bad_length.json"))},
      {"chosen length -5", jsonAnswer(testsupport::readFixture("youtube", "player_negative_length.json"))},
      {"length beyond 64 bits", jsonAnswer(testsupport::readFixture("youtube", "player_overflowing_length.json"))},
      {"picture-only formats", jsonAnswer(testsupport::readFixture("youtube", "player_picture_only.json"))},
      {"no streamingData", jsonAnswer(testsupport::readFixture("youtube", "player_unplayable.json"))},
      {"chosen URL of another scheme", jsonAnswer(testsupport::readFixture("youtube", "player_other_scheme.json"))},
      {"chosen URL that does not parse", jsonAnswer(testsupport::readFixture("youtube", "player_not_a_url.json"))},
      {"empty object", jsonAnswer("{}")},
      {"array", jsonAnswer("[{\"streamingData\":{}}]")},
      {"number overflow", jsonAnswer(R"({"streamingData":{"formats":[{"width":1e400}]}})")},
      {"truncated", jsonAnswer(R"({"streamingData":{"formats":[{"url":"https://a.test/v","wid)")},
      {"HTTP 500 error page", FixtureResponse::text(500, testsupport::readFixture("youtube", "server_error.html"), "text/html")},
      {"deeply nested", jsonAnswer(deep)},
      {"larger than any player answer", jsonAnswer(huge)},
      {"empty body", jsonAnswer("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->reports.clear();
    auto report = resolveAnswer(c.answer);
    EXPECT_FALSE(report.asset);
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->domain, "YouTubeHelperError");
    EXPECT_EQ(report.error->code, 4);
  }
}

// MARK: Failures and cancelling

TEST_F(YouTubeHelperTest, PageWithoutVideoIdFailsAtOnceWithoutARequest) {
  auto helper = YouTubeHelper::make(pageUrl("list=x"), delegate_);
  helper->start();
  // Reported synchronously, before start returns.
  ASSERT_EQ(delegate_->reports.size(), 1u);
  EXPECT_TRUE(delegate_->reports.front().error->is(YouTubeHelperError::noVideoId));
  EXPECT_EQ(delegate_->reports.front().helper, helper.get());
  // A second start on a finished helper must neither report again nor send anything, which the
  // counts below confirm once the queue is idle.
  helper->start();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(delegate_->reports.size(), 1u);
  EXPECT_EQ(api_.requestCount(), 0u);
}

TEST_F(YouTubeHelperTest, TransferFailuresArriveAsTransferErrors) {
  struct Case {
    const char* name;
    std::string baseUrl;
    net::TransportError::Kind kind;
  };
  HttpFixtureServer silent;
  // The delay of 30 s is far longer than the 0.5 s limit set below, so the time-out is what ends
  // this request. The server accepts the connection, which keeps this case apart from the one
  // where nothing listens.
  silent.route("POST", kPlayerPath, lateAnswer(30));
  const Case cases[] = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(HttpFixtureServer::unusedPort()),
       net::TransportError::Kind::cannotConnect},
      {"no answer", "http://127.0.0.1:" + std::to_string(silent.port()), net::TransportError::Kind::timeout},
  };
  YouTubeHelper::setRequestTimeoutForTesting(0.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::ServiceConfiguration::shared().setOverrideForTesting({{"youtube.playerBaseURL", c.baseUrl}});
    delegate_->reports.clear();
    auto report = resolve("v=abc");
    EXPECT_FALSE(report.asset);
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->domain, "HttpClient");
    // For transfer errors the code is the numeric value of the transport error's kind, so it has
    // to be read together with the domain: the same number under the helper's own domain means
    // something else.
    EXPECT_EQ(report.error->code, static_cast<int>(c.kind));
  }
}

TEST_F(YouTubeHelperTest, CancellingInFlightReportsCode1Once) {
  api_.route("POST", kPlayerPath, lateAnswer(30));
  auto helper = YouTubeHelper::make(pageUrl("v=abc"), delegate_);
  helper->start();
  // Waiting until the server has seen the request makes sure that it is in flight. Without this
  // the cancel could come before anything was sent and test a different path.
  ASSERT_TRUE(api_.waitForRequests(1));
  helper->cancel();
  // The second cancel must be harmless: the count below still allows one report only.
  helper->cancel();
  EXPECT_TRUE(helper->cancelled());
  ASSERT_TRUE(
      dispatch::main().runUntil([&] { return !delegate_->reports.empty(); }, peerlimits::seconds(peerlimits::kAnswer)));
  dispatch::main().runUntilIdle();
  ASSERT_EQ(delegate_->reports.size(), 1u);
  EXPECT_TRUE(delegate_->reports.front().error->is(YouTubeHelperError::cancelled));
  EXPECT_FALSE(delegate_->reports.front().asset);
}

TEST_F(YouTubeHelperTest, CancelledBeforeStartReportsCode1InsideStart) {
  auto helper = YouTubeHelper::make(pageUrl("v=abc"), delegate_);
  helper->cancel();
  helper->start();
  // Checked without running the main queue, so the report must have been made during start itself.
  // The count also shows that the earlier cancel added no report of its own.
  ASSERT_EQ(delegate_->reports.size(), 1u);
  EXPECT_TRUE(delegate_->reports.front().error->is(YouTubeHelperError::cancelled));
  EXPECT_EQ(api_.requestCount(), 0u);
}

// An abandoned helper lives until its request ends, and its report then finds no delegate.
TEST_F(YouTubeHelperTest, AbandonedHelperFinishesWithoutADelegate) {
  api_.route("POST", kPlayerPath, jsonAnswer(testsupport::readFixture("youtube", "player_formats.json")));
  std::weak_ptr<YouTubeHelper> weak;
  {
    auto helper = YouTubeHelper::make(pageUrl("v=abc"), delegate_);
    helper->start();
    weak = helper;
  }
  // The main queue has not run since start, so the delegate is dropped before the answer can be
  // handled there.
  delegate_.reset();
  // The test's own reference ended with the block above, so the helper can only be alive because
  // its pending request holds it. The wait below then shows that this hold is released and no
  // reference cycle remains.
  EXPECT_FALSE(weak.expired());
  EXPECT_TRUE(dispatch::main().runUntil([&] { return weak.expired(); }, peerlimits::seconds(peerlimits::kAnswer)));
}

}  // namespace
