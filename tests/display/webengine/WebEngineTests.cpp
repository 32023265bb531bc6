#include "platform/display/QtWebEngine.h"

#include "app/help/MRNotificationWebLink.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/display/Application.h"
#include "platform/display/PageOverlay.h"
#include "platform/display/Window.h"
#include "platform/foundation/AppFolders.h"
#include "platform/media/MediaProbe.h"
#include "platform/services/WebView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Toast.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/display/webengine/XvfbServer.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/LoggedErrors.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
// Whether Qt WebEngine's core library is mapped into this process.
bool webEngineLoaded() {
  return testsupport::isLibraryMapped("libQt6WebEngineCore");
}
// Whether FFmpeg is: its container library comes last, with everything it needs.
bool ffmpegLoaded() {
  return testsupport::isLibraryMapped("libavformat");
}

class XEnvironment : public ::testing::Environment {
 public:
  // Why the tests that need the X server skip (it is not installed), or why they fail (it did not
  // start).
  static inline std::string skipReason;
  static inline std::string startFailure;

  // Whether Qt WebEngine and FFmpeg were in the process once the application was made.
  static inline bool engineAtStart = false;
  static inline bool ffmpegAtStart = false;

  void SetUp() override {
    if (!testsupport::onPath("Xvfb")) {
      skipReason = "Xvfb is not installed";
      return;
    }
    startFailure = server_.start();
    if (!startFailure.empty()) return;
    folder_ = std::filesystem::temp_directory_path() / ("bma-webengine-" + std::to_string(getpid()));
    foundation::AppFolders::setRoot(folder_);
    application_ = std::make_unique<display::Application>(argc_, argv_);
    engineAtStart = webEngineLoaded();
    ffmpegAtStart = ffmpegLoaded();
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
  // Names under .invalid never resolve, and the engine asks no name server about them: the
  // engine takes its options from the program's arguments.
  char name_[16] = "webengine_tests";
  char rules_[64] = "--host-resolver-rules=MAP *.invalid ~NOTFOUND";
  char* argv_[3] = {name_, rules_, nullptr};
  int argc_ = 2;
  std::unique_ptr<display::Application> application_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Runs Qt's event loop, and with it the main queue, until `done`, for at most `limit`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = peerlimits::kScreen) {
  QDeadlineTimer deadline(static_cast<qint64>(limit.count()));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Until the page's renderer takes input at `at` in `input` (the page's widget that takes its
// clicks) and the element there has the id `id`. Input may follow the page's first picture on a
// busy machine, and a click before then is dropped, though the window still sees it. A move shows
// it without a click: moves go to and fro there, by a click's own way in, until the page hears one.
// Returns what the page last answered ("<id there>:<heard a move>") when it never does.
std::optional<std::string> untilThePageTakesInput(WebView& view, QWidget* input, QPoint at, const std::string& id) {
  // Shared with the script completions, which may outlive a failed wait.
  struct Probe {
    bool asking = false;
    std::string answer;
  };
  auto probe = std::make_shared<Probe>();
  const std::string script =
      "(function () { if (window.movesHeard === undefined) { window.movesHeard = 0;"
      " document.addEventListener('mousemove', function () { ++window.movesHeard; }, true); }"
      " return ((document.elementFromPoint(" +
      std::to_string(at.x()) + ", " + std::to_string(at.y()) +
      ") || {}).id || '') + ':' + (window.movesHeard > 0); })()";
  bool there = false;
  const bool taken = runUntil([&] {
    if (!probe->asking) {
      there = !there;
      const QPoint to = there ? at : at + QPoint(10, 10);
      QMouseEvent move(QEvent::MouseMove, to, input->mapToGlobal(to), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(input, &move);
      probe->asking = true;
      view.evaluateJavaScript(script, [probe](services::ScriptResult result) {
        probe->asking = false;
        if (result.value && result.value->asString()) probe->answer = *result.value->asString();
      });
    }
    return probe->answer == id + ":true";
  });
  if (taken) return std::nullopt;
  return probe->answer;
}

// Qt's warnings while it lives.
class QtWarnings {
 public:
  QtWarnings() {
    current_ = this;
    previous_ = qInstallMessageHandler(record);
  }
  ~QtWarnings() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  QtWarnings(const QtWarnings&) = delete;
  QtWarnings& operator=(const QtWarnings&) = delete;

  // Main thread only; Qt's own threads may add lines meanwhile.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QtWarnings* warnings = current_; warnings && type == QtWarningMsg) {
      std::lock_guard lock(warnings->mutex_);
      warnings->lines_.push_back(message.toStdString());
    }
    if (previous_) previous_(type, context, message);
  }

  static inline std::atomic<QtWarnings*> current_{nullptr};
  static inline QtMessageHandler previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A program that shows no page never loads Chromium and the libraries around it: the engine comes
// with the first web view. Nor does a window load FFmpeg and the hundred libraries around it: they
// come with the first media the program reads. The engine's load does not advise OpenGL, which
// the program leaves out on purpose.
TEST(WebEngineLoadingTest, TheEngineAndFFmpegAreLoadedWhenFirstUsedNotWithAWindow) {
  if (!XEnvironment::skipReason.empty()) GTEST_SKIP() << XEnvironment::skipReason;
  ASSERT_EQ(XEnvironment::startFailure, "");
  EXPECT_FALSE(XEnvironment::engineAtStart) << "the application loaded Qt WebEngine before any web view";
  EXPECT_FALSE(XEnvironment::ffmpegAtStart) << "the application loaded FFmpeg";
  dispatch::main().useRealClock();
  testsupport::TempDir folder;
  const auto clip = testsupport::makeVideo(folder / "clip.mp4");
  // Earlier tests of the same run may have made pages or read media (ctest runs each test alone).
  const bool fresh = !webEngineLoaded() && !ffmpegLoaded();
  {
    display::Window window(graphics::Size{300, 400});
    auto plain = ui::View::make({{0, 0}, {300, 200}});
    plain->setBackgroundColor(graphics::Color{0, 0.5, 0, 1});
    window.rootView()->addSubview(plain);
    window.show();
    ASSERT_TRUE(
        runUntil([&] { return window.canvas().windowHandle() && window.canvas().windowHandle()->isExposed(); }));
    window.updateIfNeeded();
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    if (fresh) {
      EXPECT_FALSE(webEngineLoaded()) << "a window without a web view loaded Qt WebEngine";
      EXPECT_FALSE(ffmpegLoaded()) << "a window loaded FFmpeg";
    }

    std::optional<QtWarnings> warnings(std::in_place);
    auto webView = WebView::make({{0, 200}, {300, 200}});
    EXPECT_TRUE(webEngineLoaded());
    for (const std::string& line : warnings->lines()) {
      EXPECT_EQ(line.find("OpenGL"), std::string::npos) << line;
    }
    warnings.reset();
    EXPECT_NE(dynamic_cast<display::QtWebEngine*>(&webView->engine()), nullptr) << "the web view has the real engine";
    window.rootView()->addSubview(webView);
    window.updateIfNeeded();
    webView->removeFromSuperview();
    if (fresh) {
      EXPECT_FALSE(ffmpegLoaded()) << "the web engine loaded FFmpeg";
    }

    const auto info = media::probe(clip);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 64);
    EXPECT_TRUE(ffmpegLoaded());
  }
  QCoreApplication::processEvents();
}

class Recorder : public services::WebViewNavigationDelegate {
 public:
  WebNavigationPolicy decidePolicy(WebView&, const WebNavigationAction& action) override {
    actions.push_back(action);
    return WebNavigationPolicy::allow;
  }
  void didStartNavigation(WebView& view) override { events.push_back("start " + view.url()); }
  void didFinishNavigation(WebView&) override {
    events.push_back("finish");
    if (onFinish) onFinish();
  }
  void didFailNavigation(WebView&, const WebError& error) override {
    events.push_back("fail");
    errors.push_back(error);
  }

  bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

  std::vector<WebNavigationAction> actions;
  std::vector<std::string> events;
  std::vector<WebError> errors;
  std::function<void()> onFinish;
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
    ASSERT_EQ(XEnvironment::startFailure, "");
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
  QWidget* page = engine_->widget();
  ASSERT_TRUE(runUntil([&] { return page->isVisible(); }));
  EXPECT_EQ(QRect(page->mapTo(&window_->canvas(), QPoint(0, 0)), page->size()), QRect(20, 40, 300, 400));

  // A click on the link: the page follows it, and the view tree sees the tap.
  int taps = 0;
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(this, [&](ui::GestureRecognizer&) { ++taps; });
  window_->rootView()->addGestureRecognizer(tap);
  QWidget* input = page->focusProxy() ? page->focusProxy() : page;
  const auto notTaken = untilThePageTakesInput(*webView_, input, QPoint(50, 50), "next");
  ASSERT_FALSE(notTaken) << "the page answered " << *notTaken;
  EXPECT_EQ(taps, 0) << "a move acted as a tap";
  recorder_->events.clear();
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
  QWidget* page = engine_->widget();
  QWidget* clip = page->parentWidget();
  ASSERT_TRUE(runUntil([&] { return clip->isVisible() && clip->geometry() == QRect(20, 40, 180, 260); }))
      << "clip at " << clip->geometry().x() << "," << clip->geometry().y() << " " << clip->width() << "x"
      << clip->height();
  EXPECT_EQ(QRect(page->mapTo(&window_->canvas(), QPoint(0, 0)), page->size()), QRect(20, 40, 300, 400));

