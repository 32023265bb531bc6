/*
 * Plays an OAuth account service with PKCE for tests of the sign-in, refresh, profile and account
 * deletion calls. The authorize handler stores the challenge and issues a code, the token handler
 * trades that code and the matching verifier for a new token pair, and the profile and delete
 * handlers accept just the latest access token. The handlers and the test share one State behind a
 * mutex, through which a test scripts answers beforehand and reads violations and tokens
 * afterwards.
 */
#pragma once

#include <openssl/sha.h>

#include <mutex>
#include <string>
#include <vector>

#include "components/KeloAccount/KUserProfile.h"
#include "platform/net/FormEncoding.h"
#include "platform/net/Pkce.h"
#include "tests/support/HttpFixtureServer.h"

namespace kelotest {

// The client under test must be configured with these three values, because the authorize and
// token handlers refuse others.
constexpr const char* kClientId = "ovz-seypkz";
constexpr const char* kClientSecret = "Zq7Wm2Kp9Tx4Vb6Nc8Jd3Hf5Gs1Ly0Reu";
constexpr const char* kCallbackUrl = "kelobma://oauthCallback";

// The name is inserted as it stands, so it must not contain quotes or backslashes that would need
// JSON escaping. The user id is the one the delete route is registered for.
inline std::string profileEnvelope(const std::string& userName) {
  return R"({"code":0,"msg":"","result":{"user_id":"1001","account":"ann@example.org","email":"ann@example.org","user_name":")" +
         userName + R"(","country":"DE"}})";
}

inline KUserProfile minimalProfile(std::string userId, std::string account, std::string userName) {
  KUserProfile profile;
  profile.userId = std::move(userId);
  profile.account = std::move(account);
  profile.username = std::move(userName);
  return profile;
}

