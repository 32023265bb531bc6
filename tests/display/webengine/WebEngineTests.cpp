#include "platform/display/QtWebEngine.h"

#include "app/settings/MRNotificationWebLink.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/display/Application.h"
#include "platform/display/Window.h"
#include "platform/foundation/AppFolders.h"
#include "platform/services/WebView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/display/webengine/XvfbServer.h"
#include "tests/support/HttpFixtureServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using services::WebError;
using services::WebNavigationAction;
using services::WebNavigationPolicy;
using services::WebNavigationType;
using services::WebView;

// An X server on a free display of its own choosing (-displayfd), for the whole program, and the
// application on it. Its data folders are a temporary folder's.
class XEnvironment : public ::testing::Environment {
 public:
  static inline std::string skipReason;

  void SetUp() override {
    skipReason = server_.start();
    if (!skipReason.empty()) return;
    folder_ = std::filesystem::temp_directory_path() / ("bma-webengine-" + std::to_string(getpid()));
    foundation::AppFolders::setRoot(folder_);
    application_ = std::make_unique<display::Application>();
  }

  void TearDown() override {
    application_.reset();
    server_.stop();
    foundation::AppFolders::setRoot({});
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

 private:
  testsupport::XvfbServer server_;
  std::filesystem::path folder_;
  std::unique_ptr<display::Application> application_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Runs Qt's event loop, and with it the main queue, until `done`, for at most `milliseconds`.
bool runUntil(const std::function<bool()>& done, int milliseconds = 20000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

class Recorder : public services::WebViewNavigationDelegate {
 public:
  WebNavigationPolicy decidePolicy(WebView&, const WebNavigationAction& action) override {
    actions.push_back(action);
    return WebNavigationPolicy::allow;
  }
  void didStartNavigation(WebView& view) override { events.push_back("start " + view.url()); }
  void didFinishNavigation(WebView&) override { events.push_back("finish"); }
  void didFailNavigation(WebView&, const WebError& error) override {
    events.push_back("fail");
    errors.push_back(error);
  }

  bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

  std::vector<WebNavigationAction> actions;
  std::vector<std::string> events;
  std::vector<WebError> errors;
};

constexpr const char* kStartPage = R"(<!doctype html>
<html><head><title>Start</title></head>
<body style="margin:0">
<a id="next" href="/next" style="display:block;width:200px;height:100px;background:#0a0">next</a>
<script>window.webkit.messageHandlers.ready.postMessage({page: "start", count: 2});</script>
</body></html>)";

class WebEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XEnvironment::skipReason.empty()) GTEST_SKIP() << XEnvironment::skipReason;
    dispatch::main().useRealClock();
    window_ = std::make_unique<display::Window>(graphics::Size{400, 600});
    webView_ = WebView::make({{20, 40}, {300, 400}});
    webView_->setNavigationDelegate(recorder_);
    window_->rootView()->addSubview(webView_);
    window_->show();
    engine_ = dynamic_cast<display::QtWebEngine*>(&webView_->engine());
    ASSERT_NE(engine_, nullptr) << "the application installs the real engine";
  }
  void TearDown() override {
    webView_.reset();
    window_.reset();
    QCoreApplication::processEvents();
  }

  std::unique_ptr<display::Window> window_;
  std::shared_ptr<WebView> webView_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  display::QtWebEngine* engine_ = nullptr;
};

