/*
 * Sends JSON texts to the configured translation service and hands the parsed answer to a
 * completion. translate serialises its input with objectToJson, starts the request on the shared
 * HTTP client and parses the reply with jsonToObject in the client's callback. No state is kept
 * between calls: the base URL and key are read from the configuration each time.
 */
#include "components/support/FDTranslator.h"

#include "components/KeloAccount/KeloConsole.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/net/HttpClient.h"

#include <utility>

namespace {

// kPathAndQuery begins with a slash, so trailing ones are dropped here: "base//" becomes "base",
// and the request goes to "base/translate...". The empty check also guards back(), which is
// undefined on an empty string.
std::string baseUrl() {
  std::string url = foundation::ServiceConfiguration::shared().value("translator.baseURL", "");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

// The replace handler makes dump substitute invalid UTF-8 instead of throwing.
std::optional<std::string> FDTranslator::objectToJson(const nlohmann::json& value) {
  if (!value.is_array() && !value.is_object()) return std::nullopt;
  // nlohmann's objects keep their keys sorted, so the text is the same for equal values.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<nlohmann::json> FDTranslator::jsonToObject(const std::string& text) {
  // With exceptions turned off, bad text yields a discarded value. The text "null" does parse, so
  // it gives a present value holding JSON null.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void FDTranslator::translate(const nlohmann::json& texts, CompletionHandler completion) {
  // Calling an empty std::function throws, so a missing completion becomes a no-op.
  if (!completion) completion = [](std::optional<nlohmann::json>, std::optional<std::string>) {};
  // The client keeps no cache, so every translation is fetched afresh.
  net::HttpRequest request("POST", baseUrl() + kPathAndQuery);
  request.timeoutSeconds = kTimeoutSeconds;
  request.maxBodyBytes = kMaxAnswerBytes;
  request.headers.set(kKeyHeader, foundation::ServiceConfiguration::shared().value("translator.subscriptionKey", ""));
  request.headers.set("Content-Type", "application/json");
  request.setBody(objectToJson(texts).value_or(""));
  net::HttpClient::shared().start(
      std::move(request), nullptr, [completion = std::move(completion)](net::HttpResponse response) {
        if (response.error) {
          completion(std::nullopt, response.error->message);
          return;
        }
        auto value = jsonToObject(response.bodyText());
        keloConsolePrint("NSURLSessionDataTaskdic:" + (value ? value->dump() : std::string("(null)")));
        completion(std::move(value), std::nullopt);
      });
}
