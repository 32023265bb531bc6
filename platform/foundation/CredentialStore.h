#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace foundation {

// Secrets (tokens, client secrets) kept apart from the user-defaults store: one JSON object of
// text values in a file readable and writable by the user only (mode 0600). Every change is
// written at once, atomically (a 0600 temporary file, fsync, rename), so a crash leaves the
// previous file. Nothing is cached: each read sees the file as it is now. A file that is missing
// or does not parse reads as empty. Values are never logged.
//
// Thread-safe: all stores in the process share one lock around their file operations.
class CredentialStore {
 public:
  explicit CredentialStore(std::filesystem::path file);

  // The app's store, "credentials.json" in the current AppFolders::config().
  static CredentialStore standard();

  std::optional<std::string> value(const std::string& key) const;
  // Both return false when the file could not be written; the previous file then stays as it was.
  bool set(const std::string& key, const std::string& value);
  bool remove(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace foundation
