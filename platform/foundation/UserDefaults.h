#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/PropertyValue.h"

namespace foundation {

// The typed user-defaults store: one JSON file in the app's config folder ("defaults.json").
// Setters change memory and mark the store dirty; `synchronize` writes the whole store atomically
// (temporary file, fsync, rename), so a crash during a write leaves the previous file intact.
// A file that cannot be read or parsed loads as an empty store (the damaged file is kept beside it
// as "defaults.json.corrupt"). Reads of a value of another kind give absent. Thread-safe.
class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);
  ~UserDefaults();  // writes pending changes

  // The app's store, in AppFolders::config(); made on first use and never destroyed (threads may
  // outlive `main`): its pending changes are written by the program's quit (dispatch::shutdown).
  static UserDefaults& standard();
  // Drops the standard store (pending changes are written first), so that the next
  // `standard()` reads the file again, as a relaunch would. For tests.
  static void resetStandard();

  std::optional<PropertyValue> object(const std::string& key) const;
  std::optional<bool> boolForKey(const std::string& key) const;
  std::optional<int64_t> integerForKey(const std::string& key) const;
  std::optional<double> doubleForKey(const std::string& key) const;  // integer or double
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<Data> dataForKey(const std::string& key) const;

  void set(const std::string& key, PropertyValue value);
  void remove(const std::string& key);

  // Writes the store to its file when it changed. Returns false when the write failed (the
  // previous file stays as it was).
  bool synchronize();

  const std::filesystem::path& file() const { return file_; }

 private:
  void load();
  bool writeLocked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, PropertyValue> values_;
  bool dirty_ = false;
};

}  // namespace foundation
