#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The client of the cloud text-translation service that turns a ticket's texts into English before
// the helpdesk gets them. The service's base URL and subscription key come from the service
// configuration ("translator.baseURL", "translator.subscriptionKey"); they are never logged.
class FDTranslator {
 public:
  // The parsed answer (null when it is not JSON) and no error, or no answer and the transport
  // failure's description. The HTTP status is not examined: an error answer of the service is a
  // value the caller does not recognise as a translation.
  using CompletionHandler = std::function<void(std::optional<nlohmann::json> result, std::optional<std::string> error)>;

  static constexpr const char* kPathAndQuery = "/translate?api-version=3.0&to=en";
  static constexpr const char* kKeyHeader = "Ocp-Apim-Subscription-Key";
  static constexpr double kTimeoutSeconds = 10.0;
  // A translation of two short texts; anything near this is not an answer to read.
  static constexpr size_t kMaxAnswerBytes = 1 << 20;

  // POSTs `texts` (an array of {"text": ...} objects; the service detects the source language)
  // as JSON to the service. Callable from any thread. The completion runs exactly once, on the
  // HTTP client's callback thread, never the main queue: callers hop to the main queue before they
  // touch views or other main-queue state.
  static void translate(const nlohmann::json& texts, CompletionHandler completion);

  // The JSON text of an array or object (keys sorted), or absent for any other value.
  static std::optional<std::string> objectToJson(const nlohmann::json& value);
  // The parsed value of JSON text, or absent when it does not parse.
  static std::optional<nlohmann::json> jsonToObject(const std::string& text);
};
