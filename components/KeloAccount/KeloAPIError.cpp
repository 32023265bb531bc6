/*
 * Turns a response body into either an error or a success with an optional result object, and
 * words such errors for people. parse returns at the first check that fails, so a body that breaks
 * several rules reports just the earliest.
 */
#include "components/KeloAccount/KeloAPIError.h"

#include <fmt/format.h>

std::string KeloAPIError::description() const {
  switch (kind) {
    case Case::responseError:
      return fmt::format("The account service refused the request (code {}): {}", code, message);
    case Case::deserializationError:
      return "The account service's answer is not a JSON object.";
    case Case::badResponse:
      break;
  }
  return "The account service's answer is incomplete.";
}

KeloEnvelope KeloEnvelope::parse(std::span<const uint8_t> body) {
  KeloEnvelope envelope;
  nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    envelope.error = KeloAPIError::deserializationError();
    return envelope;
  }
  if (json.empty()) {
    envelope.error = KeloAPIError::badResponse();
    return envelope;
  }
  auto code = json.find("code");
  // nlohmann parses non-negative integers as unsigned, so values above INT64_MAX are excluded
  // before the signed read below: 9223372036854775808 gives badResponse.
  bool codeIsInt64 = code != json.end() &&
                     (code->is_number_integer() && !(code->is_number_unsigned() && code->get<uint64_t>() > INT64_MAX));
  if (!codeIsInt64) {
    envelope.error = KeloAPIError::badResponse();
    return envelope;
  }
  auto msg = json.find("msg");
  if (msg == json.end() || !msg->is_string()) {
    envelope.error = KeloAPIError::badResponse();
    return envelope;
  }
  int64_t value = code->get<int64_t>();
  if (value != 0) {
    envelope.error = KeloAPIError::responseError(value, msg->get<std::string>());
    return envelope;
  }
  auto result = json.find("result");
  // An answer such as {"code": 0, "msg": "ok"} ends with both error and result absent.
  if (result != json.end() && result->is_object()) envelope.result = std::move(*result);
  return envelope;
}
