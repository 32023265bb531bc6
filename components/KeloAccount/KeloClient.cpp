/*
 * Runs the browser sign-in and keeps the resulting credential and profile in memory and in
 * persistent stores. signIn parks a wrapped completion in authorizeCompletion_ and starts the
 * OAuth client, which hands the page's URL to handle. The page's end comes back through
 * sessionFinished, the outcome of an accepted callback through authorizationFinished, and
 * whichever takes the completion out of the field ends the wait. Callbacks that need the client
 * hold it weakly, so a pending answer does not keep a replaced client alive.
 */
#include "components/KeloAccount/KeloClient.h"

#include "components/KeloAccount/KeloConsole.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/CredentialStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/FormEncoding.h"
#include "platform/net/Pkce.h"
#include "platform/services/WebAuthSession.h"

#include <mutex>
#include <utility>

namespace {

std::mutex sharedMutex;
std::shared_ptr<KeloClient> sharedClient;

KeloError releasedError() {
  return KeloError::make(KeloError::Kind::clientReleased, "The account client was replaced.");
}

// Completions that fail before any request went out still run later on the main queue, never
// inside the caller's own call.
void completeLater(const KeloClient::Completion& completion, KeloError error) {
  if (!completion) return;
  dispatch::main().async([completion, error = std::move(error)] { completion(error); });
}

}  // namespace

void KeloClient::configure(const std::string& serverUrl, const std::string& clientId, const std::string& clientSecret,
                           const std::string& callbackUrl) {
  std::shared_ptr<KeloClient> client(new KeloClient(serverUrl, clientId, clientSecret, callbackUrl));
  // This cannot move into the constructor: weak_from_this gives an empty pointer until a
  // shared_ptr owns the object. It also has to precede the exchange below, or shared() could
  // return a client whose stored state is not loaded yet.
  client->setUp();
  std::shared_ptr<KeloClient> previous;
  {
    std::lock_guard lock(sharedMutex);
    previous = std::exchange(sharedClient, client);
  }
  // `previous` is released here, outside the lock: its destructor may post completions.
}

std::shared_ptr<KeloClient> KeloClient::shared() {
  std::lock_guard lock(sharedMutex);
  return sharedClient;
}

KeloClient::KeloClient(std::string serverUrl, std::string clientId, std::string clientSecret, std::string callbackUrl)
    : clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      serverUrl_(std::move(serverUrl)),
      callbackUrl_(std::move(callbackUrl)) {
  while (!serverUrl_.empty() && serverUrl_.back() == '/') serverUrl_.pop_back();
  // auth_ is declared ahead of the strings it is built from, so it is filled in the body, once
  // they are initialised and the trailing slashes are gone.
  auth_ = std::make_shared<OAuth2Client>(clientId_, clientSecret_, serverUrl_ + "/oauth/authorize",
                                         serverUrl_ + "/api/oauth/token");
}

void KeloClient::setUp() {
  loadUserProfile();
  loadCredential();
  std::weak_ptr<KeloClient> weak = weak_from_this();
  // The client owns auth_, so a strong capture in a handler set on it could keep both alive for
  // good.
  auth_->setAuthorizeUrlHandler([weak](const std::string& url) {
    if (auto self = weak.lock()) self->handle(url);
  });
}

// Weak pointers no longer lock at this point, so cancelling the session cannot reach
// sessionFinished. A waiting completion is therefore answered here, and posted rather than run
// during destruction.
KeloClient::~KeloClient() {
  if (session_) session_->cancel();
  if (authorizeCompletion_) completeLater(authorizeCompletion_, releasedError());
}

bool KeloClient::signedIn() const {
  return auth_->credential().hasTokens() && userProfile_.has_value();
}

