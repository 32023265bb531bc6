#include "platform/display/WebEngineLoader.h"

#include "platform/display/WebEngineModule.h"
#include "platform/foundation/Log.h"

#include <dlfcn.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace display {

std::vector<std::filesystem::path> WebEngineLoader::defaultCandidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(program.parent_path() / BMA_WEBENGINE_MODULE_NAME);
  const std::filesystem::path built = BMA_WEBENGINE_MODULE_PATH;
  if (std::find(candidates.begin(), candidates.end(), built) == candidates.end()) candidates.push_back(built);
  return candidates;
}

WebEngineLoader::WebEngineLoader(std::vector<std::filesystem::path> candidates) : candidates_(std::move(candidates)) {}

WebEngineModule* WebEngineLoader::module() {
  if (std::exchange(tried_, true)) return module_;
  std::string reasons;
  const auto fail = [&](const std::filesystem::path& path, const std::string& why) {
    reasons += (reasons.empty() ? "" : "; ") + path.string() + ": " + why;
  };
  for (const auto& path : candidates_) {
    std::error_code error;
    if (!path.is_absolute()) {
      fail(path, "not an absolute path");
      continue;
    }
    if (!std::filesystem::is_regular_file(path, error)) {
      fail(path, "no such file");
      continue;
    }
    // Every symbol bound now: a module that does not fit fails here, not in the middle of a page.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      fail(path, why ? why : "cannot be loaded");
      continue;
    }
    auto entry = reinterpret_cast<WebEngineModuleEntry>(dlsym(library, kWebEngineModuleEntry));
    WebEngineModule* module = entry ? entry(kWebEngineModuleInterface) : nullptr;
    if (!module) {
      fail(path, entry ? "built for another version of the program" : "not a web engine module");
      // Whatever it did while loading stays; nothing of it is used.
      continue;
    }
    module_ = module;
    error_.clear();
    return module_;
  }
  error_ = candidates_.empty() ? std::string("nowhere to look") : reasons;
  foundation::writeLog(foundation::LogLevel::error, "display",
                       "web pages cannot be shown: the web engine module did not load (" + error_ + ")");
  return nullptr;
}

}  // namespace display
