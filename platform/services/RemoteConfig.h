#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace services {

enum class RemoteConfigFetchStatus { noFetchYet, success, failure, throttled };

struct RemoteConfigSettings {
  // A fetch sooner than this after the last successful one is not sent and reports throttled.
  double minimumFetchInterval = 12 * 60 * 60;
};

// The remote configuration client: values by key, from the last activated fetch, else from the
// defaults. The service's address is "remoteConfig.url" of the service configuration; its answer
// is one JSON object of key -> bool, number or text (other values are ignored). Without an address
// the client is offline: every fetch fails at once and the defaults stay in force.
//
// Fetched values wait until `activate`, so that a running screen never sees them change under it.
//
// Thread contract: main queue only; completions run on the main queue, never inside the call.
class RemoteConfig {
 public:
  using Value = std::variant<bool, double, std::string>;
  using FetchCompletion = std::function<void(RemoteConfigFetchStatus status, std::optional<std::string> error)>;
  using ActivateCompletion = std::function<void(bool changed)>;

  static constexpr const char* kUrlKey = "remoteConfig.url";
  // The longest answer taken, and how long a fetch may take.
  static constexpr size_t kMaxBodyBytes = 1 << 20;
  static constexpr double kFetchTimeoutSeconds = 30;

  static RemoteConfig& shared();

  RemoteConfig(const RemoteConfig&) = delete;
  RemoteConfig& operator=(const RemoteConfig&) = delete;

  const RemoteConfigSettings& configSettings() const { return settings_; }
  void setConfigSettings(RemoteConfigSettings settings) { settings_ = settings; }

  void setDefaults(std::map<std::string, Value> defaults) { defaults_ = std::move(defaults); }
  // The defaults from a JSON file shaped like the service's answer; false (and no change) when
  // it cannot be read or is not such an object.
  bool setDefaultsFromFile(const std::filesystem::path& file);

  void fetch(FetchCompletion completion);
  RemoteConfigFetchStatus lastFetchStatus() const { return lastFetchStatus_; }
  // Makes the last fetched values the active ones; `changed` is false when there was nothing new.
  void activate(ActivateCompletion completion = {});

  // True when the key has an active or a default value.
  bool hasValue(const std::string& key) const;
  // Absent when the key has no value or it cannot be read as asked. Numbers read as bools (not
  // zero is true) and texts as bools ("true"/"yes"/"1", "false"/"no"/"0", any case) and numbers;
  // any value reads as text.
  std::optional<bool> boolValue(const std::string& key) const;
  std::optional<double> numberValue(const std::string& key) const;
  std::optional<std::string> stringValue(const std::string& key) const;

  // Tests: back to a new client (no values, default settings, no fetch); a fetch still running
  // reports to its completion but leaves no values.
  void resetForTesting();

 private:
  RemoteConfig() = default;

  const Value* value(const std::string& key) const;

  RemoteConfigSettings settings_;
  std::map<std::string, Value> defaults_;
  std::map<std::string, Value> active_;
  std::optional<std::map<std::string, Value>> fetched_;  // waiting for activate
  std::optional<double> lastSuccessTime_;                // main-queue clock
  RemoteConfigFetchStatus lastFetchStatus_ = RemoteConfigFetchStatus::noFetchYet;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);  // fetches of an earlier one are dropped
};

}  // namespace services