void KeloClient::signIn(Completion completion) {
  // The parked completion doubles as the in-progress flag. It is taken out before the profile
  // fetch, so that fetch does not block another sign-in.
  if (authorizeCompletion_) {
    completeLater(completion, KeloError::make(KeloError::Kind::signInInProgress, "A sign-in is already in progress."));
    return;
  }
  std::optional<std::string> verifier = net::Pkce::makeVerifier();
  std::optional<std::string> challenge = verifier ? net::Pkce::challenge(*verifier) : std::nullopt;
  // A challenge exists only if the verifier does, so this one check covers both dereferences
  // below.
  if (!challenge) {
    completeLater(completion, KeloError::make(KeloError::Kind::pkceUnavailable, "The sign-in could not be secured."));
    return;
  }
  std::weak_ptr<KeloClient> weak = weak_from_this();
  // On success this runs once the new credential is stored, and goes on to fetch the profile. If
  // that fetch fails, the sign-in is reported as failed while the credential stays saved; a 401
  // also signs out afterwards.
  authorizeCompletion_ = [weak, completion = std::move(completion)](std::optional<KeloError> error) {
    if (error) {
      completion(error);
      return;
    }
    auto self = weak.lock();
    if (!self) {
      completion(releasedError());
      return;
    }
    self->updateUserProfile([weak, completion](ProfileResult result) {
      if (auto* failure = std::get_if<KeloError>(&result)) {
        completion(*failure);
        return;
      }
      completion(std::nullopt);
      if (auto client = weak.lock()) client->post(didSignIn);
    });
  };
  auth_->authorize({callbackUrl_, "user", "login", *challenge, "S256", *verifier},
                   [weak](std::optional<OAuth2Credential> credential, std::optional<KeloError> error) {
                     if (auto self = weak.lock()) self->authorizationFinished(std::move(credential), std::move(error));
                   });
}

void KeloClient::handle(const std::string& url) {
  std::optional<foundation::Url> callback = foundation::Url::parse(callbackUrl_);
  std::string scheme = callback ? std::string(callback->scheme()) : std::string();
  std::weak_ptr<KeloClient> weak = weak_from_this();
  // Raised before the old session is cancelled, so that a callback caused by the cancel already
  // carries an outdated number: with session 1 open, a second URL makes this 2 and the end of
  // session 1 is ignored.
  uint64_t generation = ++sessionGeneration_;
  if (session_) session_->cancel();
  session_ = services::WebAuthSession::make(
      url, scheme,
      [weak, generation](std::optional<std::string> callbackUrl, std::optional<services::WebAuthError> error) {
        // The end of a replaced session must not end the sign-in of its successor.
        if (auto self = weak.lock(); self && self->sessionGeneration_ == generation) {
          self->sessionFinished(std::move(callbackUrl),
                                error ? std::optional<std::string>(error->message) : std::nullopt,
                                error && error->kind == services::WebAuthError::Kind::presentationFailed);
        }
      });
  session_->start();
}

bool KeloClient::handleOpenUrl(const std::string& url) {
  return services::WebAuthSession::handleCallbackUrl(url);
}

void KeloClient::cancelSignIn() {
  if (!authorizeCompletion_) return;
  if (session_) {
    // Ends through sessionFinished, like a page that went unanswered.
    session_->cancel();
    return;
  }
  // No session has been opened yet, so none can report the end back and it is reported directly.
  sessionFinished(std::nullopt, "The sign-in was cancelled.");
}

void KeloClient::sessionFinished(std::optional<std::string> callbackUrl, std::optional<std::string> errorMessage,
                                 bool pageNotShown) {
  if (callbackUrl) {
    // An accepted address leaves the completion for authorizationFinished; a refused one falls
    // through to the error path and is reported as authorization instead of webAuth.
    if (auth_->handleCallbackUrl(*callbackUrl)) return;
    errorMessage = "The sign-in page answered with an unexpected address.";
  }
  if (!errorMessage) return;
  keloConsolePrint("Web auth session canceled by user. " + *errorMessage);
  // Abandoned before the completion runs, because the completion may start another sign-in, whose
  // authorization must not be the one dropped.
  auth_->abandonAuthorization();
  // The exchange empties the field first, so a completion that calls signIn again is not refused
  // as already in progress.
  if (Completion completion = std::exchange(authorizeCompletion_, nullptr)) {
    KeloError error =
        KeloError::make(callbackUrl ? KeloError::Kind::authorization : KeloError::Kind::webAuth, *errorMessage);
    error.pageNotShown = pageNotShown && !callbackUrl;
    completion(error);
  }
}