  // Changed outside main-queue work and input, where the window looks for changes itself: the
  // window is told, as its contract asks.
  container->setHidden(true);
  window_->updateIfNeeded();
  ASSERT_TRUE(runUntil([&] { return !clip->isVisible(); }));
  container->setHidden(false);
  window_->updateIfNeeded();
  ASSERT_TRUE(runUntil([&] { return clip->isVisible(); }));
  webView_->removeFromSuperview();
  window_->updateIfNeeded();
  EXPECT_TRUE(runUntil([&] { return !clip->isVisible(); }));
  // Changed by main-queue work.
  dispatch::main().async([&] { container->addSubview(webView_); });
  ASSERT_TRUE(runUntil([&] { return clip->isVisible(); }));
  dispatch::main().async([&] { container->setAlpha(0); });
  EXPECT_TRUE(runUntil([&] { return !clip->isVisible(); }));
}

// A view over the page that the page's finish report takes away, as a loading view goes: the
// report comes from the engine, outside main-queue work and input, and the page shows there again.
TEST_F(WebEngineTest, AViewTakenOffThePageWhenItFinishesUncoversIt) {
  testsupport::HttpFixtureServer server;
  server.route("GET", "/", testsupport::FixtureResponse::text(200, "<html><body>page</body></html>", "text/html"));
  auto loading = ui::View::make({{60, 100}, {100, 80}});
  loading->setBackgroundColor(graphics::Color{0.5, 0.5, 0.5, 1});
  window_->rootView()->addSubview(loading);
  const QPoint inLoading(100, 140);
  ASSERT_TRUE(runUntil([&] { return engine_->overlay() && engine_->overlay()->isVisible(); }));
  EXPECT_TRUE(engine_->overlay()->covered().contains(inLoading));

  recorder_->onFinish = [&] { loading->removeFromSuperview(); };
  webView_->load({server.url("/")});
  ASSERT_TRUE(runUntil([&] { return recorder_->saw("finish"); }))
      << "events: " << ::testing::PrintToString(recorder_->events);
  EXPECT_TRUE(runUntil([&] { return !engine_->overlay()->isVisible(); }));
  EXPECT_FALSE(engine_->overlay()->covered().contains(inLoading));
}

// The web-link screen as a push notification opens it: the root of a navigation controller in the
// window, its page from a loopback server in the real engine.
class WebLinkScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XEnvironment::skipReason.empty()) GTEST_SKIP() << XEnvironment::skipReason;
    ASSERT_EQ(XEnvironment::startFailure, "");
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
  QWidget* page = engine->widget();
  ASSERT_TRUE(runUntil([&] { return page->isVisible(); }));
  const auto origin = screen->view()->convertPoint({0, 0}, nullptr);
  EXPECT_EQ(page->mapTo(&window_->canvas(), QPoint(0, 0)), QPoint(int(origin.x), int(origin.y)));
  EXPECT_FALSE(navigation->isNavigationBarHidden());

  // The view got its frame after the load began: wait until the page is laid out at that size
  // and takes input. The moves must not act as a tap, which would toggle the bar.
  QWidget* input = page->focusProxy() ? page->focusProxy() : page;
  const auto notTaken = untilThePageTakesInput(*screen->webView, input, QPoint(50, 50), "next");
  ASSERT_FALSE(notTaken) << "the page answered " << *notTaken;
  EXPECT_FALSE(navigation->isNavigationBarHidden()) << "a move acted as a tap";

  // The link is at the page's top left: the page follows it, and the screen's tap hides the bar.
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  ASSERT_TRUE(runUntil([&] { return screen->webView->title() == "Next"; })) << "at " << screen->webView->url();
  EXPECT_EQ(screen->webView->url(), server.url("/next"));
  EXPECT_TRUE(navigation->isNavigationBarHidden());
}

