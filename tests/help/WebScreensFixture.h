#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/services/WebView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "tests/devices/DeviceScreensFixture.h"
#include "tests/support/FakeWebEngine.h"

namespace webscreens {

inline const std::string kPage = "http://pages.test/page";
inline const std::string kOther = "http://pages.test/other";
inline const std::string kUnreachable = "http://pages.test/down";

// Screens with web views in a phone window over a root screen. Every web view made meanwhile gets
// a fake engine of its own (kept in `engines_`, in order), which answers kPage and kOther with a
// title and kUnreachable with a refused connection.
class WebScreenTest : public devicescreens::DeviceScreenTest {
 protected:
  void SetUp() override {
    DeviceScreenTest::SetUp();
    services::WebView::setEngineFactory([this] {
      auto engine = std::make_shared<services::FakeWebEngine>();
      engine->answer(kPage, {"Page", {}, false});
      engine->answer(kOther, {"Other", {}, false});
      engine->answer(kUnreachable,
                     {"", services::WebError{services::WebError::Code::cannotConnectToHost, -102, "refused"}, false});
      engines_.push_back(engine);
      return engine;
    });
  }
  void TearDown() override {
    services::WebView::setEngineFactory({});
    engines_.clear();
    foundation::Locale::reset();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    DeviceScreenTest::TearDown();
  }

  // The navigation controller presented over the root screen; null when none is.
  std::shared_ptr<ui::NavigationController> presentedNavigation() const {
    return std::dynamic_pointer_cast<ui::NavigationController>(root_->presentedViewController());
  }
  void tapView(const ui::ViewPtr& view) {
    ASSERT_TRUE(view);
    const auto b = view->bounds();
    touches_->tap(view->convertPoint({b.size.width / 2, b.size.height / 2}, nullptr));
    settle();
  }
  void tapBack(const ui::NavigationController& navigation) {
    const auto& views = navigation.navigationBar()->leftItemViews();
    ASSERT_EQ(views.size(), 1u);
    tapView(views.front());
    advance(0.5);
  }
  // The web views inside `view`'s subtree.
  static std::vector<std::shared_ptr<services::WebView>> webViewsIn(const ui::ViewPtr& view) {
    std::vector<std::shared_ptr<services::WebView>> found;
    if (auto web = std::dynamic_pointer_cast<services::WebView>(view)) found.push_back(web);
    for (const auto& subview : view->subviews()) {
      auto inner = webViewsIn(subview);
      found.insert(found.end(), inner.begin(), inner.end());
    }
    return found;
  }
  static std::vector<std::string> loadedUrls(const services::FakeWebEngine& engine) {
    std::vector<std::string> urls;
    for (const auto& request : engine.loads()) urls.push_back(request.url);
    return urls;
  }

  std::vector<std::shared_ptr<services::FakeWebEngine>> engines_;
};

}  // namespace webscreens