TEST_F(WebEngineTest, LoadsAPageRunsScriptsHearsMessagesAndFollowsALink) {
  testsupport::HttpFixtureServer server;
  server.route("GET", "/", testsupport::FixtureResponse::text(200, kStartPage, "text/html"));
  server.route("GET", "/next",
               testsupport::FixtureResponse::text(200, "<html><head><title>Next</title></head></html>", "text/html"));

  std::vector<services::ScriptMessage> messages;
  webView_->addScriptMessageHandler("ready",
                                    [&](const services::ScriptMessage& message) { messages.push_back(message); });
  std::vector<std::string> urls;
  webView_->addUrlObserver([&](const std::string& url) { urls.push_back(url); });
  bool cookieSet = false;
  webView_->cookieStore()->setCookie({"session", "abc", "127.0.0.1", "/", {}, false, false}, [&] { cookieSet = true; });
  ASSERT_TRUE(runUntil([&] { return cookieSet; }));

  webView_->load({server.url("/")});
  ASSERT_TRUE(runUntil([&] { return recorder_->saw("finish") && !messages.empty(); }))
      << "events: " << ::testing::PrintToString(recorder_->events);
  ASSERT_FALSE(recorder_->actions.empty());
  EXPECT_EQ(recorder_->actions[0].url, server.url("/"));
  EXPECT_EQ(recorder_->actions[0].navigationType, WebNavigationType::other);
  EXPECT_TRUE(recorder_->actions[0].isMainFrame);
  EXPECT_EQ(recorder_->events.front(), "start " + server.url("/"));
  EXPECT_EQ(webView_->url(), server.url("/"));
  EXPECT_EQ(webView_->title(), "Start");
  EXPECT_EQ(server.requests().at(0).header("Cookie"), "session=abc");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].name, "ready");
  EXPECT_EQ(messages[0].body,
            foundation::PropertyValue(foundation::PropertyValue::Dictionary{
                {"count", foundation::PropertyValue(2)}, {"page", foundation::PropertyValue("start")}}));

  std::vector<services::ScriptResult> results;
  webView_->evaluateJavaScript("document.title + ':' + (6 * 7)",
                               [&](services::ScriptResult r) { results.push_back(r); });
  webView_->evaluateJavaScript("throw new Error('boom')", [&](services::ScriptResult r) { results.push_back(r); });
  ASSERT_TRUE(runUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[0].value, foundation::PropertyValue("Start:42"));
  EXPECT_FALSE(results[0].error);
  EXPECT_FALSE(results[1].value);
  EXPECT_NE(results[1].error.value_or("").find("boom"), std::string::npos);

  // The page sits at the view's frame on the window's canvas.
  QWebEngineView* page = engine_->widget();
  ASSERT_TRUE(runUntil([&] { return page->isVisible(); }));
  EXPECT_EQ(QRect(page->mapTo(&window_->canvas(), QPoint(0, 0)), page->size()), QRect(20, 40, 300, 400));

  // A click on the link: the page follows it, and the view tree sees the tap.
  int taps = 0;
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(this, [&](ui::GestureRecognizer&) { ++taps; });
  window_->rootView()->addGestureRecognizer(tap);
  recorder_->events.clear();
  QWidget* input = page->focusProxy() ? page->focusProxy() : page;
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  ASSERT_TRUE(runUntil([&] { return recorder_->saw("finish"); }))
      << "events: " << ::testing::PrintToString(recorder_->events);
  EXPECT_EQ(recorder_->actions.back().url, server.url("/next"));
  EXPECT_EQ(recorder_->actions.back().navigationType, WebNavigationType::linkActivated);
  EXPECT_EQ(urls.back(), server.url("/next"));
  EXPECT_EQ(webView_->title(), "Next");
  EXPECT_TRUE(webView_->canGoBack());
  EXPECT_EQ(taps, 1);
}

TEST_F(WebEngineTest, ARefusedConnectionFailsWithItsCode) {
  webView_->load({"http://127.0.0.1:" + std::to_string(testsupport::HttpFixtureServer::unusedPort()) + "/"});
  ASSERT_TRUE(runUntil([&] { return !recorder_->errors.empty(); }))
      << "events: " << ::testing::PrintToString(recorder_->events);
  EXPECT_EQ(recorder_->errors[0].code, WebError::Code::cannotConnectToHost);
  EXPECT_EQ(recorder_->errors[0].engineCode, -102);
  EXPECT_FALSE(recorder_->saw("finish"));
}

TEST_F(WebEngineTest, ThePageIsClippedWithItsViewAndHiddenWithIt) {
  auto container = ui::View::make({{0, 0}, {200, 300}});
  container->setClipsToBounds(true);
  window_->rootView()->addSubview(container);
  container->addSubview(webView_);  // the frame (20, 40, 300, 400) reaches past the container
  QWebEngineView* page = engine_->widget();
  QWidget* clip = page->parentWidget();
  ASSERT_TRUE(runUntil([&] { return clip->isVisible() && clip->geometry() == QRect(20, 40, 180, 260); }))
      << "clip at " << clip->geometry().x() << "," << clip->geometry().y() << " " << clip->width() << "x"
      << clip->height();
  EXPECT_EQ(QRect(page->mapTo(&window_->canvas(), QPoint(0, 0)), page->size()), QRect(20, 40, 300, 400));

  container->setHidden(true);
  ASSERT_TRUE(runUntil([&] { return !clip->isVisible(); }));
  container->setHidden(false);
  // Changed outside main-queue work and input, where the window looks for changes itself.
  window_->updateIfNeeded();
  ASSERT_TRUE(runUntil([&] { return clip->isVisible(); }));
  webView_->removeFromSuperview();
  EXPECT_TRUE(runUntil([&] { return !clip->isVisible(); }));
}

