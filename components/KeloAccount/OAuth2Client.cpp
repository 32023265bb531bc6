/*
 * Runs an OAuth 2 sign-in, and the signed requests that follow it, as chains of callbacks.
 * authorize parks the caller's parameters and completion in pending_ and hands out a URL;
 * handleCallbackUrl takes them back out, checks the answer and passes them to exchangeCode. Code
 * exchange and renewal share postToken and credentialFromTokenAnswer, but only renew stores the
 * result in credential_, while a code exchange just delivers it to the completion. request goes
 * straight to send, or through renew first when the token has expired. Members are used without
 * locks, so network answers are moved to the main queue before they touch them.
 */
#include "components/KeloAccount/OAuth2Client.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/net/FormEncoding.h"
#include "platform/net/HttpClient.h"

#include <chrono>
#include <utility>

namespace {

// The fallback text covers a response that has neither an answer nor an error object of its own.
KeloError transportError(const net::HttpResponse& response) {
  return KeloError::make(KeloError::Kind::transport,
                         response.error ? response.error->message : std::string("No answer from the account service."));
}

// The status goes in twice: as text for people and as a number, by which renew tells a refused
// refresh token from other failures.
KeloError statusError(int status) {
  return KeloError::make(KeloError::Kind::httpStatus,
                         "The account service answered with HTTP status " + std::to_string(status) + ".", status);
}

// The redirect URI without its query: "kelobma://oauthCallback".
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// The first match wins when a name is repeated. A missing field gives nullopt and so stays
// distinct from one that is present but empty.
std::optional<std::string> field(const net::FormFields& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

OAuth2Client::OAuth2Client(std::string clientId, std::string clientSecret, std::string authorizeUrl,
                           std::string tokenUrl)
    : clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      authorizeUrl_(std::move(authorizeUrl)),
      tokenUrl_(std::move(tokenUrl)) {
  // From the start the credential names the client but holds no tokens, so request does not try to
  // renew until setCredential has supplied both.
  credential_.clientId = clientId_;
  credential_.clientSecret = clientSecret_;
}

// Wall-clock time, not a monotonic clock: expiresAt is stored as an epoch time and must keep its
// meaning in a later run of the app.
double OAuth2Client::now() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void OAuth2Client::authorize(AuthorizeParameters parameters, AuthorizeCompletion completion) {
  // pending_ is already empty when the earlier completion runs, so isAuthorizing() answers false
  // inside it.
  if (auto earlier = std::exchange(pending_, nullptr)) {
    earlier->completion(std::nullopt, KeloError::make(KeloError::Kind::authorization, "A newer sign-in replaced this one."));
  }
  // authorizeUrl_ may carry a query of its own: "/auth" is continued with "?", "/auth?x=1" with
  // "&". Only the code challenge is sent here; the verifier stays in pending_ until exchangeCode
  // needs it.
  std::string url = authorizeUrl_ + (authorizeUrl_.find('?') == std::string::npos ? "?" : "&") +
                    net::formUrlEncode({{"response_type", "code"},
                                        {"client_id", clientId_},
                                        {"redirect_uri", parameters.callbackUrl},
                                        {"scope", parameters.scope},
                                        {"state", parameters.state},
                                        {"code_challenge", parameters.codeChallenge},
                                        {"code_challenge_method", parameters.codeChallengeMethod}});
  // Stored before the handler is called, so that a redirect delivered from within the handler
  // finds its authorization. The parameters may be moved only now, since the URL above was built
  // from them.
  pending_ = std::make_shared<PendingAuthorization>(PendingAuthorization{std::move(parameters), std::move(completion)});
  if (urlHandler_) urlHandler_(url);
}

// Reaches only a sign-in still waiting for its redirect. Once handleCallbackUrl has taken it out
// of pending_, the code exchange runs on and calls its completion.
void OAuth2Client::abandonAuthorization() { pending_.reset(); }

bool OAuth2Client::handleCallbackUrl(const std::string& url) {
  if (!pending_) return false;
  // A foreign URL leaves the pending sign-in untouched, so the real redirect can still arrive
  // after it.
  if (withoutQuery(url) != withoutQuery(pending_->parameters.callbackUrl)) return false;
  // From here on the sign-in is used up whatever the checks say: the same redirect delivered twice
  // returns false the second time.
  std::shared_ptr<PendingAuthorization> pending = std::exchange(pending_, nullptr);
  size_t queryStart = url.find('?');
  // withoutQuery serves here to cut off the fragment. For "cb?code=a#state=b" this gives "code=a",
  // and the fragment is then joined on to make "code=a&state=b".
  std::string query = queryStart == std::string::npos ? std::string() : withoutQuery(url.substr(queryStart + 1));
  // Some services put the answer in the fragment instead of the query.
  if (size_t hash = url.find('#'); hash != std::string::npos) {
    if (!query.empty()) query += '&';
    query += url.substr(hash + 1);
  }
  net::FormFields fields = net::formUrlDecode(query);
  auto fail = [&pending](std::string message) {
    pending->completion(std::nullopt, KeloError::make(KeloError::Kind::authorization, std::move(message)));
  };
  // A missing state is nullopt and differs from any string, even an empty one. As this check comes
  // first, an error answer without the right state is reported as a mismatch too.
  if (field(fields, "state") != pending->parameters.state) {
    fail("The sign-in answer does not belong to this sign-in (state mismatch).");
  } else if (auto error = field(fields, "error")) {
    fail("The account service refused the sign-in: " + *error + ".");
  } else if (auto code = field(fields, "code"); !code || code->empty()) {
    fail("The sign-in answer holds no authorization code.");
  } else {
    exchangeCode(pending, *code);
  }
  return true;
}

// Shared by exchangeCode and renew. The completion gets either a successful response or a
// KeloError, so callers need not look at the status of a response again.
void OAuth2Client::postToken(std::string body, std::function<void(RequestResult)> completion) {
  net::HttpRequest request("POST", tokenUrl_);
  // The client identifies itself in this header, which is why the bodies built by the callers
  // carry no client_id.
  request.headers.set("Authorization", net::basicAuthorization(clientId_, clientSecret_));
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.headers.set("Accept", "application/json");
  request.setBody(body);
  request.maxBodyBytes = kMaxAnswerBytes;
  net::HttpClient::shared().start(std::move(request), nullptr, [completion = std::move(completion)](net::HttpResponse response) mutable {
    // The completions use members of the client, which belong to the main queue. The response is
    // moved along instead of copied, hence the mutable lambdas.
    dispatch::main().async([completion = std::move(completion), response = std::move(response)]() mutable {
      if (!response.hasAnswer()) {
        completion(transportError(response));
      } else if (!response.isSuccess()) {
        completion(statusError(response.statusCode));
      } else {
        completion(std::move(response));
      }
    });
  });
}

// Returns nullopt for an answer that cannot be used as a whole; no half-filled credential leaves
// this method.
std::optional<OAuth2Credential> OAuth2Client::credentialFromTokenAnswer(const net::HttpResponse& response,
                                                                       const std::string& previousRefreshToken) const {
  // The last argument turns exceptions off: malformed JSON comes back as a discarded value, which
  // the next line catches.
  nlohmann::json json = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto access = json.find("access_token");
  if (access == json.end() || !access->is_string() || access->get<std::string>().empty()) return std::nullopt;
  // The type may be left out, but one that is given must be bearer, because send can sign in no
  // other way.
  if (auto type = json.find("token_type"); type != json.end()) {
    if (!type->is_string() || !net::HttpHeaders::namesEqual(type->get<std::string>(), "bearer")) return std::nullopt;
  }
  OAuth2Credential credential;
  credential.clientId = clientId_;
  credential.clientSecret = clientSecret_;
  credential.accessToken = access->get<std::string>();
  credential.refreshToken = previousRefreshToken;  // a renewal may keep the refresh token it used
  if (auto refresh = json.find("refresh_token"); refresh != json.end()) {
    if (!refresh->is_string()) return std::nullopt;
    credential.refreshToken = refresh->get<std::string>();
  }
  // With now() at 1000 and expires_in 3600, expiresAt becomes 4600. A missing or null lifetime
  // leaves it unset, and isExpired then answers false.
  if (auto expiresIn = json.find("expires_in"); expiresIn != json.end() && !expiresIn->is_null()) {
    if (!expiresIn->is_number() || expiresIn->get<double>() < 0) return std::nullopt;
    credential.expiresAt = now() + expiresIn->get<double>();
  }
  // A first sign-in passes an empty previous token, so its answer must bring a refresh token. An
  // empty one in a renewal's answer replaces the old one above and is refused here as well.
  if (credential.refreshToken.empty()) return std::nullopt;
  return credential;
}

// The callback owns pending, which pending_ no longer holds, but refers to the client weakly. If
// the client goes away meanwhile, the caller still hears of it through the completion.
void OAuth2Client::exchangeCode(std::shared_ptr<PendingAuthorization> pending, const std::string& code) {
  std::string body = net::formUrlEncode({{"grant_type", "authorization_code"},
                                         {"code", code},
                                         {"redirect_uri", pending->parameters.callbackUrl},
                                         {"code_verifier", pending->parameters.codeVerifier}});
  std::weak_ptr<OAuth2Client> weak = weak_from_this();
  postToken(std::move(body), [weak, pending](RequestResult result) {
    auto self = weak.lock();
    if (!self) {
      pending->completion(std::nullopt, KeloError::make(KeloError::Kind::clientReleased, "The account client was replaced."));
      return;
    }
    if (auto* error = std::get_if<KeloError>(&result)) {
      pending->completion(std::nullopt, *error);
      return;
    }
    auto credential = self->credentialFromTokenAnswer(std::get<net::HttpResponse>(result), {});
    if (!credential) {
      pending->completion(std::nullopt, KeloError::make(KeloError::Kind::authorization,
                                                        "The account service's token answer is unusable."));
      return;
    }
    pending->completion(std::move(credential), std::nullopt);
  });
}

void OAuth2Client::renew(std::function<void(std::optional<KeloError>)> done, RenewalHandler onRenewal) {
  // Copied so that the callback falls back on the token that was actually sent, even if
  // setCredential has replaced the credential in the meantime.
  std::string refreshToken = credential_.refreshToken;
  std::string body = net::formUrlEncode({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  std::weak_ptr<OAuth2Client> weak = weak_from_this();
  postToken(std::move(body), [weak, refreshToken, done = std::move(done), onRenewal = std::move(onRenewal)](RequestResult result) {
    auto self = weak.lock();
    if (!self) {
      done(KeloError::make(KeloError::Kind::clientReleased, "The account client was replaced."));
      return;
    }
    if (auto* error = std::get_if<KeloError>(&result)) {
      // A refused refresh token (400 invalid_grant, 401) means the session is over.
      if (error->kind == KeloError::Kind::httpStatus && (error->httpStatus == 400 || error->httpStatus == 401)) {
        // A 400 is turned into 401 here, so callers need to test a single status to recognize an
        // ended session.
        done(KeloError::make(KeloError::Kind::httpStatus, "The sign-in has expired.", 401));
      } else {
        done(*error);
      }
      return;
    }
    auto credential = self->credentialFromTokenAnswer(std::get<net::HttpResponse>(result), refreshToken);
    if (!credential) {
      done(KeloError::make(KeloError::Kind::authorization, "The account service's token answer is unusable."));
      return;
    }
    // Must come before done: the continuation in request signs with credential_ and would
    // otherwise send the expired token.
    self->credential_ = *credential;
    if (onRenewal) onRenewal(*credential);
    done(std::nullopt);
  });
}

void OAuth2Client::request(const std::string& method, const std::string& url, RenewalHandler onRenewal,
                           RequestCompletion completion) {
  // A credential lacking either token cannot be renewed and goes out as it is, leaving the verdict
  // to the service.
  if (!credential_.accessToken.empty() && !credential_.refreshToken.empty() && credential_.isExpired(now())) {
    std::weak_ptr<OAuth2Client> weak = weak_from_this();
    renew(
        [weak, method, url, completion = std::move(completion)](std::optional<KeloError> error) mutable {
          auto self = weak.lock();
          if (error || !self) {
            completion(error.value_or(KeloError::make(KeloError::Kind::clientReleased, "The account client was replaced.")));
            return;
          }
          self->send(method, url, std::move(completion));
        },
        std::move(onRenewal));
    return;
  }
  send(method, url, std::move(completion));
}

// The token is read at this moment, so a request delayed by a renewal gets the new one. The
// callbacks capture only the completion, so the answer is delivered even if the client is gone by
// then.
void OAuth2Client::send(const std::string& method, const std::string& url, RequestCompletion completion) {
  net::HttpRequest request(method, url);
  request.headers.set("Authorization", "Bearer " + credential_.accessToken);
  request.headers.set("Accept", "application/json");
  request.maxBodyBytes = kMaxAnswerBytes;
  net::HttpClient::shared().start(std::move(request), nullptr, [completion = std::move(completion)](net::HttpResponse response) mutable {
    dispatch::main().async([completion = std::move(completion), response = std::move(response)]() mutable {
      if (!response.hasAnswer()) {
        completion(transportError(response));
      } else if (!response.isSuccess()) {
        completion(statusError(response.statusCode));
      } else {
        completion(std::move(response));
      }
    });
  });
}
