/*
 * Reads a property value as one wanted kind. asArray() and asDictionary() return pointers into the
 * value, good only while it lives and keeps that kind; the other accessors return copies.
 */
#include "platform/foundation/PropertyValue.h"

namespace foundation {

namespace {

template <typename T>
std::optional<T> get(const PropertyValue::Storage& value) {
  if (const T* v = std::get_if<T>(&value)) return *v;
  return std::nullopt;
}

}  // namespace

std::optional<bool> PropertyValue::asBool() const { return get<bool>(value); }

std::optional<int64_t> PropertyValue::asInteger() const { return get<int64_t>(value); }

std::optional<double> PropertyValue::asDouble() const {
  // Integers beyond 2^53 may be rounded here. The reverse is not offered: asInteger() gives
  // nothing for a stored 3.0.
  if (const int64_t* v = std::get_if<int64_t>(&value)) return static_cast<double>(*v);
  return get<double>(value);
}

std::optional<std::string> PropertyValue::asString() const { return get<std::string>(value); }

std::optional<Data> PropertyValue::asData() const { return get<Data>(value); }

const PropertyValue::Array* PropertyValue::asArray() const { return std::get_if<Array>(&value); }

const PropertyValue::Dictionary* PropertyValue::asDictionary() const {
  return std::get_if<Dictionary>(&value);
}

}  // namespace foundation
