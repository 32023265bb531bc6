#include "platform/display/WebEngineModule.h"

#include "platform/display/webengine/QtWebProfile.h"

#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <string_view>

namespace display {

namespace {

QLoggingCategory::CategoryFilter previousCategoryFilter = nullptr;

// The engine's start report (its "qt.webenginecontext" information line) describes the OpenGL
// context that windows share, and reads it without asking whether there is one: with no OpenGL
// in the process there is none, and the report would crash the program. It stays off whatever
// the logging rules say.
void withoutStartReport(QLoggingCategory* category) {
  if (previousCategoryFilter) previousCategoryFilter(category);
  if (qstrcmp(category->categoryName(), "qt.webenginecontext") == 0) category->setEnabled(QtInfoMsg, false);
}

class QtWebEngineModule final : public WebEngineModule {
 public:
  // A page's view is a Qt Quick scene inside the window. Drawn by Qt Quick's software renderer,
  // with Chromium compositing in software as well, it paints into the window's own raster surface
  // like any other widget: the window keeps the native window it was shown with, and no OpenGL
  // driver is ever loaded into the process. The engine reads the choice when it starts, with the
  // first profile.
  QtWebEngineModule() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    previousCategoryFilter = QLoggingCategory::installFilter(withoutStartReport);
  }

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
