#include "platform/foundation/Bundle.h"

#include "platform/foundation/Locale.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace foundation {

namespace {

constexpr const char* kDefaultResourceDir = BMA_RESOURCE_DIR;

std::mutex gMainMutex;
// Every main bundle ever made stays alive, so that a reference from an earlier `main()` remains
// valid after `setMainBundleRoot`; the last one is the current one.
std::vector<std::unique_ptr<Bundle>> gMainBundles;
// Named bundles by root folder, kept like the main ones so that references outlive a root change.
std::map<std::filesystem::path, std::unique_ptr<Bundle>> gNamedBundles;

// "zh-Hant-TW", "zh-Hant", "zh": the language and then ever shorter forms of it.
std::vector<std::string> fallbackChain(std::string language) {
  std::vector<std::string> chain;
  while (!language.empty()) {
    chain.push_back(language);
    size_t dash = language.rfind('-');
    if (dash == std::string::npos) break;
    language.resize(dash);
  }
  return chain;
}

}  // namespace

Bundle::Bundle(std::filesystem::path root) : root_(std::move(root)) {}

Bundle& Bundle::main() {
  std::lock_guard lock(gMainMutex);
  if (gMainBundles.empty()) gMainBundles.push_back(std::make_unique<Bundle>(kDefaultResourceDir));
  return *gMainBundles.back();
}

void Bundle::setMainBundleRoot(const std::filesystem::path& root) {
  std::lock_guard lock(gMainMutex);
  gMainBundles.push_back(std::make_unique<Bundle>(root));
}

const Bundle& Bundle::named(const std::string& name) {
  const std::filesystem::path root = main().root() / (name + ".bundle");
  std::lock_guard lock(gMainMutex);
  auto& bundle = gNamedBundles[root];
  if (!bundle) bundle = std::make_unique<Bundle>(root);
  return *bundle;
}

std::string Bundle::localizedString(const std::string& key, const std::string& table) const {
  std::vector<std::string> tried;
  for (const std::string& language : Locale::preferredLanguages()) {
    for (const std::string& localization : fallbackChain(language)) {
      if (std::find(tried.begin(), tried.end(), localization) != tried.end()) continue;
      tried.push_back(localization);
      if (auto text = localizedString(key, table, localization)) return *text;
    }
  }
  return key;
}

std::optional<std::string> Bundle::localizedString(const std::string& key, const std::string& table,
                                                   const std::string& localization) const {
  const Table* strings = this->table(localization, table);
  if (!strings) return std::nullopt;
  auto found = strings->find(key);
  if (found == strings->end()) return std::nullopt;
  return found->second;
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                             const std::string& subdirectory) const {
  std::string fileName = type.empty() ? name : name + "." + type;
  std::vector<std::filesystem::path> candidates{root_ / fileName};
  if (!subdirectory.empty()) candidates.push_back(root_ / subdirectory / fileName);
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

// Tables are read once and kept, including the answer "no such table", so that a lookup walking
// several languages costs a map search after the first time. Entries are never removed, so the
// returned pointer stays valid without the lock.
const Bundle::Table* Bundle::table(const std::string& localization, const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::string cacheKey = localization + "/" + name;
  auto cached = tables_.find(cacheKey);
  if (cached != tables_.end()) return cached->second.get();

  std::unique_ptr<Table> loaded;
  std::ifstream in(root_ / "strings" / (localization + ".lproj") / (name + ".json"));
  if (in) {
    nlohmann::json json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (json.is_object()) {
      loaded = std::make_unique<Table>();
      // A table is a flat object of texts; anything else in it is not a string entry.
      for (const auto& [key, value] : json.items())
        if (value.is_string()) loaded->emplace(key, value.get<std::string>());
    }
  }
  return tables_.emplace(std::move(cacheKey), std::move(loaded)).first->second.get();
}

}  // namespace foundation
