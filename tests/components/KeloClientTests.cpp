/*
 * Runs the account client against a fake account service and a fake browser, and checks what the
 * caller sees, what is announced and what is left in storage. A sign-in goes from the client to
 * the browser opener, from there to the service's page, back through the redirect into the
 * client's URL handler, and ends in the completion. Completions and account notifications go into
 * one shared event list, which lets a test check their order. The main queue has to be run by the
 * test for any of this to move, and configuring the client again stands for a relaunch.
 */
#include "components/KeloAccount/KeloClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/CredentialStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HttpClient.h"
#include "platform/services/WebAuthSession.h"
#include "tests/components/FakeAccountService.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using kelotest::FakeAccountService;
using testsupport::FixtureResponse;

// The user's browser: remembers the page it was asked to show; `follow` loads it and hands the
// redirect to the app's URL handler, as the desktop would.
struct FakeBrowser {
  std::vector<std::string> opened;
  bool fails = false;

  void install() {
    // The URL is recorded even when the opener reports failure, so a test can still count the
    // attempts.
    services::WebAuthSession::setOpenerForTesting([this](const std::string& url, std::function<void(bool)> done) {
      opened.push_back(url);
      done(!fails);
    });
  }
  void follow() {
    ASSERT_FALSE(opened.empty());
    net::HttpRequest request("GET", opened.back());
    // The redirect itself is what matters: its Location goes to the client's URL handler and must
    // not be fetched as a page.
    request.followRedirects = false;
    net::HttpResponse page = net::HttpClient::send(request);
    auto location = page.headers.value("Location");
    ASSERT_TRUE(location) << "status " << page.statusCode;
    EXPECT_TRUE(KeloClient::shared()->handleOpenUrl(*location));
  }
};

class KeloClientTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    browser_.install();
    // Delivery on the posting thread records a notification while it is being posted. Through the
    // main queue it would arrive later, and its place in events_ relative to "completion" would
    // mean nothing.
    observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
        this, "", foundation::NotificationCenter::Delivery::postingThread, [this](const foundation::Notification& n) {
          if (n.name.starts_with("KeloAccount_")) events_.push_back(n.name);
        });
    configure();
  }
  void TearDown() override {
    // The observer and the opener both capture parts of this fixture, so they are detached before
    // the fixture is destroyed.
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    services::WebAuthSession::setOpenerForTesting(nullptr);
    // Holds for each test using this fixture: whatever violations the fake service noted while
    // answering fail the test here, even if its own checks passed.
    EXPECT_EQ(service_.violations(), std::vector<std::string>{});
    AppTest::TearDown();
  }

  void configure() { KeloClient::configure(service_.baseUrl(), kelotest::kClientId, kelotest::kClientSecret, kelotest::kCallbackUrl); }
  std::shared_ptr<KeloClient> client() { return KeloClient::shared(); }

  // Starts a sign-in and plays the browser; returns what the completion got.
  std::optional<KeloError> signIn() {
    // The result alone cannot show whether the completion ran, since nullopt also means success.
    // The counter tells the two apart and exposes a second call.
    int calls = 0;
    std::optional<KeloError> result;
    client()->signIn([&](std::optional<KeloError> error) {
      ++calls;
      result = error;
      events_.push_back("completion");
    });
    // follow() needs a page in browser_.opened, so the work queued by signIn() runs first.
    dispatch::main().runUntilIdle();
    browser_.follow();
    EXPECT_TRUE(dispatch::main().runUntil([&] { return calls > 0; }, peerlimits::seconds(peerlimits::kAnswer)));
    // Drains what is queued behind the completion: a repeated call would raise calls to 2, and
    // later notifications still reach events_ before the caller looks at it.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(calls, 1);
    return result;
  }

  std::optional<std::string> storedCredential() {
    // The prefix is the host of the configured service, so the key changes with the base URL given
    // to configure().
    return foundation::CredentialStore::standard().value("127.0.0.1_Credential");
  }
  std::optional<std::string> storedProfile() {
    return foundation::UserDefaults::standard().stringForKey("127.0.0.1_UserProfile");
  }

  FakeAccountService service_;
  FakeBrowser browser_;
  std::vector<std::string> events_;
  foundation::NotificationCenter::ObserverToken observer_;
};