void KeloClient::authorizationFinished(std::optional<OAuth2Credential> credential, std::optional<KeloError> error) {
  // A late answer to a sign-in that sessionFinished has already ended is dropped, credential
  // included.
  if (!authorizeCompletion_) return;
  Completion completion = std::exchange(authorizeCompletion_, nullptr);
  if (error || !credential) {
    KeloError failure = error.value_or(KeloError::make(KeloError::Kind::authorization, "The sign-in failed."));
    keloConsolePrint("Failed to authorize. error: " + failure.description());
    completion(failure);
    return;
  }
  keloConsolePrint("Authorize successfully.");
  // The parked completion requests the profile through auth_, so the new credential has to be in
  // place before it runs.
  auth_->setCredential(*credential);
  saveCredential(*credential);
  completion(std::nullopt);
}

// Passed along with both requests so that a renewed credential replaces the one in memory and the
// stored one; without the save, a restart would load the outdated tokens.
OAuth2Client::RenewalHandler KeloClient::renewalHandler() {
  std::weak_ptr<KeloClient> weak = weak_from_this();
  return [weak](const OAuth2Credential& credential) {
    if (auto self = weak.lock()) {
      self->auth_->setCredential(credential);
      self->saveCredential(credential);
    }
  };
}

void KeloClient::getUserProfile(ProfileCompletion completion) {
  std::weak_ptr<KeloClient> weak = weak_from_this();
  auth_->request("GET", serverUrl_ + "/api/user/profile", renewalHandler(),
                 [weak, completion = std::move(completion)](OAuth2Client::RequestResult result) {
                   if (auto* error = std::get_if<KeloError>(&result)) {
                     KeloError failure = *error;
                     completion(failure);
                     if (auto self = weak.lock()) self->checkUnauthorizedError(failure);
                     return;
                   }
                   KeloEnvelope envelope = KeloEnvelope::parse(std::get<net::HttpResponse>(result).body);
                   if (envelope.error) {
                     completion(KeloError::fromApi(*envelope.error));
                   } else if (!envelope.result) {
                     completion(KeloError::fromApi(KeloAPIError::badResponse()));
                   } else if (auto profile = KUserProfile::fromJson(*envelope.result)) {
                     completion(std::move(*profile));
                   } else {
                     completion(KeloError::fromApi(KeloAPIError::badResponse()));
                   }
                 });
}

// Goes by the HTTP status alone: an envelope with code 401 becomes an api error and does not sign
// out.
void KeloClient::checkUnauthorizedError(const KeloError& error) {
  if (error.isUnauthorized()) signOut();
}

void KeloClient::updateUserProfile(ProfileCompletion completion) {
  std::weak_ptr<KeloClient> weak = weak_from_this();
  getUserProfile([weak, completion = std::move(completion)](ProfileResult result) {
    if (auto* error = std::get_if<KeloError>(&result)) {
      keloConsolePrint("Failed to get user profile. " + error->description());
      completion(std::move(result));
      return;
    }
    auto self = weak.lock();
    if (!self) {
      completion(releasedError());
      return;
    }
    // This refers into result, so moving result into the completion has to stay the last step.
    const KUserProfile& profile = std::get<KUserProfile>(result);
    // An absent profile differs from any fetched one, so a first fetch is stored and announced,
    // while an unchanged profile causes neither a write nor a notification.
    if (self->userProfile_ != profile) {
      keloConsolePrint("Did update user profile. username: " + profile.username);
      self->userProfile_ = profile;
      self->saveUserProfile(profile);
      self->post(userProfileUpdated);
    }
    completion(std::move(result));
  });
}

