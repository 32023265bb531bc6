/*
 * Decides when an access token counts as expired and converts the credential to JSON and back.
 */
#include "components/KeloAccount/OAuth2Credential.h"

namespace {

constexpr double kExpiryMarginSeconds = 10;

}  // namespace

// With expiresAt 1000 the token counts as expired from 990 on.
bool OAuth2Credential::isExpired(double nowSeconds) const {
  return expiresAt && nowSeconds + kExpiryMarginSeconds >= *expiresAt;
}

nlohmann::json OAuth2Credential::toJson() const {
  nlohmann::json json = {{"client_id", clientId},         {"client_secret", clientSecret},
                         {"access_token", accessToken},   {"refresh_token", refreshToken},
                         {"version", version}};
  if (expiresAt) json["expires_at"] = *expiresAt;
  return json;
}

std::optional<OAuth2Credential> OAuth2Credential::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  // Fails on a missing or non-string member but accepts an empty string, so a credential without
  // tokens survives the round trip.
  auto text = [&json](const char* key, std::string& field) {
    auto found = json.find(key);
    if (found == json.end() || !found->is_string()) return false;
    field = found->get<std::string>();
    return true;
  };
  OAuth2Credential credential;
  if (!text("client_id", credential.clientId) || !text("client_secret", credential.clientSecret) ||
      !text("access_token", credential.accessToken) || !text("refresh_token", credential.refreshToken)) {
    return std::nullopt;
  }
  if (auto expires = json.find("expires_at"); expires != json.end()) {
    if (!expires->is_number()) return std::nullopt;
    credential.expiresAt = expires->get<double>();
  }
  // Handled more leniently than expires_at: a missing or non-integer version keeps the default,
  // while an expires_at of the wrong type rejects the whole credential.
  if (auto version = json.find("version"); version != json.end() && version->is_number_integer()) {
    credential.version = version->get<int>();
  }
  return credential;
}