// This is the S256 transformation of PKCE. SHA-256 gives 32 bytes, which make 43 base64url
// characters without padding, the length authorize() demands of a challenge. The size is passed
// explicitly because the digest may contain zero bytes.
inline std::string sha256Base64Url(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return net::Pkce::base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The account service on loopback. Every request is checked as the real service would check it;
// a request that breaks a rule gets 400 and its reason lands in `violations()`, so a test fails
// with the reason rather than with a puzzling state.
class FakeAccountService {
 public:
  // The handlers capture this, so the object must stay where it is. Its mutex member already rules
  // out copying and moving.
  FakeAccountService() {
    server_.route("GET", "/oauth/authorize", [this](const testsupport::FixtureRequest& r) { return authorize(r); });
    server_.route("POST", "/api/oauth/token", [this](const testsupport::FixtureRequest& r) { return token(r); });
    server_.route("GET", "/api/user/profile", [this](const testsupport::FixtureRequest& r) { return profile(r); });
    server_.route("DELETE", "/api/user/1001", [this](const testsupport::FixtureRequest& r) { return remove(r); });
  }

  std::string baseUrl() const { return server_.url(""); }
  testsupport::HttpFixtureServer& server() { return server_; }

  // Scripted answers; the defaults make a sign-in succeed.
  void setCallbackState(std::string state) { lock()->callbackState = std::move(state); }
  // Replaces the whole callback query, in which the first {code} becomes the issued code. While it
  // is set, the state from setCallbackState has no effect.
  void setCallbackQuery(std::string query) { lock()->callbackQuery = std::move(query); }
  // Used after a valid code exchange. The code is spent all the same, but the stored tokens do not
  // change, so tokens named in this answer are accepted later only if they equal the stored ones.
  void setTokenAnswer(testsupport::FixtureResponse answer) { lock()->tokenAnswer = std::move(answer); }
  // Holds for code exchanges until a normal refresh sets it back to 3600, so a test can start with
  // a short-lived token and get a long-lived one from the refresh.
  void setExpiresIn(int seconds) { lock()->expiresIn = seconds; }
  // Skips the check of the refresh token and leaves the current token pair in force.
  void setRefreshAnswer(testsupport::FixtureResponse answer) { lock()->refreshAnswer = std::move(answer); }
  void setProfileAnswer(testsupport::FixtureResponse answer) { lock()->profileAnswer = std::move(answer); }
  void setDeleteAnswer(testsupport::FixtureResponse answer) { lock()->deleteAnswer = std::move(answer); }

  std::vector<std::string> violations() const { return lock()->violations; }
  // Compares the path without its query and includes requests that were refused.
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& request : server_.requests()) n += request.path == path;
    return n;
  }
  std::string accessToken() const { return lock()->accessToken; }

 private:
  struct State {
    std::string challenge;
    std::string code;  // the one code issued and not yet used
    int codes = 0;
    // This pair is valid before any sign-in. The first issued pair is access-2 and refresh-2.
    std::string accessToken = "access-1";
    std::string refreshToken = "refresh-1";
    int generation = 1;
    int expiresIn = 3600;
    std::string callbackState = "login";
    std::string callbackQuery;
    std::optional<testsupport::FixtureResponse> tokenAnswer;
    std::optional<testsupport::FixtureResponse> refreshAnswer;
    std::optional<testsupport::FixtureResponse> profileAnswer;
    std::optional<testsupport::FixtureResponse> deleteAnswer;
    std::vector<std::string> violations;
  };
  // Holds the mutex for as long as it lives: to the end of the statement in lock()->x, and to the
  // end of the handler when kept in a variable.
  struct Locked {
    std::unique_lock<std::mutex> guard;
    State* state;
    State* operator->() const { return state; }
  };
  // The mutex is not recursive, so code that already holds a Locked must hand its State to helpers
  // and not call lock() again.
  Locked lock() const { return Locked{std::unique_lock(mutex_), &state_}; }

  static std::optional<std::string> field(const net::FormFields& fields, const std::string& name) {
    for (const auto& [key, value] : fields) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

  // Takes the State from the caller, who already holds the lock.
  testsupport::FixtureResponse refuse(State& s, std::string reason) {
    s.violations.push_back(std::move(reason));
    return testsupport::FixtureResponse::text(400, R"({"error":"invalid_request"})", "application/json");
  }

  testsupport::FixtureResponse authorize(const testsupport::FixtureRequest& request) {
    auto s = lock();
    // Without a question mark, npos + 1 wraps to 0 and the whole target is decoded, after which
    // the parameter checks refuse it.
    std::string query = request.target.substr(request.target.find('?') + 1);
    net::FormFields fields = net::formUrlDecode(query);
    const net::FormFields expected = {{"response_type", "code"}, {"client_id", kClientId}, {"redirect_uri", kCallbackUrl},
                                      {"scope", "user"},         {"state", "login"}};
    for (const auto& [name, value] : expected) {
      // A missing parameter is an empty optional, which never equals the expected value, so it is
      // refused like a wrong one.
      if (field(fields, name) != value) return refuse(*s.state, "authorize: " + name);
    }
    if (field(fields, "code_challenge_method") != "S256") return refuse(*s.state, "authorize: method");
    auto challenge = field(fields, "code_challenge");
    if (!challenge || challenge->size() != 43) return refuse(*s.state, "authorize: challenge");
    // Seven is the five expected parameters plus the challenge and its method. The count also
    // catches a parameter that is sent twice.
    if (fields.size() != 7) return refuse(*s.state, "authorize: extra parameters");
    s->challenge = *challenge;
    // A new code replaces one that was never used, so just the latest can be exchanged.
    s->code = "code-" + std::to_string(++s->codes);
    std::string answer = s->callbackQuery.empty() ? "code={code}&state=" + s->callbackState : s->callbackQuery;
    if (size_t at = answer.find("{code}"); at != std::string::npos) answer.replace(at, 6, s->code);
    std::string location = std::string(kCallbackUrl) + "?" + answer;
    return testsupport::FixtureResponse::redirect(302, location);
  }

  // Both tokens change with each issue, going from access-2 to access-3 for example, and the
  // previous pair stops working at once.
  testsupport::FixtureResponse tokenAnswerFor(State& s) {
    s.generation += 1;
    s.accessToken = "access-" + std::to_string(s.generation);
    s.refreshToken = "refresh-" + std::to_string(s.generation);
    return testsupport::FixtureResponse::text(
        200,
        R"({"access_token":")" + s.accessToken + R"(","token_type":"Bearer","expires_in":)" + std::to_string(s.expiresIn) +
            R"(,"refresh_token":")" + s.refreshToken + R"("})",
        "application/json");
  }

  testsupport::FixtureResponse token(const testsupport::FixtureRequest& request) {
    auto s = lock();
    if (request.header("Authorization") != net::basicAuthorization(kClientId, kClientSecret)) {
      return refuse(*s.state, "token: client authentication");
    }
    if (request.header("Content-Type") != "application/x-www-form-urlencoded") return refuse(*s.state, "token: content type");
    net::FormFields fields = net::formUrlDecode(request.body);
    auto grant = field(fields, "grant_type");
    if (grant == "authorization_code") {
      // The test for an empty code matters after an exchange: the stored code is then cleared, and
      // an empty code parameter would otherwise match it.
      if (s->code.empty() || field(fields, "code") != s->code) return refuse(*s.state, "token: code");
      if (field(fields, "redirect_uri") != kCallbackUrl) return refuse(*s.state, "token: redirect");
      auto verifier = field(fields, "code_verifier");
      // Hashing the verifier must reproduce the challenge stored by authorize(), which ties the
      // exchange to the client that began the sign-in.
      if (!verifier || s->challenge.empty() || sha256Base64Url(*verifier) != s->challenge) {
        return refuse(*s.state, "token: verifier does not match the challenge");
      }
      s->code.clear();  // codes are single-use
      if (s->tokenAnswer) return *s->tokenAnswer;
      return tokenAnswerFor(*s.state);
    }
    if (grant == "refresh_token") {
      if (s->refreshAnswer) return *s->refreshAnswer;
      if (field(fields, "refresh_token") != s->refreshToken) return refuse(*s.state, "token: refresh token");
      s->expiresIn = 3600;
      return tokenAnswerFor(*s.state);
    }
    return refuse(*s.state, "token: grant type");
  }

  bool bearerOk(State& s, const testsupport::FixtureRequest& request) {
    return request.header("Authorization") == "Bearer " + s.accessToken;
  }

  testsupport::FixtureResponse profile(const testsupport::FixtureRequest& request) {
    auto s = lock();
    // An outdated token gets a plain 401 and is not recorded as a violation, so tests can play
    // through an expired session.
    if (!bearerOk(*s.state, request)) return testsupport::FixtureResponse::text(401, R"({"error":"invalid_token"})");
    if (s->profileAnswer) return *s->profileAnswer;
    return testsupport::FixtureResponse::text(200, profileEnvelope("Ann"), "application/json");
  }

  testsupport::FixtureResponse remove(const testsupport::FixtureRequest& request) {
    auto s = lock();
    if (!bearerOk(*s.state, request)) return testsupport::FixtureResponse::text(401, R"({"error":"invalid_token"})");
    if (s->deleteAnswer) return *s->deleteAnswer;
    return testsupport::FixtureResponse::text(200, R"({"code":0,"msg":"ok"})", "application/json");
  }

  // Mutable because the const accessors also lock and reach the state through lock().
  mutable std::mutex mutex_;
  mutable State state_;
  // Declared after the mutex and the state that its handlers use, so it is destroyed before them.
  testsupport::HttpFixtureServer server_;
};

}  // namespace kelotest
