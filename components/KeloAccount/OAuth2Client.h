#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "components/KeloAccount/KeloError.h"
#include "components/KeloAccount/OAuth2Credential.h"
#include "platform/net/HttpResponse.h"

// The OAuth 2 machinery of the account client: the authorization-code grant with PKCE (RFC 6749,
// RFC 7636), the code exchange and token renewal at the token URL with the client authenticated
// by HTTP Basic, and requests signed with the bearer token, renewed first when it has expired.
//
// Thread contract: call everything on the main queue. Completions and the renewal callback run on
// the main queue, each completion exactly once.
class OAuth2Client : public std::enable_shared_from_this<OAuth2Client> {
 public:
  // Largest answer read from the account service; bigger ones fail as transport errors.
  static constexpr size_t kMaxAnswerBytes = 1 << 20;

  struct AuthorizeParameters {
    std::string callbackUrl;
    std::string scope;
    std::string state;
    std::string codeChallenge;
    std::string codeChallengeMethod;
    std::string codeVerifier;
  };

  using AuthorizeCompletion = std::function<void(std::optional<OAuth2Credential>, std::optional<KeloError>)>;
  using RequestResult = std::variant<net::HttpResponse, KeloError>;
  using RequestCompletion = std::function<void(RequestResult)>;
  using RenewalHandler = std::function<void(const OAuth2Credential&)>;

  OAuth2Client(std::string clientId, std::string clientSecret, std::string authorizeUrl, std::string tokenUrl);

  // The credential requests are signed with; replacing it is how a sign-in, a renewal or a
  // sign-out takes effect.
  const OAuth2Credential& credential() const { return credential_; }
  void setCredential(OAuth2Credential credential) { credential_ = std::move(credential); }

  // Receives the full authorization URL to show the user.
  void setAuthorizeUrlHandler(std::function<void(const std::string&)> handler) { urlHandler_ = std::move(handler); }

  // Starts an authorization; a pending one ends first with an authorization error. The
  // completion gets the new credential (installed by the caller) or the reason it failed.
  void authorize(AuthorizeParameters parameters, AuthorizeCompletion completion);
  // The redirect of the authorization page. Returns false when no authorization is pending or
  // the URL is not our redirect URI; otherwise the pending authorization goes on (code exchange)
  // or ends with an error (state mismatch, an "error" parameter, no code).
  bool handleCallbackUrl(const std::string& url);
  // Drops the pending authorization without calling its completion (its owner reports the end).
  void abandonAuthorization();
  bool isAuthorizing() const { return pending_ != nullptr; }

  // Sends `method` to `url` with the bearer token. An expired token is renewed first: on success
  // `onRenewal` gets the new credential before the request goes out; a refused renewal fails as
  // HTTP 401. A failing status is a `httpStatus` error; a 2xx answer is returned as it is.
  void request(const std::string& method, const std::string& url, RenewalHandler onRenewal,
               RequestCompletion completion);

  // Seconds since the epoch; tests move it to expire tokens.
  void setClockForTesting(std::function<double()> clock) { clock_ = std::move(clock); }

 private:
  struct PendingAuthorization {
    AuthorizeParameters parameters;
    AuthorizeCompletion completion;
  };

  void exchangeCode(std::shared_ptr<PendingAuthorization> pending, const std::string& code);
  void renew(std::function<void(std::optional<KeloError>)> done, RenewalHandler onRenewal);
  void send(const std::string& method, const std::string& url, RequestCompletion completion);
  void postToken(std::string body, std::function<void(RequestResult)> completion);
  std::optional<OAuth2Credential> credentialFromTokenAnswer(const net::HttpResponse& response,
                                                            const std::string& previousRefreshToken) const;
  double now() const;

  std::string clientId_;
  std::string clientSecret_;
  std::string authorizeUrl_;
  std::string tokenUrl_;
  OAuth2Credential credential_;
  std::function<void(const std::string&)> urlHandler_;
  std::shared_ptr<PendingAuthorization> pending_;
  std::function<double()> clock_;
};
