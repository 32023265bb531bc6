#include "platform/foundation/UserFolders.h"

#include "platform/foundation/Text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace foundation {

namespace {

namespace fs = std::filesystem;

// user-dirs.dirs is a handful of lines; anything larger is not one.
constexpr std::uintmax_t kMaxUserDirsBytes = 64 * 1024;

std::string readSmallFile(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error || size > kMaxUserDirsBytes) return {};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path withoutTrailingSlash(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// The text of a value, "..." with backslash escapes as the shell reads it, or bare; absent when a
// quote is left open.
std::optional<std::string> unquoted(std::string_view raw) {
  if (raw.empty() || raw.front() != '"') return std::string(raw);
  std::string value;
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      value.push_back(raw[++i]);
    } else if (raw[i] == '"') {
      return value;
    } else {
      value.push_back(raw[i]);
    }
  }
  return std::nullopt;
}

// What one value names: a folder, the home folder itself (returned as it is), or nothing valid.
std::optional<fs::path> folderOf(const std::string& value, const fs::path& home) {
  constexpr std::string_view kHome = "$HOME";
  if (value.starts_with(kHome)) {
    const std::string_view rest = std::string_view(value).substr(kHome.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "$HOMEDIR/x" is another variable
    return home / fs::path(std::string(rest)).relative_path();
  }
  if (!value.empty() && value.front() == '/') return fs::path(value);
  return std::nullopt;
}

}  // namespace

fs::path UserFolders::home() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  // No usable HOME (a service started without a login environment): ask the password database.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return fs::temp_directory_path();
}

fs::path UserFolders::configHome() {
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') return value;
  return home() / ".config";
}

fs::path UserFolders::directory(std::string_view name, const fs::path& fallbackUnderHome) {
  return directory(name, fallbackUnderHome, home(), configHome());
}

fs::path UserFolders::directory(std::string_view name, const fs::path& fallbackUnderHome, const fs::path& home,
                                const fs::path& configHome) {
  const std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::optional<fs::path> result;
  std::string_view text;
  const std::string file = readSmallFile(configHome / "user-dirs.dirs");
  text = file;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim(text.substr(0, end), " \t\r\n");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with(key)) continue;
    const auto value = unquoted(line.substr(key.size()));
    if (!value) continue;
    if (auto folder = folderOf(*value, home)) result = std::move(folder);
  }
  if (!result) return home / fallbackUnderHome;
  if (withoutTrailingSlash(*result) == withoutTrailingSlash(home)) return {};
  return withoutTrailingSlash(*result);
}

}  // namespace foundation
