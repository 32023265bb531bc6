#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace foundation {

using Data = std::vector<uint8_t>;

// A property-list value: what the user-defaults store keeps under a key. Integers and doubles are
// distinct kinds (a stored 3 is an integer, 3.0 a double), as are bools.
struct PropertyValue {
  using Array = std::vector<PropertyValue>;
  using Dictionary = std::map<std::string, PropertyValue>;
  using Storage = std::variant<bool, int64_t, double, std::string, Data, Array, Dictionary>;

  Storage value;

  PropertyValue(bool v) : value(v) {}
  PropertyValue(int v) : value(int64_t{v}) {}
  PropertyValue(int64_t v) : value(v) {}
  PropertyValue(double v) : value(v) {}
  PropertyValue(const char* v) : value(std::string(v)) {}
  PropertyValue(std::string v) : value(std::move(v)) {}
  PropertyValue(Data v) : value(std::move(v)) {}
  PropertyValue(Array v) : value(std::move(v)) {}
  PropertyValue(Dictionary v) : value(std::move(v)) {}

  bool isBool() const { return std::holds_alternative<bool>(value); }
  bool isInteger() const { return std::holds_alternative<int64_t>(value); }
  bool isDouble() const { return std::holds_alternative<double>(value); }
  bool isString() const { return std::holds_alternative<std::string>(value); }

  // Each accessor gives absent when the value is of another kind.
  std::optional<bool> asBool() const;
  std::optional<int64_t> asInteger() const;
  std::optional<double> asDouble() const;  // integers too, converted
  std::optional<std::string> asString() const;
  std::optional<Data> asData() const;
  const Array* asArray() const;
  const Dictionary* asDictionary() const;

  friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

}  // namespace foundation
