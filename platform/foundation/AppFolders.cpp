#include "platform/foundation/AppFolders.h"

#include "platform/foundation/UserFolders.h"

#include <cstdlib>
#include <mutex>

namespace foundation {

namespace {

constexpr const char* kAppFolderName = "BeamoraPRO";

std::mutex gMutex;
std::filesystem::path gRoot;  // guarded by gMutex; empty: the XDG folders

// The XDG rule: the variable when it holds an absolute path, otherwise the default under $HOME.
std::filesystem::path xdgFolder(const char* variable, const char* fallbackUnderHome) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  return UserFolders::home() / fallbackUnderHome;
}

std::filesystem::path folder(const char* rootSubfolder, const char* variable,
                             const char* fallbackUnderHome) {
  std::filesystem::path path;
  {
    std::lock_guard lock(gMutex);
    if (!gRoot.empty()) path = gRoot / rootSubfolder;
  }
  if (path.empty()) path = xdgFolder(variable, fallbackUnderHome) / kAppFolderName;
  // A folder that cannot be made shows up as a failed write by whoever uses it.
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return path;
}

}  // namespace

std::filesystem::path AppFolders::config() { return folder("config", "XDG_CONFIG_HOME", ".config"); }

std::filesystem::path AppFolders::documents() {
  return folder("data", "XDG_DATA_HOME", ".local/share");
}

std::filesystem::path AppFolders::caches() { return folder("cache", "XDG_CACHE_HOME", ".cache"); }

void AppFolders::setRoot(const std::filesystem::path& root) {
  std::lock_guard lock(gMutex);
  gRoot = root;
}

}  // namespace foundation
