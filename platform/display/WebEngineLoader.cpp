#include "platform/display/WebEngineLoader.h"

#include "platform/display/WebEngineModule.h"
#include "platform/foundation/LoadedLibrary.h"
#include "platform/foundation/Log.h"

#include <QString>
#include <QtGlobal>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace display {

namespace {

// Read by whichever thread logs while the module loads.
std::atomic<QtMessageHandler> handlerBeforeLoad{nullptr};

// Qt WebEngine, loaded into an application that runs already, warns that the application should
// have been made for OpenGL shared contexts. Pages draw in software here on purpose (the module
// chooses it), so the advice would only mislead whoever reads the output.
void withoutOpenGlAdvice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.contains(QLatin1String("Qt::AA_ShareOpenGLContexts"))) return;
  if (QtMessageHandler before = handlerBeforeLoad.load()) before(type, context, message);
}

}  // namespace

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
    // The one library loader: absolute paths only, every symbol bound now (a module that does not
    // fit fails here, not in the middle of a page), and no load once the program quits. Other
    // threads' messages meanwhile pass through to the handler before.
    std::string why;
    handlerBeforeLoad = qInstallMessageHandler(withoutOpenGlAdvice);
    void* library = foundation::openLibraryFile(path, why);
    qInstallMessageHandler(handlerBeforeLoad.load());
    if (!library) {
      fail(path, why);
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