void KeloClient::deleteAccount(Completion completion) {
  if (!userProfile_) {
    completeLater(completion, KeloError::make(KeloError::Kind::notSignedIn, "Nobody is signed in."));
    return;
  }
  std::weak_ptr<KeloClient> weak = weak_from_this();
  deleteAccount(userProfile_->userId, [weak, completion = std::move(completion)](std::optional<KeloError> error) {
    if (error) {
      completion(error);
      return;
    }
    auto self = weak.lock();
    if (!self) {
      completion(releasedError());
      return;
    }
    // Reached only after the service accepted the deletion. The steps match signOut, which is not
    // called because it would also post didSignOut.
    self->userProfile_.reset();
    auto& defaults = foundation::UserDefaults::standard();
    defaults.remove(self->userDefaultsKey("UserProfile"));
    defaults.synchronize();
    self->deleteCredential();
    completion(std::nullopt);
    self->post(accountDeleted);
  });
}

void KeloClient::deleteAccount(const std::string& userId, Completion completion) {
  // Ids are digits in practice; escaping keeps any other text inside its one path segment.
  auth_->request("DELETE", serverUrl_ + "/api/user/" + net::percentEncodeComponent(userId), renewalHandler(),
                 [completion = std::move(completion)](OAuth2Client::RequestResult result) {
                   if (auto* error = std::get_if<KeloError>(&result)) {
                     completion(*error);
                     return;
                   }
                   KeloEnvelope envelope = KeloEnvelope::parse(std::get<net::HttpResponse>(result).body);
                   if (envelope.error) {
                     completion(KeloError::fromApi(*envelope.error));
                   } else {
                     completion(std::nullopt);
                   }
                 });
}

void KeloClient::signOut() {
  deleteCredential();
  userProfile_.reset();
  auto& defaults = foundation::UserDefaults::standard();
  defaults.remove(userDefaultsKey("UserProfile"));
  defaults.synchronize();
  post(didSignOut);
}

// The replacement has no tokens but keeps the client id and secret, which identify the app rather
// than the user.
void KeloClient::deleteCredential() {
  OAuth2Credential empty;
  empty.clientId = clientId_;
  empty.clientSecret = clientSecret_;
  auth_->setCredential(std::move(empty));
  foundation::CredentialStore::standard().remove(userDefaultsKey("Credential"));
}

void KeloClient::loadUserProfile() {
  if (auto text = foundation::UserDefaults::standard().stringForKey(userDefaultsKey("UserProfile"))) {
    // Text that does not parse or lacks a required key leaves the profile absent, so signedIn is
    // then false whatever the credential holds.
    userProfile_ = KUserProfile::fromJsonText(*text);
  }
}

void KeloClient::loadCredential() {
  auto text = foundation::CredentialStore::standard().value(userDefaultsKey("Credential"));
  if (!text) return;
  nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded()) return;
  if (auto credential = OAuth2Credential::fromJson(json)) auth_->setCredential(std::move(*credential));
}

void KeloClient::saveUserProfile(const KUserProfile& profile) {
  auto& defaults = foundation::UserDefaults::standard();
  defaults.set(userDefaultsKey("UserProfile"), profile.toJsonText());
  defaults.synchronize();
}

void KeloClient::saveCredential(const OAuth2Credential& credential) {
  auto store = foundation::CredentialStore::standard();
  // When the write fails, the earlier entry goes too, so a restart finds no credential rather than
  // an outdated one.
  if (!store.set(userDefaultsKey("Credential"), credential.toJson().dump())) {
    store.remove(userDefaultsKey("Credential"));
  }
}

// Keys depend on the host, so servers that differ only in path share their entries, and an address
// that does not parse gives "_Credential". Changing the format would orphan what is already
// stored.
std::string KeloClient::userDefaultsKey(const std::string& suffix) const {
  std::optional<foundation::Url> url = foundation::Url::parse(serverUrl_);
  return (url ? std::string(url->host()) : std::string()) + "_" + suffix;
}

// shared_from_this needs a living owner, so this must not be called from the constructor or the
// destructor.
void KeloClient::post(const char* name) {
  foundation::NotificationCenter::defaultCenter().post(name, shared_from_this());
}
