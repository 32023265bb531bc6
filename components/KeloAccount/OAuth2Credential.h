#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// What the OAuth 2 client signs requests with: the client's id and secret and, once authorized,
// the tokens. Its JSON form is what the credential store keeps.
struct OAuth2Credential {
  std::string clientId;
  std::string clientSecret;
  std::string accessToken;
  std::string refreshToken;
  std::optional<double> expiresAt;  // seconds since the Unix epoch; absent: the service gave no lifetime
  int version = 2;

  // Both tokens present: what a completed authorization leaves and a signed-out one lacks.
  bool hasTokens() const { return !accessToken.empty() && !refreshToken.empty(); }
  // True when the access token's lifetime has run out by `nowSeconds` (epoch), with a margin
  // for the request's own travel time.
  bool isExpired(double nowSeconds) const;

  nlohmann::json toJson() const;
  static std::optional<OAuth2Credential> fromJson(const nlohmann::json& json);
};
