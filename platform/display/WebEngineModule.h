#pragma once

#include <memory>
#include <string>

#include "platform/services/WebCookieStore.h"
#include "platform/services/WebEngine.h"

class QColor;
class QWidget;

namespace display {

// What the program and the web engine module (libbma-webengine.so, loaded by WebEngineLoader when
// the first web view is made) know of each other. The module holds all the code that needs Qt
// WebEngine, so that a program without a page never loads Chromium and the hundred libraries
// around it; the program holds everything else of a web view (where its page sits, what covers it).
//
// The module links only Qt and the platform layers built as shared libraries (dispatch,
// foundation, services), never a static one: what it shares with the program (the main queue
// above all) then exists once in the process. Across this boundary pass only the abstract classes
// below, Qt objects and standard types. Main thread only, like the pages themselves.

// One page, shown in a widget of its own. Every services::WebEngine call and callback keeps its
// contract; cookieStore() is the profile's. Destroying it ends the page (its widget included)
// and completes the scripts still running with an error.
class WebPage : public services::WebEngine {
 public:
  // The widget that shows the page, a child of the parent it was made in; input to the page goes
  // to its focus proxy when it has one.
  virtual QWidget* widget() const = 0;
  // What the page shows where its document draws nothing: before the first one, and all of a
  // blank or failed page. White until set.
  virtual void setBackgroundColor(const QColor& color) = 0;
};

// The browsing profile every page shares: cookies and storage kept between runs.
class WebProfile {
 public:
  virtual ~WebProfile() = default;

  // A blank page whose widget is a child of `parent`. Engine error pages are off: a failed load
  // leaves the page as it was.
  virtual std::unique_ptr<WebPage> makePage(QWidget& parent) = 0;
  // Stays usable once the profile is gone, then changing nothing.
  virtual std::shared_ptr<services::WebCookieStore> cookieStore() = 0;
};

// The module itself; lives until the process ends (Chromium cannot be unloaded).
class WebEngineModule {
 public:
  // Storage (cookies, local storage) under `storagePath`, the HTTP cache under `cachePath`. Make
  // it only once a Qt application object exists, and destroy it before that goes: it starts the
  // engine.
  virtual std::unique_ptr<WebProfile> makeProfile(const std::string& storagePath, const std::string& cachePath) = 0;

 protected:
  ~WebEngineModule() = default;
};

// The module's one exported function, looked up by this name: its module for a program built
// against this very interface (`interfaceVersion` == kWebEngineModuleInterface), else null.
inline constexpr const char* kWebEngineModuleEntry = "bmaWebEngineModule";
inline constexpr int kWebEngineModuleInterface = 2;
using WebEngineModuleEntry = WebEngineModule* (*)(int interfaceVersion);

}  // namespace display
