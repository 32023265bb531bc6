#include "platform/display/WebEngineModule.h"

#include "platform/display/webengine/QtWebProfile.h"

#include <string_view>

namespace display {

namespace {

class QtWebEngineModule final : public WebEngineModule {
 public:
  std::unique_ptr<WebProfile> makeProfile(const std::string& storagePath, const std::string& cachePath) override {
    return std::make_unique<QtWebProfile>(storagePath, cachePath);
  }
};

}  // namespace

}  // namespace display

static_assert(std::string_view(display::kWebEngineModuleEntry) == "bmaWebEngineModule");

// The module's only exported symbol: everything else is reached through the object it returns.
extern "C" __attribute__((visibility("default"))) display::WebEngineModule* bmaWebEngineModule(int interfaceVersion) {
  if (interfaceVersion != display::kWebEngineModuleInterface) return nullptr;
  static display::QtWebEngineModule module;
  return &module;
}