// A page with a text field, and a script that counts the Escape presses the page hears.
constexpr const char* kFieldPage = R"(<!doctype html>
<html><head><title>Field</title></head>
<body style="margin:0">
<input id="field" style="display:block;width:300px;height:60px">
<script>window.escapes = 0;
document.addEventListener('keydown', function (e) { if (e.key === 'Escape') ++window.escapes; }, true);</script>
</body></html>)";

// Counts the Escape presses that reach a widget, letting them through.
class EscapeCounter : public QObject {
 public:
  explicit EscapeCounter(QWidget& widget) { widget.installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++count;
    return false;
  }
};

// kFieldPage on a screen pushed two deep in the window, its field clicked so that the page holds
// the keyboard focus and edits there.
class FieldPageTest : public WebLinkScreenTest {
 protected:
  void SetUp() override {
    WebLinkScreenTest::SetUp();
    if (IsSkipped()) return;
    server_.route("GET", "/", testsupport::FixtureResponse::text(200, kFieldPage, "text/html"));
    navigation_ = ui::NavigationController::withRoot(ui::ViewController::make());
    navigation_->navigationBar()->setTranslucent(false);
    show(navigation_);
    navigation_->push(middle_, false);
    navigation_->push(pageScreen_, false);
    root_->layoutIfNeeded();
    webView_ = WebView::make(pageScreen_->view()->bounds());
    pageScreen_->view()->addSubview(webView_);
    webView_->load({server_.url("/")});
    engine_ = dynamic_cast<display::QtWebEngine*>(&webView_->engine());
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(runUntil([&] { return webView_->title() == "Field" && engine_->widget()->isVisible(); }));
    QWidget& canvas = window_->canvas();
    canvas.activateWindow();
    ASSERT_TRUE(runUntil([&] { return canvas.isActiveWindow(); })) << "the window never became active";
    escapes_.emplace(canvas);

    // The page takes clicks once its renderer takes input, which may follow its first picture.
    QWidget* page = engine_->widget();
    QWidget* input = page->focusProxy() ? page->focusProxy() : page;
    ASSERT_TRUE(runUntil([&] {
      if (!probe_->asking) QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(50, 30));
      ask("(document.activeElement || {}).id || ''");
      return probe_->answer == "field";
    })) << "the page's field never took the focus";
    // The last question may still be out; the next must not be taken for it.
    ASSERT_TRUE(runUntil([&] { return !probe_->asking; }));
    focused_ = canvas.focusWidget() ? canvas.focusWidget() : input;
    ASSERT_NE(focused_, &canvas) << "the page does not hold the focus";
  }
  void TearDown() override {
    escapes_.reset();
    webView_.reset();
    WebLinkScreenTest::TearDown();
  }

  // Asks the page `script` unless a question is still out; its answer lands in probe_->answer.
  void ask(const char* script) {
    if (probe_->asking) return;
    probe_->asking = true;
    webView_->evaluateJavaScript(script, [probe = probe_](services::ScriptResult result) {
      probe->asking = false;
      if (result.value && result.value->asString()) probe->answer = *result.value->asString();
    });
  }

  // The Escape presses the page heard. The page answers in order, so a key it got before the
  // question has been handled, and one it left unused has been handed back to the window, by then.
  std::string escapesThePageHeard() {
    probe_->answer.clear();
    if (!runUntil([&] {
          ask("String(window.escapes)");
          return !probe_->answer.empty();
        })) {
      return "no answer";
    }
    return probe_->answer;
  }

  // Until what the window's queue holds now has run.
  static bool drainWindowQueue(QWidget& canvas) {
    auto drained = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        &canvas, [drained] { *drained = true; }, Qt::QueuedConnection);
    return runUntil([&] { return *drained; });
  }

  // Shared with the script completions, which may outlive a failed wait.
  struct Probe {
    bool asking = false;
    std::string answer;
  };

  testsupport::HttpFixtureServer server_;
  std::shared_ptr<ui::NavigationController> navigation_;
  ui::ViewControllerPtr middle_ = ui::ViewController::make();
  ui::ViewControllerPtr pageScreen_ = ui::ViewController::make();
  std::shared_ptr<WebView> webView_;
  display::QtWebEngine* engine_ = nullptr;
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  // The Escape presses that reach the window's canvas, whose key handling is the app's rule.
  std::optional<EscapeCounter> escapes_;
  QWidget* focused_ = nullptr;
};

