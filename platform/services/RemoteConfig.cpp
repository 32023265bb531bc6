/*
 * Looks up configuration values in two layers, active values first and defaults second, and
 * refreshes the active ones in two steps. `fetch` parses the answer on the HTTP client's thread
 * and stores it in `fetched_` on the main queue; `activate` then moves it into the active layer.
 * The typed readers share one lookup and convert what it finds. Client state is touched only on
 * the main queue, so it has no lock.
 */
#include "platform/services/RemoteConfig.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Text.h"
#include "platform/net/HttpClient.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace services {

namespace {

using Values = std::map<std::string, RemoteConfig::Value>;

// Scalars only: nested objects, lists and nulls are not values a key can be read as.
std::optional<Values> parseValues(const std::string& text) {
  const auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  Values values;
  for (const auto& [key, entry] : root.items()) {
    if (entry.is_boolean()) {
      values[key] = entry.get<bool>();
    } else if (entry.is_number()) {
      // Every number becomes a double, so integers beyond 2^53 may be rounded: 9007199254740993 is
      // kept as 9007199254740992.
      values[key] = entry.get<double>();
    } else if (entry.is_string()) {
      values[key] = entry.get<std::string>();
    }
  }
  return values;
}

std::optional<double> parseNumber(const std::string& text) {
  const std::string number(foundation::trim(text, " \t\r\n"));
  double parsed = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  // The whole text must be a number: " 12.5 " is trimmed and read as 12.5, but "12px" stops at the
  // p and is refused.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return parsed;
}

void complete(const RemoteConfig::FetchCompletion& completion, RemoteConfigFetchStatus status,
              std::optional<std::string> error) {
  if (completion) completion(status, std::move(error));
}

}  // namespace

RemoteConfig& RemoteConfig::shared() {
  static RemoteConfig client;
  return client;
}

bool RemoteConfig::setDefaultsFromFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return false;
  std::ostringstream text;
  text << stream.rdbuf();
  auto values = parseValues(text.str());
  if (!values) return false;
  // The defaults are replaced as a whole, not merged: a key the file lacks has no default
  // afterwards.
  defaults_ = std::move(*values);
  return true;
}

void RemoteConfig::fetch(FetchCompletion completion) {
  auto& queue = dispatch::main();
  const std::string url = foundation::ServiceConfiguration::shared().value(kUrlKey, "");
  // Read before the request goes out, so the minimum interval runs from the start of a successful
  // fetch, not from its answer.
  const double now = queue.now();
  if (url.empty()) {
    lastFetchStatus_ = RemoteConfigFetchStatus::failure;
    queue.async([completion = std::move(completion)] {
      complete(completion, RemoteConfigFetchStatus::failure, "No remote configuration service is configured.");
    });
    return;
  }
  // With the default 43200 seconds, a fetch started at 1000 that succeeded throttles others until
  // 44200. Failures do not set the time, so a retry after one is not held back by it.
  if (lastSuccessTime_ && now - *lastSuccessTime_ < settings_.minimumFetchInterval) {
    lastFetchStatus_ = RemoteConfigFetchStatus::throttled;
    queue.async([completion = std::move(completion)] {
      complete(completion, RemoteConfigFetchStatus::throttled, "The remote configuration was fetched a moment ago.");
    });
    return;
  }

  net::HttpRequest request("GET", url);
  request.timeoutSeconds = kFetchTimeoutSeconds;
  request.maxBodyBytes = kMaxBodyBytes;
  request.headers.set("Accept", "application/json");
  // Taken before the request starts. `resetForTesting` replaces the shared object, which expires
  // this pointer and marks the fetch as belonging to an earlier client.
  std::weak_ptr<int> generation = generation_;
  // Runs on the HTTP client's thread: parse there, then hand the owned result to the main queue.
  net::HttpClient::shared().start(
      std::move(request), nullptr,
      [generation, now, completion = std::move(completion)](net::HttpResponse response) mutable {
        // Exactly one of the two is set in the end: values when the answer parsed, an error
        // otherwise.
        std::optional<Values> values;
        std::optional<std::string> error;
        if (response.error) {
          error = response.error->message;
        } else if (!response.isSuccess()) {
          error = "The remote configuration service answered with status " + std::to_string(response.statusCode) + ".";
        } else if (!(values = parseValues(response.bodyText()))) {
          error = "The remote configuration service sent no JSON object.";
        }
        dispatch::main().async([generation, now, completion = std::move(completion), values = std::move(values),
                                error = std::move(error)]() mutable {
          const auto status = values ? RemoteConfigFetchStatus::success : RemoteConfigFetchStatus::failure;
          // Checked on the main queue, where resets happen too, so a reset cannot come between the
          // check and the writes.
          if (!generation.expired()) {
            auto& client = RemoteConfig::shared();
            client.lastFetchStatus_ = status;
            if (values) {
              // Replaces an earlier answer still waiting for `activate`. A failed fetch leaves
              // that answer in place.
              client.fetched_ = std::move(values);
              client.lastSuccessTime_ = now;
            }
          }
          complete(completion, status, std::move(error));
        });
      });
}

