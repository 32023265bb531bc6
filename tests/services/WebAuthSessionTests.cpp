/*
 * Checks that a web sign-in session ends once, with either a callback address or an error. A fake
 * opener records the address to open and says whether that worked. A started session then waits
 * for a callback with its scheme, a cancel, the time limit or a newer session, whichever comes
 * first. The clock is virtual, so the time limit passes without waiting.
 */
#include "platform/services/WebAuthSession.h"

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"

namespace {

// What one call of the completion brought: the address on success, otherwise the error, and not
// both.
struct Ending {
  std::optional<std::string> url;
  std::optional<services::WebAuthError> error;
};

// The members are public because the case functions below use them through a reference to this
// class, which protected access would not allow from a derived test.
class WebAuthSessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    services::WebAuthSession::setOpenerForTesting([this](const std::string& url, std::function<void(bool)> done) {
      opened_.push_back(url);
      // Answers inside the call and reads opens_ at that moment, so a test can change it between
      // two sessions.
      done(opens_);
    });
  }
  void TearDown() override {
    services::WebAuthSession::setOpenerForTesting(nullptr);
    dispatch::main().useVirtualClock();
  }

  // The completion holds a reference to endings, so the vector must outlive the last call. Each
  // call adds an entry, which makes a second ending visible.
  std::shared_ptr<services::WebAuthSession> make(std::vector<Ending>& endings, const std::string& scheme = "kelobma") {
    return services::WebAuthSession::make("https://account.test/oauth/authorize?x=1", scheme,
                                          [&endings](std::optional<std::string> url, std::optional<services::WebAuthError> error) {
                                            EXPECT_TRUE(dispatch::main().isCurrent());
                                            endings.push_back({std::move(url), std::move(error)});
                                          });
  }

  std::vector<std::string> opened_;
  bool opens_ = true;
};

TEST_F(WebAuthSessionTest, TheCallbackForItsSchemeEndsTheSessionOnce) {
  std::vector<Ending> endings;
  // The scheme is given in mixed case and the callbacks use lower case, so this also checks that
  // case does not matter.
  auto session = make(endings, "KeloBMA");
  EXPECT_FALSE(services::WebAuthSession::handleCallbackUrl("kelobma://oauthCallback?code=1")) << "not started yet";
  ASSERT_TRUE(session->start());
  // The refused second start must not open the page again; opened_ still holds one address.
  EXPECT_FALSE(session->start());
  EXPECT_EQ(opened_, std::vector<std::string>{"https://account.test/oauth/authorize?x=1"});
  EXPECT_FALSE(services::WebAuthSession::handleCallbackUrl("other://oauthCallback?code=1"));
  EXPECT_TRUE(services::WebAuthSession::handleCallbackUrl("kelobma://oauthCallback?code=1"));
  // The first callback ended the session. This one, the cancel and the passing of the time limit
  // must add no further ending.
  EXPECT_FALSE(services::WebAuthSession::handleCallbackUrl("kelobma://oauthCallback?code=2"));
  session->cancel();
  dispatch::main().advance(services::WebAuthSession::kDefaultTimeLimitSeconds + 1);
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0].url, "kelobma://oauthCallback?code=1");
  EXPECT_FALSE(endings[0].error);
}

TEST_F(WebAuthSessionTest, EveryOtherEndIsACancellationOrAFailureToOpen) {
  struct Case {
    const char* name;
    std::function<void(WebAuthSessionTest&, services::WebAuthSession&, std::vector<Ending>&)> act;
    services::WebAuthError::Kind kind;
  };
  // Declared outside the loop because the completion of the replacing session refers to it after
  // its case is over.
  std::vector<Ending> replacement;
  // Moving the clock by exactly the time limit is already enough to end a session.
  const Case cases[] = {
      {"cancelled", [](auto&, auto& s, auto&) { s.cancel(); }, services::WebAuthError::Kind::canceledLogin},
      {"time limit", [](auto&, auto&, auto&) { dispatch::main().advance(services::WebAuthSession::kDefaultTimeLimitSeconds); },
       services::WebAuthError::Kind::canceledLogin},
      {"replaced", [&replacement](auto& t, auto&, auto&) { t.make(replacement)->start(); },
       services::WebAuthError::Kind::canceledLogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Ending> endings;
    auto session = make(endings);
    ASSERT_TRUE(session->start());
    c.act(*this, *session, endings);
    dispatch::main().runUntilIdle();
    ASSERT_EQ(endings.size(), 1u);
    ASSERT_TRUE(endings[0].error);
    EXPECT_EQ(endings[0].error->kind, c.kind);
    EXPECT_FALSE(endings[0].url);
  }
  EXPECT_TRUE(replacement.empty()) << "the newer session is still waiting";

  opens_ = false;
  std::vector<Ending> endings;
  // start() returns true even though the opener reports failure; that arrives later as an ending.
  // The test keeps no pointer to the session, and the ending must come all the same.
  ASSERT_TRUE(make(endings)->start());
  dispatch::main().runUntilIdle();
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0].error->kind, services::WebAuthError::Kind::presentationFailed);
  EXPECT_FALSE(services::WebAuthSession::handleCallbackUrl("kelobma://oauthCallback?code=1"))
      << "a failed session no longer takes callbacks";
}

}  // namespace