// Escape while the page's field holds the focus goes to the app's rule alone, once (one screen
// back, not two), and the page never hears it. It reaches the rule after the page's widget is
// through with the key, queued: the screen it closes may take the page, and its widget, with it.
TEST_F(FieldPageTest, EscapeInAPageThatHoldsTheFocusGoesToTheAppsRuleOnce) {
  QTest::keyClick(focused_, Qt::Key_Escape);
  EXPECT_EQ(escapes_->count, 0) << "Escape reached the app's rule while the page's widget still held the key";
  EXPECT_TRUE(navigation_->topViewController() == pageScreen_) << "Escape acted before the page was through with it";
  EXPECT_TRUE(runUntil([&] { return navigation_->topViewController() == middle_; })) << "Escape went nowhere";
  EXPECT_EQ(escapesThePageHeard(), "0") << "the page heard Escape";
  ASSERT_TRUE(drainWindowQueue(window_->canvas()));
  EXPECT_TRUE(navigation_->topViewController() == middle_) << "one press closed more than one screen";
  EXPECT_EQ(escapes_->count, 1) << "Escape reached the app's rule more than once";
}

// A script's alert is a window of its own over the page: Escape closes it, and the screen stays.
// Then Escape in the page goes back, once. The alert runs an event loop of its own until it
// closes, so the test acts on it from a timer that runs inside that loop.
TEST_F(FieldPageTest, EscapeInAPagesAlertClosesTheAlertAndTheScreenStays) {
  struct Alert {
    QPointer<QWidget> dialog;
    bool escaped = false;
    bool closedByEscape = false;
    bool screenStayedWhileOpen = true;
    QElapsedTimer sinceEscape;
  };
  Alert alert;
  QTimer watcher;
  watcher.setInterval(10);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!alert.escaped) {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      alert.dialog = modal;
      alert.escaped = true;
      alert.sinceEscape.start();
      QTest::keyClick(modal, Qt::Key_Escape);
      return;
    }
    if (navigation_->topViewController() != pageScreen_) alert.screenStayedWhileOpen = false;
    if (!alert.dialog || !alert.dialog->isVisible()) {
      alert.closedByEscape = true;
      watcher.stop();
    } else if (alert.sinceEscape.elapsed() > std::chrono::milliseconds(peerlimits::kScreen).count()) {
      // Escape did not close it: closed here, so that the test goes on to its verdict.
      alert.dialog->close();
      watcher.stop();
    }
  });
  watcher.start();
  // The engine shows a script's alert as a message box on the page's widget, in an event loop of
  // its own; this engine, off screen, suppresses the page's own call, so the box is opened here
  // as the engine opens it.
  QTimer::singleShot(0, engine_->widget(), [page = QPointer<QWidget>(engine_->widget())] {
    if (page) QMessageBox::information(page, QStringLiteral("Alert"), QStringLiteral("Hello"));
  });
  ASSERT_TRUE(runUntil([&] { return alert.closedByEscape || (alert.escaped && !watcher.isActive()); }))
      << "the alert never showed";
  EXPECT_TRUE(alert.closedByEscape) << "Escape left the alert open";
  EXPECT_TRUE(alert.screenStayedWhileOpen) << "Escape in the alert closed the screen under it";
  ASSERT_TRUE(drainWindowQueue(window_->canvas()));
  EXPECT_TRUE(navigation_->topViewController() == pageScreen_) << "Escape in the alert closed the screen";
  EXPECT_EQ(escapes_->count, 0) << "Escape in the alert reached the app's rule";

  QWidget* page = engine_->widget();
  QWidget* input = page->focusProxy() ? page->focusProxy() : page;
  QTest::keyClick(input, Qt::Key_Escape);
  EXPECT_TRUE(runUntil([&] { return navigation_->topViewController() == middle_; })) << "Escape went nowhere";
  EXPECT_EQ(escapesThePageHeard(), "0") << "the page heard Escape";
  ASSERT_TRUE(drainWindowQueue(window_->canvas()));
  EXPECT_TRUE(navigation_->topViewController() == middle_) << "one press closed more than one screen";
  EXPECT_EQ(escapes_->count, 1);
}

}  // namespace

namespace {

// A page of one colour that tells when it hears a press.
constexpr const char* kGreenPage = R"(<!doctype html>
<html><head><title>Green</title></head>
<body style="margin:0;background:#00c000;height:100vh">
<script>document.addEventListener('mousedown', function () {
  window.webkit.messageHandlers.pressed.postMessage(1); });</script>
</body></html>)";

QColor pageGreen() {
  return QColor(0, 0xc0, 0);
}

