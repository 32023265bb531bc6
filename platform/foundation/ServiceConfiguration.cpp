/*
 * Looks up string settings merged from the bundled services.json, the one in the config folder and
 * the test entries. They are applied in that order, so a later source wins for the same key. The
 * first value() call loads the map, which is then kept until reload() or a new override, all under
 * mutex_.
 */
#include "platform/foundation/ServiceConfiguration.h"

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace foundation {

namespace {

void readInto(const std::filesystem::path& file, std::map<std::string, std::string>& values) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  // Parsing was asked not to throw, so broken text arrives as a discarded value; the file then
  // adds nothing and earlier entries stay.
  if (json.is_discarded() || !json.is_object()) return;
  for (const auto& [key, entry] : json.items()) {
    // A number or other kind is skipped, leaving an earlier string under that key in place.
    if (entry.is_string()) values[key] = entry.get<std::string>();
  }
}

}  // namespace

ServiceConfiguration& ServiceConfiguration::shared() {
  static auto* configuration = new ServiceConfiguration();  // read by worker threads until exit
  return *configuration;
}

// The caller must hold mutex_.
void ServiceConfiguration::loadLocked() {
  values_.clear();
  if (!replace_) {
    if (auto shipped = Bundle::main().pathForResource("services", "json", "config")) readInto(*shipped, values_);
    readInto(AppFolders::config() / "services.json", values_);
  }
  for (const auto& [key, value] : override_) values_[key] = value;
  loaded_ = true;
}

std::optional<std::string> ServiceConfiguration::value(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!loaded_) loadLocked();
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::string ServiceConfiguration::value(const std::string& key, const std::string& fallback) {
  // An entry that is present but empty still counts as found, so the fallback is not used for it.
  return value(key).value_or(fallback);
}

void ServiceConfiguration::reload() {
  std::lock_guard lock(mutex_);
  loadLocked();
}

void ServiceConfiguration::setOverrideForTesting(std::map<std::string, std::string> entries, bool replace) {
  std::lock_guard lock(mutex_);
  override_ = std::move(entries);
  replace_ = replace;
  // Only marks the map as stale; the next value() rebuilds it, without either file when `replace`
  // is true.
  loaded_ = false;
}

}  // namespace foundation
