#pragma once

#include <filesystem>
#include <string_view>

namespace foundation {

// The user's own folders, as the desktop names them. Thread-safe; each call reads the environment
// and the files anew.
class UserFolders {
 public:
  // The home folder: $HOME when it holds an absolute path, else the password database's entry for
  // this user, else the system's temporary folder (a process started without any home).
  static std::filesystem::path home();

  // $XDG_CONFIG_HOME when it holds an absolute path, else home()/.config.
  static std::filesystem::path configHome();

  // A folder of the user's as xdg-user-dirs names it: the last valid XDG_<name>_DIR line of
  // configHome()/user-dirs.dirs ("$HOME/..." or an absolute path, quoted, with backslash escapes).
  // `name` is "PICTURES", "VIDEOS", "MUSIC", ...; without a valid line, home()/`fallbackUnderHome`.
  // Empty when the line names the home folder itself: that is how the user turns a folder off, and
  // walking it would list the whole account.
  static std::filesystem::path directory(std::string_view name, const std::filesystem::path& fallbackUnderHome);
  // The same for the given home and configuration folders.
  static std::filesystem::path directory(std::string_view name, const std::filesystem::path& fallbackUnderHome,
                                         const std::filesystem::path& home, const std::filesystem::path& configHome);
};

}  // namespace foundation
