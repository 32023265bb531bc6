#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

// A resource bundle: a folder of resources with string tables per language.
//
// Layout under the bundle's root:
//   strings/<language>.lproj/<Table>.json   a JSON object of key -> text, e.g.
//   strings/Base.lproj/Localizable.json     the base (English) table
//   images/, config/, ...                   other resources, found by `pathForResource`
class Bundle {
 public:
  explicit Bundle(std::filesystem::path root);

  // The app's resource bundle. Its root is the project's resources/ folder (set at build time),
  // or the one given to `setMainBundleRoot`.
  static Bundle& main();
  static void setMainBundleRoot(const std::filesystem::path& root);
  // The bundle called `name`: the folder "<name>.bundle" in the main bundle's root, where a
  // framework keeps its own images and string tables apart from the app's. Follows
  // `setMainBundleRoot`; a missing folder is an empty bundle (keys read as themselves, no images).
  // The reference stays valid for the life of the process. Callable from any thread.
  static const Bundle& named(const std::string& name);

  const std::filesystem::path& root() const { return root_; }

  // The text of `key` in `table` for the first of the preferred languages (Locale) that has a
  // table, trying each language and then its base language ("de-AT", then "de"). When no such
  // table holds the key, the key itself.
  std::string localizedString(const std::string& key, const std::string& table = "Localizable") const;

  // The text of `key` in the table of one localization folder ("Base", "de", ...), or absent when
  // the folder, the table or the key is missing.
  std::optional<std::string> localizedString(const std::string& key, const std::string& table,
                                             const std::string& localization) const;

  // The path of resource `name` with extension `type` (without dot; may be empty), searched in the
  // root and then in `subdirectory` when given; absent when there is no such file.
  std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type,
                                                       const std::string& subdirectory = {}) const;

 private:
  using Table = std::map<std::string, std::string>;
  const Table* table(const std::string& localization, const std::string& name) const;

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::unique_ptr<Table>> tables_;  // "lang/table" -> table or null
};

}  // namespace foundation
