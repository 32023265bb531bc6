#pragma once

#include <filesystem>

namespace foundation {

// The app's folders, after the XDG base-directory rules:
//   config()    $XDG_CONFIG_HOME/BeamoraPRO   (user defaults, credentials)
//   documents() $XDG_DATA_HOME/BeamoraPRO     (bmalog.txt, videos/, audios/, analytics)
//   caches()    $XDG_CACHE_HOME/BeamoraPRO    (thumbnails, artwork)
// with the usual ~/.config, ~/.local/share, ~/.cache when a variable is unset or not absolute.
// Each getter creates its folder when missing. Thread-safe.
class AppFolders {
 public:
  static std::filesystem::path config();
  static std::filesystem::path documents();
  static std::filesystem::path caches();

  // Puts all three folders under `root` (root/config, root/data, root/cache); an empty path goes
  // back to the XDG folders. For tests.
  static void setRoot(const std::filesystem::path& root);
};

}  // namespace foundation
