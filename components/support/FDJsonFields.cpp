/*
 * Reads single fields out of a JSON object: the readers share one lookup that treats null as
 * missing, then test the value's kind before converting it, so a wrong kind gives an empty
 * optional and no exception.
 */
#include "components/support/FDJsonFields.h"

namespace fdjson {

namespace {

const nlohmann::json* find(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = find(object, key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  // Unsigned comes first because is_number_integer is true for it as well: 18446744073709551615
  // read as int64_t would turn into -1.
  if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
  if (value->is_number_integer()) return std::to_string(value->get<int64_t>());
  return std::nullopt;
}

std::optional<int64_t> number(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = find(object, key);
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_unsigned()) {
    uint64_t n = value->get<uint64_t>();
    // 9223372036854775808 is one above INT64_MAX and would turn negative in the cast, so it gives
    // no number.
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

std::optional<nlohmann::json> list(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = find(object, key);
  if (!value || !value->is_array()) return std::nullopt;
  return *value;
}

std::optional<nlohmann::json> object(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = find(object, key);
  if (!value || !value->is_object()) return std::nullopt;
  return *value;
}

}  // namespace fdjson
