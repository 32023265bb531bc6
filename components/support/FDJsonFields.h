#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// How the helpdesk records read one field of a JSON object. A missing key, null, or a value of
// a kind the field cannot hold leaves the field empty: the record is still made.
namespace fdjson {

// Text: a string as it is; an integer as its decimal text (ids arrive as numbers).
std::optional<std::string> text(const nlohmann::json& object, const char* key);
// Number: an integer that fits 64 bits exactly, or a boolean as 0 or 1. A fraction is refused
// rather than rounded, so that ids never change on the way through.
std::optional<int64_t> number(const nlohmann::json& object, const char* key);
// An array, or an object, kept unchanged.
std::optional<nlohmann::json> list(const nlohmann::json& object, const char* key);
std::optional<nlohmann::json> object(const nlohmann::json& object, const char* key);

}  // namespace fdjson
