#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

// The account service's own verdicts on an answer envelope {"code": 0, "msg": "...", "result": {...}}.
struct KeloAPIError {
  enum class Case {
    responseError,         // "code" was not 0: `code` and `message` carry "code" and "msg"
    deserializationError,  // the body is not JSON or not a JSON object
    badResponse,           // no usable "code" or "msg", or a call's required "result" is missing
  };

  Case kind = Case::badResponse;
  int64_t code = 0;
  std::string message;

  static KeloAPIError responseError(int64_t code, std::string message) {
    return {Case::responseError, code, std::move(message)};
  }
  static KeloAPIError deserializationError() { return {Case::deserializationError, 0, {}}; }
  static KeloAPIError badResponse() { return {Case::badResponse, 0, {}}; }

  std::string description() const;

  friend bool operator==(const KeloAPIError&, const KeloAPIError&) = default;
};

// The outcome of reading an envelope: an error, or success with the "result" object when there
// is one (absent when it is missing, null or not an object: whether that is acceptable is the
// caller's decision).
struct KeloEnvelope {
  std::optional<KeloAPIError> error;
  std::optional<nlohmann::json> result;

  // Checks in this order: JSON object, non-empty, integer "code" (a boolean, a fraction, a text or
  // a number outside 64 bits is not one), text "msg", then the code. Pure; any thread.
  static KeloEnvelope parse(std::span<const uint8_t> body);
};
