/*
 * Converts a profile between JSON and the value type in both directions, refusing the whole object
 * rather than returning a half-filled profile. Text goes through a non-throwing parse into
 * fromJson and its field helpers; writing goes through toJson. The keys are spelled out once for
 * each direction, so renaming one on a single side breaks the round trip.
 */
#include "components/KeloAccount/KUserProfile.h"

namespace {

bool readRequired(const nlohmann::json& object, const char* key, std::string& field) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  field = found->get<std::string>();
  return true;
}

// The result tells whether the object is acceptable, not whether a value was found: a missing or
// null key returns true and leaves the field absent, while a number such as 5 returns false.
bool readOptional(const nlohmann::json& object, const char* key, std::optional<std::string>& field) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  field = found->get<std::string>();
  return true;
}

void writeOptional(nlohmann::json& object, const char* key, const std::optional<std::string>& field) {
  if (field) object[key] = *field;
}

}  // namespace

std::optional<KUserProfile> KUserProfile::fromJson(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  KUserProfile profile;
  // The chain stops at the first key that fails, and the partly filled profile is then dropped.
  bool ok = readRequired(object, "user_id", profile.userId) && readRequired(object, "account", profile.account) &&
            readOptional(object, "email", profile.email) && readRequired(object, "user_name", profile.username) &&
            readOptional(object, "first_name", profile.firstName) &&
            readOptional(object, "last_name", profile.lastName) && readOptional(object, "nickname", profile.nickname) &&
            readOptional(object, "language", profile.language) && readOptional(object, "country", profile.country);
  if (!ok) return std::nullopt;
  return profile;
}

std::optional<KUserProfile> KUserProfile::fromJsonText(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return fromJson(json);
}

nlohmann::json KUserProfile::toJson() const {
  nlohmann::json object = nlohmann::json::object();
  object["user_id"] = userId;
  object["account"] = account;
  writeOptional(object, "email", email);
  object["user_name"] = username;
  writeOptional(object, "first_name", firstName);
  writeOptional(object, "last_name", lastName);
  writeOptional(object, "nickname", nickname);
  writeOptional(object, "language", language);
  writeOptional(object, "country", country);
  return object;
}

std::string KUserProfile::toJsonText() const {
  // Invalid UTF-8 from the service is replaced rather than thrown on.
  return toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