// A screen whose page fills its view, in a window of the app's kind, with what the app presents
// over it.
class CoveredPageTest : public WebLinkScreenTest {
 protected:
  void SetUp() override {
    WebLinkScreenTest::SetUp();
    if (IsSkipped()) return;
    server_.route("GET", "/", testsupport::FixtureResponse::text(200, kGreenPage, "text/html"));
    screen_ = std::make_shared<ui::ViewController>();
    webView_ = WebView::make(screen_->view()->bounds());
    webView_->addScriptMessageHandler("pressed", [this](const services::ScriptMessage&) { ++pagePresses_; });
    show(screen_);
    webView_->setFrame(screen_->view()->bounds());
    screen_->view()->addSubview(webView_);
    webView_->load({server_.url("/")});
    engine_ = dynamic_cast<display::QtWebEngine*>(&webView_->engine());
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(runUntil([&] { return webView_->title() == "Green" && engine_->widget()->isVisible(); }));
    // Painted: the window shows the page's colour in its middle.
    ASSERT_TRUE(runUntil([&] { return shownAt(QPoint(200, 300)) == pageGreen(); }))
        << "the page shows " << shownAt(QPoint(200, 300)).name().toStdString();
  }

  // What the window shows at a point of the canvas: the X server's pixels, as a screenshot has
  // them, not the app's own picture of its tree.
  QColor shownAt(QPoint point) {
    QWidget& canvas = window_->canvas();
    const QPixmap shot = canvas.screen()->grabWindow(canvas.winId());
    const QImage image = shot.toImage();
    const QPoint pixel = point * shot.devicePixelRatio();
    return image.rect().contains(pixel) ? image.pixelColor(pixel) : QColor();
  }

  // Where a view's middle is on the X screen.
  QPoint onScreen(const ui::View& view) {
    const graphics::Rect frame = view.convertRect(view.bounds(), nullptr);
    return window_->canvas().mapToGlobal(
        QPoint(int(frame.origin.x + frame.size.width / 2), int(frame.origin.y + frame.size.height / 2)));
  }

  static void click(QPoint at) { ASSERT_TRUE(testsupport::clickOnScreen(at.x(), at.y())) << "xdotool failed"; }

  testsupport::HttpFixtureServer server_;
  ui::ViewControllerPtr screen_;
  std::shared_ptr<WebView> webView_;
  display::QtWebEngine* engine_ = nullptr;
  int pagePresses_ = 0;
};

