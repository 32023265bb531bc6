#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace foundation {

// The addresses and keys of the services the app talks to (account, helpdesk, translator, video
// site, ...), read from the bundle's "config/services.json" (the shipped defaults) and then from
// "services.json" in the user's config folder, whose entries win. Both files are one JSON object
// of text values under flat keys ("account.baseURL"); anything else in them is ignored. A file that
// is missing or does not parse counts as empty. Values are secrets or internal addresses: callers
// never log them.
//
// Thread-safe; the files are read on first use and by `reload`.
class ServiceConfiguration {
 public:
  static ServiceConfiguration& shared();

  std::optional<std::string> value(const std::string& key);
  // `value`, or `fallback` when the key is in neither file.
  std::string value(const std::string& key, const std::string& fallback);

  void reload();
  // Tests: fixed entries over (or, with `replace`, instead of) the files, until cleared with {}.
  void setOverrideForTesting(std::map<std::string, std::string> entries, bool replace = false);

 private:
  void loadLocked();

  std::mutex mutex_;
  bool loaded_ = false;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> override_;
  bool replace_ = false;
};

}  // namespace foundation