TEST_F(KeloClientTest, SignInStoresTokensApartAndAnnouncesInOrder) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(signIn(), std::nullopt);
  std::string printed = testing::internal::GetCapturedStdout();

  // The profile is announced before the caller is told, and the sign-in itself after. A caller can
  // therefore read the profile inside its completion.
  EXPECT_EQ(events_, (std::vector<std::string>{KeloClient::userProfileUpdated, "completion", KeloClient::didSignIn}));
  EXPECT_TRUE(client()->signedIn());
  EXPECT_EQ(client()->userProfile()->username, "Ann");

  auto credential = storedCredential();
  ASSERT_TRUE(credential);
  EXPECT_NE(credential->find(service_.accessToken()), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(foundation::CredentialStore::standard().file().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: 0600 is read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Brings the file up to date before it is read. Finding the profile key in it then shows that
  // the searches below look at real content, not at an empty file.
  foundation::UserDefaults::standard().synchronize();
  std::string defaults = testsupport::readFile(foundation::UserDefaults::standard().file());
  EXPECT_NE(defaults.find("127.0.0.1_UserProfile"), std::string::npos);
  for (const std::string& secret : {service_.accessToken(), std::string("refresh-"), std::string(kelotest::kClientSecret)}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(defaults.find(secret), std::string::npos);
    EXPECT_EQ(printed.find(secret), std::string::npos);
  }

  // A relaunch starts signed in from what was stored.
  configure();
  EXPECT_TRUE(client()->signedIn());
  EXPECT_EQ(client()->userProfile()->country, "DE");
}

TEST_F(KeloClientTest, SecondSignInWhilePendingIsRefusedAndTheFirstGoesOn) {
  std::vector<std::optional<KeloError>> second;
  client()->signIn([](std::optional<KeloError>) {});
  client()->signIn([&](std::optional<KeloError> error) { second.push_back(error); });
  dispatch::main().runUntilIdle();
  ASSERT_EQ(second.size(), 1u);
  ASSERT_TRUE(second[0]);
  EXPECT_EQ(second[0]->kind, KeloError::Kind::signInInProgress);
  // One opened page means the refused call did not start a page of its own, and the first attempt
  // was not restarted.
  EXPECT_EQ(browser_.opened.size(), 1u);
}

TEST_F(KeloClientTest, AClosedOrUnopenedPageEndsTheSignInAndAnotherWorks) {
  struct Case {
    const char* name;
    bool browserFails;
    double advanceSeconds;
  };
  for (const Case& c : {Case{"browser could not open", true, 0}, Case{"no answer in time", false, 601}}) {
    SCOPED_TRACE(c.name);
    browser_.fails = c.browserFails;
    int calls = 0;
    std::optional<KeloError> result;
    client()->signIn([&](std::optional<KeloError> error) {
      ++calls;
      result = error;
    });
    dispatch::main().runUntilIdle();
    // A browser failure is reported by running the queue, for at most 5 seconds. The silent case
    // must not wait in real time, so its limit is 0 and the 601 seconds pass on the queue's own
    // clock in the next step. For the browser failure that step advances by 0.
    dispatch::main().runUntil([&] { return calls > 0; }, c.browserFails ? 5.0 : 0.0);
    dispatch::main().advance(c.advanceSeconds);
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, KeloError::Kind::webAuth);
    EXPECT_FALSE(client()->signedIn());
  }
  // The page opens again from here on. A sign-in left pending by the loop would make this one fail
  // with signInInProgress.
  browser_.fails = false;
  EXPECT_EQ(signIn(), std::nullopt);
  EXPECT_TRUE(client()->signedIn());
}