TEST_F(CoveredPageTest, AnActionSheetOverAPageIsSeenAndARealClickOnItsRowRunsItsActionNotThePage) {
  if (!testsupport::onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // The page is live: a click on it reaches it (once its renderer takes input, which may follow
  // its first picture).
  const auto giveUp = std::chrono::steady_clock::now() + peerlimits::kScreen;
  while (pagePresses_ == 0 && std::chrono::steady_clock::now() < giveUp) {
    click(onScreen(*webView_));
    runUntil([&] { return pagePresses_ > 0; }, std::chrono::milliseconds(3000));
  }
  ASSERT_GT(pagePresses_, 0);
  const int presses = pagePresses_;

  std::vector<std::string> chosen;
  auto sheet = ui::AlertController::make(std::nullopt, std::nullopt, ui::AlertControllerStyle::actionSheet);
  for (const char* title : {"First", "Second"}) {
    sheet->addAction(
        ui::AlertAction::make(title, ui::AlertActionStyle::defaultStyle,
                              [&](const ui::AlertActionPtr& action) { chosen.push_back(*action->title()); }));
  }
  sheet->addAction(ui::AlertAction::make("Cancel", ui::AlertActionStyle::cancel));
  screen_->present(sheet, false);
  window_->updateIfNeeded();
  const ui::ButtonPtr second = sheet->buttonFor(sheet->actions()[1]);
  ASSERT_TRUE(second);

  // The row is drawn over the page: the pixels under its middle are the sheet's, not the page's.
  const graphics::Rect row = second->convertRect(second->bounds(), nullptr);
  const QPoint middle(int(row.origin.x + row.size.width / 2), int(row.origin.y + row.size.height / 2));
  const QPoint edge(int(row.origin.x + 8), int(row.origin.y + row.size.height / 2));
  ASSERT_TRUE(runUntil([&] {
    const QColor at = shownAt(edge);
    return at.red() > 150 && at.blue() > 150;
  })) << "the row shows "
      << shownAt(edge).name().toStdString();

  // What covering costs a frame: the second surface's paint and the walk that finds its region.
  display::PageOverlay* overlay = engine_->overlay();
  ASSERT_TRUE(overlay && overlay->isVisible());
  EXPECT_TRUE(overlay->covered().contains(middle));
  QImage scratch(overlay->size(), QImage::Format_ARGB32_Premultiplied);
  QElapsedTimer timer;
  constexpr int kRounds = 200;
  timer.start();
  for (int round = 0; round < kRounds; ++round) {
    overlay->cover(webView_, overlay->geometry());
    overlay->render(&scratch);
  }
  std::printf("covered page: %.3f ms a frame for the overlay (walk and paint)\n",
              double(timer.nsecsElapsed()) / 1e6 / kRounds);

  click(onScreen(*second));
  ASSERT_TRUE(runUntil([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"Second"});
  EXPECT_EQ(pagePresses_, presses) << "the page heard the click on the sheet";
  // The sheet went: the page shows and takes clicks again.
  ASSERT_TRUE(runUntil([&] { return !overlay->isVisible() && shownAt(middle) == pageGreen(); }));
  click(onScreen(*webView_));
  EXPECT_TRUE(runUntil([&] { return pagePresses_ == presses + 1; }));
}

TEST_F(CoveredPageTest, AHudAndAToastOverAPageAreSeenAboveIt) {
  auto hud = ui::ProgressHUD::showHUDAddedTo(screen_->view(), false);
  hud->setMode(ui::ProgressHUD::Mode::text);
  hud->setLabelText("Loading");
  screen_->view()->layoutIfNeeded();
  window_->updateIfNeeded();
  ASSERT_GT(hud->bezelRect().size.width, 12);
  const graphics::Rect bezel = hud->convertRect(hud->bezelRect(), nullptr);
  // Inside the bezel, off its text: the grey bezel over the page.
  const QPoint inBezel(int(bezel.origin.x + 6), int(bezel.origin.y + 6));
  ASSERT_TRUE(runUntil([&] {
    const QColor at = shownAt(inBezel);
    return at.red() > 80 && at.blue() > 80;
  })) << "the HUD's bezel shows "
      << shownAt(inBezel).name().toStdString();
  hud->hide(false);

  auto toast = ui::Toast::show(screen_->view(), "Saved", std::nullopt, ui::Toast::Position::center, 5.0);
  window_->updateIfNeeded();
  const graphics::Rect box = toast->convertRect(toast->bounds(), nullptr);
  const QPoint inBox(int(box.origin.x + 4), int(box.origin.y + box.size.height / 2));
  // The dark box over the page once it has faded in.
  ASSERT_TRUE(runUntil([&] { return shownAt(inBox).green() < 100; }))
      << "the toast shows " << shownAt(inBox).name().toStdString();
  // Beside it, the page.
  EXPECT_EQ(shownAt(QPoint(5, 300)), pageGreen());
}

// A panel sliding up over the page is drawn above it in every frame of its way, not only where
// it comes to rest.
TEST_F(CoveredPageTest, APanelSlidingOverAPageIsAboveItWhileItMoves) {
  auto panel = ui::View::make({{50, 650}, {300, 200}});
  panel->setBackgroundColor(graphics::Color{0.5, 0.5, 0.5, 1});
  screen_->view()->addSubview(panel);
  window_->updateIfNeeded();
  dispatch::main().async([&] { ui::View::animate(1.0, [&] { panel->setCenter({200, 400}); }); });
  ASSERT_TRUE(runUntil([&] { return panel->hasAnimations(); }));
  int framesSeen = 0;
  int framesCovered = 0;
  runUntil(
      [&] {
        if (!panel->hasAnimations()) return true;
        const graphics::Point middle = panel->presentation().center;
        // On its way: in the window, short of where it stops.
        if (middle.y < 580 && middle.y > 420) {
          ++framesSeen;
          const display::PageOverlay* overlay = engine_->overlay();
          if (overlay && overlay->isVisible() && overlay->covered().contains(QPoint(int(middle.x), int(middle.y)))) {
            ++framesCovered;
          }
        }
        return false;
      },
      std::chrono::milliseconds(5000));
  ASSERT_GE(framesSeen, 5);
  EXPECT_EQ(framesCovered, framesSeen);
  EXPECT_TRUE(engine_->overlay()->covered().contains(QPoint(200, 400))) << "where it came to rest";
}

TEST_F(WebEngineTest, AHostThatDoesNotResolveFailsWithoutAnErrorPageOfTheEngines) {
  webView_->load({"http://nowhere.invalid/"});
  ASSERT_TRUE(runUntil([&] { return !recorder_->errors.empty(); }))
      << "events: " << ::testing::PrintToString(recorder_->events);
  EXPECT_EQ(recorder_->errors[0].code, WebError::Code::cannotFindHost);
  EXPECT_FALSE(recorder_->saw("finish"));

  // Whatever the engine would put in the page has had time to come.
  std::optional<std::string> text;
  bool answered = false;
  runUntil([] { return false; }, std::chrono::milliseconds(1000));
  webView_->evaluateJavaScript("document.documentElement ? document.documentElement.innerText : ''",
                               [&](services::ScriptResult result) {
                                 answered = true;
                                 if (result.value && result.value->asString()) text = *result.value->asString();
                               });
  ASSERT_TRUE(runUntil([&] { return answered; }));
  const std::string shown = text.value_or("");
  EXPECT_EQ(shown.find("ERR_NAME_NOT_RESOLVED"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("reached"), std::string::npos) << shown;
}

// The page's own background, read from the engine's page object (a child of the page's widget).
std::optional<QColor> pageBackground(QWidget* page) {
  if (!page) return std::nullopt;
  for (QObject* child : page->children()) {
    if (child->inherits("QWebEnginePage")) return child->property("backgroundColor").value<QColor>();
  }
  return std::nullopt;
}

// Where the page draws nothing (before its first document, or a load that failed) it shows its
// web view's background, as the view would: a black player stays black offline, not white.
TEST_F(WebEngineTest, ThePageShowsItsViewsBackgroundWhereItDrawsNothing) {
  EXPECT_EQ(pageBackground(engine_->widget()), QColor(Qt::white)) << "a view without a background";
  webView_->setBackgroundColor(graphics::Color{0, 0, 0, 1});
  webView_->load({"http://nowhere.invalid/"});
  ASSERT_TRUE(runUntil([&] { return !recorder_->errors.empty(); }));
  EXPECT_TRUE(runUntil([&] { return pageBackground(engine_->widget()) == QColor(Qt::black); }))
      << "the page's background stayed " << pageBackground(engine_->widget()).value_or(QColor()).name().toStdString();
  // A see-through background cannot show through a native page: it stays opaque.
  webView_->setBackgroundColor(graphics::Color{0, 0, 1, 0.5});
  window_->updateIfNeeded();
  EXPECT_TRUE(runUntil([&] { return pageBackground(engine_->widget()) == QColor(Qt::white); }));
}

}  // namespace

namespace {

// Which of the OpenGL driver's libraries are mapped into this process.
std::vector<std::string> openGlMapped() {
  std::vector<std::string> found;
  for (const char* name : testsupport::kOpenGlDriverLibraries) {
    if (testsupport::isLibraryMapped(name)) found.emplace_back(name);
  }
  return found;
}

// The window is made once, for raster drawing, and a page paints into it the same way: the first
// page does not destroy and make the window again (the user would see it go black and come
// back), and neither the window nor the page brings OpenGL and its drivers into the process.
TEST(FirstPageTest, TheFirstPageKeepsTheWindowItsNativeWindow) {
  if (!XEnvironment::skipReason.empty()) GTEST_SKIP() << XEnvironment::skipReason;
  ASSERT_EQ(XEnvironment::startFailure, "");
  dispatch::main().useRealClock();
  testsupport::HttpFixtureServer server;
  server.route("GET", "/", testsupport::FixtureResponse::text(200, kGreenPage, "text/html"));
  display::Window window(graphics::Size{300, 400});
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.canvas().windowHandle() && window.canvas().windowHandle()->isExposed(); }));
  const WId before = window.canvas().winId();
  EXPECT_EQ(openGlMapped(), std::vector<std::string>{}) << "mapped once the window showed";

  auto webView = WebView::make({{0, 0}, {300, 400}});
  window.rootView()->addSubview(webView);
  webView->load({server.url("/")});
  auto* engine = dynamic_cast<display::QtWebEngine*>(&webView->engine());
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(runUntil([&] { return webView->title() == "Green" && engine->widget()->isVisible(); }));
  // The page's picture is on the X server: what the user sees, not the program's own copy.
  QWidget& canvas = window.canvas();
  const auto shownInMiddle = [&] {
    const QImage shot = canvas.screen()->grabWindow(canvas.winId()).toImage();
    return shot.pixelColor(shot.rect().center());
  };
  EXPECT_TRUE(runUntil([&] { return shownInMiddle() == pageGreen(); }))
      << "the window shows " << shownInMiddle().name().toStdString();
  EXPECT_EQ(canvas.winId(), before) << "the window was made again for the page";
  EXPECT_EQ(openGlMapped(), std::vector<std::string>{}) << "mapped once the page showed";
  webView->removeFromSuperview();
  webView.reset();
  QCoreApplication::processEvents();
}

}  // namespace
