#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The signed-in user's profile as the account service gives it. A value type; compares equal
// when all nine fields are equal (an absent optional equals only an absent one).
struct KUserProfile {
  std::string userId;                   // "user_id"; forms the deletion path
  std::string account;                  // "account"
  std::optional<std::string> email;     // "email"
  std::string username;                 // "user_name"; the name the app shows
  std::optional<std::string> firstName; // "first_name"
  std::optional<std::string> lastName;  // "last_name"
  std::optional<std::string> nickname;  // "nickname"
  std::optional<std::string> language;  // "language"
  std::optional<std::string> country;   // "country"

  // Absent when a required key is missing or any present value is not text; null counts as
  // absent for the optional keys.
  static std::optional<KUserProfile> fromJson(const nlohmann::json& object);
  static std::optional<KUserProfile> fromJsonText(const std::string& text);

  // Absent optionals are left out.
  nlohmann::json toJson() const;
  // Compact JSON text that `fromJsonText` reads back to an equal profile.
  std::string toJsonText() const;

  friend bool operator==(const KUserProfile&, const KUserProfile&) = default;
};
