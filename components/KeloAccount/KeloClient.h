#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "components/KeloAccount/KUserProfile.h"
#include "components/KeloAccount/KeloError.h"
#include "components/KeloAccount/OAuth2Client.h"

namespace services {
class WebAuthSession;
}

// The account client: OAuth 2 sign-in (authorization code with PKCE) in the user's browser, the
// profile, account deletion and sign-out, each change announced on the default notification
// centre with the client as object. One instance per process, made by `configure`.
//
// Storage: the credential (tokens and the client secret) in the credential store under
// "<host>_Credential"; the profile in the user-defaults store under "<host>_UserProfile", where
// <host> is the host of `serverUrl`.
//
// Thread contract: call everything on the main queue. Every completion runs on the main queue
// exactly once, failures and refusals included; notifications are posted on the main queue.
class KeloClient : public std::enable_shared_from_this<KeloClient> {
 public:
  static constexpr const char* didSignIn = "KeloAccount_DidSignIn";
  static constexpr const char* didSignOut = "KeloAccount_DidSignOut";
  static constexpr const char* userProfileUpdated = "KeloAccount_UserProfile_Updated";
  static constexpr const char* accountDeleted = "KeloAccount_User_Deleted";

  using Completion = std::function<void(std::optional<KeloError>)>;
  using ProfileResult = std::variant<KUserProfile, KeloError>;
  using ProfileCompletion = std::function<void(ProfileResult)>;

  // Makes the client from the four values and makes it the shared one; the earlier client is
  // released (its pending completions end with `clientReleased`).
  static void configure(const std::string& serverUrl, const std::string& clientId, const std::string& clientSecret,
                        const std::string& callbackUrl);
  // The latest configured client; null before the first `configure`.
  static std::shared_ptr<KeloClient> shared();

  ~KeloClient();
  KeloClient(const KeloClient&) = delete;
  KeloClient& operator=(const KeloClient&) = delete;

  // Both tokens and a loaded profile.
  bool signedIn() const;
  const std::optional<KUserProfile>& userProfile() const { return userProfile_; }

  const std::shared_ptr<OAuth2Client>& auth() const { return auth_; }
  const std::string& clientId() const { return clientId_; }
  const std::string& clientSecret() const { return clientSecret_; }
  const std::string& serverUrl() const { return serverUrl_; }
  const std::string& callbackUrl() const { return callbackUrl_; }

  // Opens the sign-in page; on success the profile is fetched and stored, the completion gets no
  // error, then `didSignIn` is posted. While a sign-in waits for its page, another is refused
  // with `signInInProgress`.
  void signIn(Completion completion);
  // Forgets the credential and the profile and posts `didSignOut`, signed in or not.
  void signOut();
  // Ends a sign-in that waits for its page: its completion gets `webAuth`. Nothing otherwise.
  void cancelSignIn();
  // Whether a sign-in waits for its page.
  bool signingIn() const { return static_cast<bool>(authorizeCompletion_); }
  // Fetches the profile without storing it. A 401 signs out after the completion has run.
  void getUserProfile(ProfileCompletion completion);
  // Fetches the profile and, when it differs from the loaded one, stores it and posts
  // `userProfileUpdated` before the completion.
  void updateUserProfile(ProfileCompletion completion);
  // Deletes the signed-in account; on success forgets profile and credential, then the
  // completion, then `accountDeleted` (no `didSignOut`). Without a profile: `notSignedIn`.
  void deleteAccount(Completion completion);
  // The deletion request alone; local state stays.
  void deleteAccount(const std::string& userId, Completion completion);

  // Shows the authorization URL in a web-auth session (the OAuth 2 client calls it).
  void handle(const std::string& url);
  // The app's URL handler for the callback scheme; true when the URL ended a pending sign-in.
  bool handleOpenUrl(const std::string& url);

 private:
  KeloClient(std::string serverUrl, std::string clientId, std::string clientSecret, std::string callbackUrl);
  void setUp();

  void authorizationFinished(std::optional<OAuth2Credential> credential, std::optional<KeloError> error);
  void sessionFinished(std::optional<std::string> callbackUrl, std::optional<std::string> errorMessage,
                       bool pageNotShown = false);
  void checkUnauthorizedError(const KeloError& error);
  void deleteCredential();
  void loadUserProfile();
  void loadCredential();
  void saveUserProfile(const KUserProfile& profile);
  void saveCredential(const OAuth2Credential& credential);
  std::string userDefaultsKey(const std::string& suffix) const;
  OAuth2Client::RenewalHandler renewalHandler();
  void post(const char* name);

  std::optional<KUserProfile> userProfile_;
  std::shared_ptr<OAuth2Client> auth_;
  std::string clientId_;
  std::string clientSecret_;
  std::string serverUrl_;
  std::string callbackUrl_;
  std::shared_ptr<services::WebAuthSession> session_;
  uint64_t sessionGeneration_ = 0;
  Completion authorizeCompletion_;
};