TEST_F(KeloClientTest, ARefusedCallbackNeverReachesTheTokenEndpoint) {
  // In turn the callback brings a foreign state, an error, no code, and no state.
  for (const char* query : {"code={code}&state=evil", "error=access_denied&state=login", "state=login", "code={code}"}) {
    SCOPED_TRACE(query);
    service_.setCallbackQuery(query);
    // follow() expects the URL handler to return true here as well: a refused callback still
    // counts as handled, and the refusal reaches the caller through the completion.
    auto result = signIn();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, KeloError::Kind::authorization);
    EXPECT_FALSE(client()->signedIn());
  }
  // The count runs over all four rounds, so a single token request in any of them would show.
  EXPECT_EQ(service_.count("/api/oauth/token"), 0);
  EXPECT_FALSE(storedCredential());
}

TEST_F(KeloClientTest, AFailedCodeExchangeLeavesNothingStored) {
  struct Case {
    const char* name;
    FixtureResponse answer;
    KeloError::Kind kind;
  };
  // A 401 is reported by its status, whatever the body says. A 200 with an unusable body is an
  // authorization error, and a body ten bytes over the limit is a transport error although its
  // blanks would not parse either.
  const Case cases[] = {
      {"refused", FixtureResponse::text(401, R"({"error":"invalid_client"})"), KeloError::Kind::httpStatus},
      {"not JSON", FixtureResponse::text(200, "<html>oops</html>"), KeloError::Kind::authorization},
      {"truncated", FixtureResponse::text(200, R"({"access_token":"a","refresh_tok)"), KeloError::Kind::authorization},
      {"no refresh token", FixtureResponse::text(200, R"({"access_token":"a","token_type":"bearer"})"),
       KeloError::Kind::authorization},
      {"huge", FixtureResponse::text(200, std::string(OAuth2Client::kMaxAnswerBytes + 10, ' ')), KeloError::Kind::transport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.setTokenAnswer(c.answer);
    auto result = signIn();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, c.kind);
    EXPECT_FALSE(client()->signedIn());
    EXPECT_FALSE(storedCredential());
  }
}

TEST_F(KeloClientTest, ABadProfileAnswerIsAnErrorAndNeverASignedInState) {
  struct Case {
    const char* name;
    FixtureResponse answer;
    KeloError::Kind kind;
    // Set only where the answer got as far as being read as an envelope. The 500 and the oversized
    // body fail earlier and carry no API error.
    std::optional<KeloAPIError> api;
  };
  const Case cases[] = {
      {"error envelope", FixtureResponse::text(200, R"({"code":7,"msg":"x"})"), KeloError::Kind::api,
       KeloAPIError::responseError(7, "x")},
      {"code is a boolean", FixtureResponse::text(200, R"({"code":false,"msg":"ok","result":{}})"), KeloError::Kind::api,
       KeloAPIError::badResponse()},
      {"code is a fraction", FixtureResponse::text(200, R"({"code":0.5,"msg":"ok"})"), KeloError::Kind::api,
       KeloAPIError::badResponse()},
      {"no result", FixtureResponse::text(200, R"({"code":0,"msg":"ok"})"), KeloError::Kind::api, KeloAPIError::badResponse()},
      {"profile without user_name", FixtureResponse::text(200, R"({"code":0,"msg":"","result":{"user_id":"1","account":"a"}})"),
       KeloError::Kind::api, KeloAPIError::badResponse()},
      {"truncated", FixtureResponse::text(200, R"({"code":0,"msg":"ok","result":{"user_)"), KeloError::Kind::api,
       KeloAPIError::deserializationError()},
      {"server error", FixtureResponse::text(500, "boom"), KeloError::Kind::httpStatus, std::nullopt},
      {"huge", FixtureResponse::text(200, std::string(OAuth2Client::kMaxAnswerBytes + 10, 'x')), KeloError::Kind::transport,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.setProfileAnswer(c.answer);
    // The previous round leaves its credential behind, so without this the storage check at the
    // end could pass on an old one. Signing out also posts a notification, which is why the events
    // are cleared after it.
    client()->signOut();
    events_.clear();
    auto result = signIn();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, c.kind);
    EXPECT_EQ(result->api, c.api);
    // The credential is stored at this point, yet the client is not signed in: that takes a
    // profile too.
    EXPECT_FALSE(client()->signedIn());
    EXPECT_EQ(events_, std::vector<std::string>{"completion"});
    EXPECT_TRUE(storedCredential()) << "a failed profile fetch keeps the credential";
  }
}

TEST_F(KeloClientTest, AnUnauthorizedProfileFetchSignsOutAfterTheCompletion) {
  ASSERT_EQ(signIn(), std::nullopt);
  events_.clear();
  service_.setProfileAnswer(FixtureResponse::text(401, R"({"error":"invalid_token"})"));
  std::optional<KeloClient::ProfileResult> result;
  client()->updateUserProfile([&](KeloClient::ProfileResult r) {
    result = std::move(r);
    events_.push_back("completion");
  });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(std::holds_alternative<KeloError>(*result));
  EXPECT_TRUE(std::get<KeloError>(*result).isUnauthorized());
  // The caller learns of the 401 before observers hear of the sign-out that it causes.
  EXPECT_EQ(events_, (std::vector<std::string>{"completion", KeloClient::didSignOut}));
  EXPECT_FALSE(client()->signedIn());
  EXPECT_FALSE(storedCredential());
  EXPECT_FALSE(storedProfile());
}

TEST_F(KeloClientTest, AnExpiredTokenIsRenewedAndStoredBeforeTheRequest) {
  service_.setExpiresIn(1);  // inside the client's safety margin: expired at once
  ASSERT_EQ(signIn(), std::nullopt);
  EXPECT_EQ(service_.accessToken(), "access-3") << "code exchange, then one renewal";
  // If the old token had stayed in storage, a relaunch would start from a token already replaced.
  EXPECT_NE(storedCredential()->find("access-3"), std::string::npos);
  EXPECT_TRUE(client()->signedIn());

  // Two hours later the refresh token is no longer accepted: the session is over.
  double later = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 7200;
  // The closure returns one fixed moment, 7200 seconds after the wall clock reading taken above,
  // so the expiry check does not depend on how long the test runs.
  client()->auth()->setClockForTesting([later] { return later; });
  service_.setRefreshAnswer(FixtureResponse::text(400, R"({"error":"invalid_grant"})"));
  std::optional<KeloClient::ProfileResult> result;
  client()->updateUserProfile([&](KeloClient::ProfileResult r) { result = std::move(r); });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(std::holds_alternative<KeloError>(*result));
  // A refused renewal arrives as a 400 from the token endpoint, but the caller sees it as
  // unauthorized, just like a 401 on the profile, and the session is dropped the same way.
  EXPECT_TRUE(std::get<KeloError>(*result).isUnauthorized());
  EXPECT_FALSE(client()->signedIn());
  EXPECT_FALSE(storedCredential());
}

TEST_F(KeloClientTest, AnUnchangedProfilePostsAndWritesNothing) {
  ASSERT_EQ(signIn(), std::nullopt);
  events_.clear();
  foundation::UserDefaults::standard().set("127.0.0.1_UserProfile", "marker");  // would be overwritten by a write
  // The loaded profile stays what it was; only the stored copy carries the marker.
  std::optional<KeloClient::ProfileResult> result;
  client()->updateUserProfile([&](KeloClient::ProfileResult r) { result = std::move(r); });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(std::holds_alternative<KUserProfile>(*result));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(storedProfile(), "marker");

  // With a changed name the same call posts one update and replaces the marker in storage.
  service_.setProfileAnswer(FixtureResponse::text(200, kelotest::profileEnvelope("Ann B.")));
  result.reset();
  client()->updateUserProfile([&](KeloClient::ProfileResult r) { result = std::move(r); });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(events_, std::vector<std::string>{KeloClient::userProfileUpdated});
  EXPECT_EQ(client()->userProfile()->username, "Ann B.");
  EXPECT_EQ(KUserProfile::fromJsonText(*storedProfile()), client()->userProfile());
}

TEST_F(KeloClientTest, DeletingTheAccount) {
  // Without a profile the completion still runs, with a reason.
  std::vector<std::optional<KeloError>> results;
  client()->deleteAccount([&](std::optional<KeloError> error) { results.push_back(error); });
  dispatch::main().runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->kind, KeloError::Kind::notSignedIn);

  ASSERT_EQ(signIn(), std::nullopt);
  // Starts each deletion with empty lists, so leftovers from the sign-in or the previous attempt
  // cannot satisfy the checks. The second drain catches a repeated completion and lets later
  // notifications arrive.
  auto remove = [&] {
    events_.clear();
    results.clear();
    client()->deleteAccount([&](std::optional<KeloError> error) {
      results.push_back(error);
      events_.push_back("completion");
    });
    EXPECT_TRUE(dispatch::main().runUntil([&] { return !results.empty(); }));
    dispatch::main().runUntilIdle();
    EXPECT_EQ(results.size(), 1u);
  };

  // The HTTP status is 200 here; it is the code 7 in the envelope that makes the deletion fail,
  // and then the session and both stored entries stay.
  service_.setDeleteAnswer(FixtureResponse::text(200, R"({"code":7,"msg":"x"})"));
  remove();
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(results[0]->api, KeloAPIError::responseError(7, "x"));
  EXPECT_TRUE(client()->signedIn());
  EXPECT_TRUE(storedCredential());
  EXPECT_TRUE(storedProfile());

  service_.setDeleteAnswer(FixtureResponse::text(200, R"({"code":0,"msg":"ok"})"));
  remove();
  EXPECT_EQ(results[0], std::nullopt);
  // A deleted account ends the session with its own notification; didSignOut is not posted in
  // addition.
  EXPECT_EQ(events_, (std::vector<std::string>{"completion", KeloClient::accountDeleted}));
  EXPECT_FALSE(client()->signedIn());
  EXPECT_FALSE(storedCredential());
  EXPECT_FALSE(storedProfile());
}