void RemoteConfig::activate(ActivateCompletion completion) {
  bool changed = false;
  if (fetched_) {
    // Compared before the move empties the new values. The active layer is replaced whole, so a
    // key missing from the new answer falls back to its default.
    changed = *fetched_ != active_;
    active_ = std::move(*fetched_);
    // A moved-from optional still counts as filled; without the reset, the next `activate` could
    // replace the active values with the emptied map.
    fetched_.reset();
  }
  if (!completion) return;
  dispatch::main().async([completion = std::move(completion), changed] { completion(changed); });
}

const RemoteConfig::Value* RemoteConfig::value(const std::string& key) const {
  // The pointer leads into the map and lasts only until that layer is changed, so the readers copy
  // the value out at once.
  if (auto found = active_.find(key); found != active_.end()) return &found->second;
  if (auto found = defaults_.find(key); found != defaults_.end()) return &found->second;
  return nullptr;
}

bool RemoteConfig::hasValue(const std::string& key) const { return value(key) != nullptr; }

std::optional<bool> RemoteConfig::boolValue(const std::string& key) const {
  const Value* found = value(key);
  if (!found) return std::nullopt;
  if (auto flag = std::get_if<bool>(found)) return *flag;
  if (auto number = std::get_if<double>(found)) return *number != 0;
  // Only text is left at this point. " Yes " reads as true, while an unlisted word such as "on"
  // gives no value.
  const std::string text = foundation::toLowerAscii(foundation::trim(std::get<std::string>(*found), " \t\r\n"));
  if (text == "true" || text == "yes" || text == "1") return true;
  if (text == "false" || text == "no" || text == "0") return false;
  return std::nullopt;
}

std::optional<double> RemoteConfig::numberValue(const std::string& key) const {
  const Value* found = value(key);
  if (!found) return std::nullopt;
  if (auto number = std::get_if<double>(found)) return *number;
  if (auto text = std::get_if<std::string>(found)) return parseNumber(*text);
  // A bool is not turned into 1 or 0; asked for as a number, it is absent.
  return std::nullopt;
}

std::optional<std::string> RemoteConfig::stringValue(const std::string& key) const {
  const Value* found = value(key);
  if (!found) return std::nullopt;
  if (auto text = std::get_if<std::string>(found)) return *text;
  if (auto flag = std::get_if<bool>(found)) return *flag ? "true" : "false";
  const double number = std::get<double>(*found);
  // Whole numbers are written without a fraction: 3.0 gives "3", where the JSON form would be
  // "3.0", and 2.5 goes on to give "2.5". The bound keeps the cast within int64_t.
  if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15) {
    return std::to_string(static_cast<int64_t>(number));
  }
  return nlohmann::json(number).dump();
}

void RemoteConfig::resetForTesting() {
  settings_ = {};
  defaults_.clear();
  active_.clear();
  fetched_.reset();
  lastSuccessTime_.reset();
  lastFetchStatus_ = RemoteConfigFetchStatus::noFetchYet;
  // Drops the last strong reference to the old object, which is what expires the pointers held by
  // running fetches.
  generation_ = std::make_shared<int>(0);
}

}  // namespace services