// The web-link screen as a push notification opens it: the root of a navigation controller in the
// window, its page from a loopback server in the real engine.
class WebLinkScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XEnvironment::skipReason.empty()) GTEST_SKIP() << XEnvironment::skipReason;
    dispatch::main().useRealClock();
  }
  // The window list would keep the screen, and its page, past the application otherwise.
  void TearDown() override {
    if (root_) ui::setRootViewController(root_, nullptr);
    window_.reset();
    root_.reset();
    QCoreApplication::processEvents();
  }

  void show(const ui::ViewControllerPtr& controller) {
    root_ = ui::Window::make({{0, 0}, {400, 600}});
    ui::setRootViewController(root_, controller);
    root_->makeKeyAndVisible();
    window_ = std::make_unique<display::Window>(graphics::Size{400, 600}, root_);
    window_->show();
  }

  ui::WindowPtr root_;
  std::unique_ptr<display::Window> window_;
};

constexpr const char* kLinkPage = R"(<!doctype html>
<html><head><title>Start</title></head>
<body style="margin:0">
<a id="next" href="/next" style="display:block;width:200px;height:100px;background:#0a0">next</a>
</body></html>)";

TEST_F(WebLinkScreenTest, LoadsItsPageAndAClickFollowsTheLinkAndTogglesTheBar) {
  testsupport::HttpFixtureServer server;
  server.route("GET", "/", testsupport::FixtureResponse::text(200, kLinkPage, "text/html"));
  server.route("GET", "/next",
               testsupport::FixtureResponse::text(200, "<html><head><title>Next</title></head></html>", "text/html"));
  auto screen = std::make_shared<MRNotificationWebLink>();
  screen->webLink = server.url("/");
  auto navigation = ui::NavigationController::withRoot(screen);
  navigation->navigationBar()->setTranslucent(false);
  show(navigation);

  ASSERT_TRUE(runUntil([&] { return screen->webView && screen->webView->title() == "Start"; }))
      << "requests: " << server.requests().size();
  auto* engine = dynamic_cast<display::QtWebEngine*>(&screen->webView->engine());
  ASSERT_NE(engine, nullptr) << "the application installs the real engine";
  EXPECT_EQ(screen->webView->url(), server.url("/"));
  EXPECT_EQ(screen->webView->frame(), screen->view()->bounds());
  QWebEngineView* page = engine->widget();
  ASSERT_TRUE(runUntil([&] { return page->isVisible(); }));
  const auto origin = screen->view()->convertPoint({0, 0}, nullptr);
  EXPECT_EQ(page->mapTo(&window_->canvas(), QPoint(0, 0)), QPoint(int(origin.x), int(origin.y)));
  EXPECT_FALSE(navigation->isNavigationBarHidden());

  // The view got its frame after the load began: wait until the page is laid out at that size.
  // Shared with the script completions, which may outlive a failed wait.
  struct Probe {
    bool asking = false;
    std::string atLink;
  };
  auto probe = std::make_shared<Probe>();
  ASSERT_TRUE(runUntil([&] {
    if (!probe->asking) {
      probe->asking = true;
      screen->webView->evaluateJavaScript("(document.elementFromPoint(50, 50) || {}).id || ''",
                                          [probe](services::ScriptResult result) {
                                            probe->asking = false;
                                            if (result.value && result.value->asString()) {
                                              probe->atLink = *result.value->asString();
                                            }
                                          });
    }
    return probe->atLink == "next";
  }));

  // The link is at the page's top left: the page follows it, and the screen's tap hides the bar.
  QWidget* input = page->focusProxy() ? page->focusProxy() : page;
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  ASSERT_TRUE(runUntil([&] { return screen->webView->title() == "Next"; })) << "at " << screen->webView->url();
  EXPECT_EQ(screen->webView->url(), server.url("/next"));
  EXPECT_TRUE(navigation->isNavigationBarHidden());
}

}  // namespace