TEST_F(KeloClientTest, SignOutAlwaysAnnouncesAndAProfileAloneIsNotASignIn) {
  client()->signOut();
  EXPECT_EQ(events_, std::vector<std::string>{KeloClient::didSignOut});

  // The profile is written first and the client configured afterwards, so that the new client
  // finds it in storage.
  foundation::UserDefaults::standard().set("127.0.0.1_UserProfile", kelotest::minimalProfile("1", "a", "u").toJsonText());
  configure();
  ASSERT_TRUE(client()->userProfile());
  EXPECT_FALSE(client()->signedIn());

  // Garbage where the credential should be reads as none.
  foundation::CredentialStore::standard().set("127.0.0.1_Credential", "{not json");
  configure();
  // The profile is still stored, so it is the unreadable credential alone that keeps this false.
  EXPECT_FALSE(client()->signedIn());
}

TEST_F(KeloClientTest, AReplacedClientStillCompletesItsPendingSignIn) {
  std::vector<std::optional<KeloError>> results;
  client()->signIn([&](std::optional<KeloError> error) { results.push_back(error); });
  dispatch::main().runUntilIdle();
  // client() was used as a temporary above, so the test holds no reference that would keep the old
  // client alive once the shared one is replaced.
  configure();
  dispatch::main().runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->kind, KeloError::Kind::clientReleased);
  // The old page's redirect no longer finds anyone waiting.
  dispatch::main().advance(700);
  EXPECT_EQ(results.size(), 1u);
}

}  // namespace
