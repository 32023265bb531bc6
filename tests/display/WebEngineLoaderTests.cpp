/*
 * Covers what happens around the web engine module: where the loader looks for it, how it reports
 * that it found none, and how a WebView behaves on the engine that stands in for a missing one.
 * The loader tests feed it lists of paths and compare its error text with the lines that were
 * logged. The view tests run on the main queue's virtual clock: a call only queues its outcome,
 * runUntilIdle() delivers it, and a Recorder set as the navigation delegate keeps the events in
 * order.
 */
#include "platform/display/WebEngineLoader.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/services/InMemoryWebCookieStore.h"
#include "platform/services/MissingWebEngine.h"
#include "platform/services/WebView.h"
#include "tests/support/LoggedErrors.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using services::WebError;
using services::WebNavigationAction;
using services::WebNavigationPolicy;
using services::WebView;

using testsupport::LoggedErrors;

TEST(WebEngineLoaderTest, LooksBesideTheProgramThenInTheBuildAndOnlyAtAbsolutePaths) {
  const auto candidates = display::WebEngineLoader::defaultCandidates();
  ASSERT_FALSE(candidates.empty());
  // On Linux /proc/self/exe is a link to the running program, so this compares with the program's
  // real folder, whatever the current folder is.
  EXPECT_EQ(candidates.front().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
  for (const auto& candidate : candidates) {
    EXPECT_TRUE(candidate.is_absolute()) << candidate;
    EXPECT_EQ(candidate.filename(), "libbma-webengine.so") << candidate;
  }
  // The last candidate is the one from the build. The next test also relies on it being a real
  // file, to show that a good module is refused under a relative path.
  EXPECT_TRUE(fs::is_regular_file(candidates.back())) << "the build makes the module with the display library";
}

// Every way of not finding a module ends in null and one error line naming why, however often
// the program asks; none is loaded from a path relative to the current folder.
TEST(WebEngineLoaderTest, AModuleThatCannotBeLoadedIsReportedOnceWithItsReason) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folder.
  const fs::path folder = fs::temp_directory_path() / ("bma-loader-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path text = folder / "libbma-webengine.so";
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // loader opens the file.
  std::ofstream(text) << "not a library\n";
  // A real library without the module's entry function.
  Dl_info qtCore{};
  // dladdr finds the library that holds a given address and returns 0 when there is none. That
  // gives the path of a loadable library on whatever machine runs the test.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&qVersion), &qtCore), 0);
  // The real module, named relative to the current folder.
  const fs::path relative = fs::relative(display::WebEngineLoader::defaultCandidates().back());

  struct Case {
    const char* name;
    std::vector<fs::path> candidates;
    std::vector<std::string> reasons;
  };
  // The reasons are searched for as parts of the error. For the text file just its path and the
  // colon are required, not the wording that follows. The last case wants the reasons of both
  // candidates, not merely those of the last one tried.
  const Case cases[] = {
      {"none", {}, {"nowhere to look"}},
      {"missing", {folder / "missing.so"}, {"missing.so: no such file"}},
      {"relative", {relative}, {"not an absolute path"}},
      {"not a library", {text}, {text.string() + ": "}},
      {"no entry", {qtCore.dli_fname}, {"not a web engine module"}},
      {"every reason", {folder / "missing.so", text}, {"missing.so: no such file", text.string() + ": "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up before the loader, so that lines logged from its construction onwards are caught.
    LoggedErrors errors;
    display::WebEngineLoader loader(c.candidates);
    EXPECT_EQ(loader.module(), nullptr);
    // The second request must again give null, but without a second line in the log, which the
    // count below checks.
    EXPECT_EQ(loader.module(), nullptr);
    for (const auto& reason : c.reasons) EXPECT_NE(loader.error().find(reason), std::string::npos) << loader.error();
    const auto lines = errors.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(loader.error()), std::string::npos) << lines[0];
  }
  fs::remove_all(folder);
}

// Writes each delegate call as a short string into one list, so a test can compare the kind and
// the order of the events at once. Setting `refuse` turns later policy questions into refusals.
class Recorder : public services::WebViewNavigationDelegate {
 public:
  WebNavigationPolicy decidePolicy(WebView&, const WebNavigationAction& action) override {
    // Noted before the answer is given, so a refused load still leaves its policy entry.
    events.push_back("policy " + action.url);
    return refuse ? WebNavigationPolicy::cancel : WebNavigationPolicy::allow;
  }
  void didStartNavigation(WebView& view) override { events.push_back("start " + view.url()); }
  void didFinishNavigation(WebView&) override { events.push_back("finish"); }
  void didFailNavigation(WebView&, const WebError& error) override {
    events.push_back("fail");
    errors.push_back(error);
  }

  bool refuse = false;
  std::vector<std::string> events;
  std::vector<WebError> errors;
};

class MissingWebEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On the virtual clock no time passes by itself; a time-out can run out only when a test
    // advances the clock.
    dispatch::main().useVirtualClock();
    view_ = std::make_shared<WebView>(std::make_shared<services::MissingWebEngine>(cookies_),
                                      graphics::Rect{{0, 0}, {320, 480}});
    view_->setNavigationDelegate(recorder_);
  }

  std::shared_ptr<services::InMemoryWebCookieStore> cookies_ = std::make_shared<services::InMemoryWebCookieStore>();
  std::shared_ptr<WebView> view_;
  // The fixture holds its own reference, so the recorder can still be read after a test has
  // dropped the view.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

// Without the engine a page fails as one that cannot be reached: the screens show what they show
// for that, within the load's time-out.
TEST_F(MissingWebEngineTest, EveryLoadFailsLaterAsAPageThatCannotLoad) {
  view_->load({"https://pages.test/a", 5});
  EXPECT_TRUE(recorder_->events.empty()) << "nothing is reported inside load()";
  dispatch::main().runUntilIdle();
  EXPECT_EQ(recorder_->events,
            (std::vector<std::string>{"policy https://pages.test/a", "start https://pages.test/a", "fail"}));
  ASSERT_EQ(recorder_->errors.size(), 1u);
  EXPECT_EQ(recorder_->errors[0].code, WebError::Code::unknown);
  EXPECT_FALSE(view_->isLoading());

  recorder_->events.clear();
  // A reload after a failure goes through the whole sequence again, including the question to the
  // delegate.
  view_->reload();
  dispatch::main().runUntilIdle();
  EXPECT_EQ(recorder_->events,
            (std::vector<std::string>{"policy https://pages.test/a", "start https://pages.test/a", "fail"}));

  recorder_->events.clear();
  recorder_->refuse = true;
  view_->load({"https://pages.test/b", 5});
  dispatch::main().runUntilIdle();
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"policy https://pages.test/b"}))
      << "a refused load never starts";

  // The time-out passes without another report.
  recorder_->events.clear();
  // Ten seconds is more than the 5 given to the loads above, so a time-out still pending from one
  // of them would show up here.
  dispatch::main().advance(10);
  EXPECT_TRUE(recorder_->events.empty());
}

TEST_F(MissingWebEngineTest, ScriptsFailAndCookiesAreKeptForTheRun) {
  std::vector<services::ScriptResult> results;
  view_->evaluateJavaScript("1 + 1", [&](services::ScriptResult result) { results.push_back(result); });
  // As with a load, the callback must not run inside the call itself.
  EXPECT_TRUE(results.empty());
  dispatch::main().runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  // The result carries an error and no value, so a caller can tell this from a script that
  // returned something.
  EXPECT_FALSE(results[0].value);
  EXPECT_TRUE(results[0].error);

  ASSERT_EQ(view_->cookieStore(), cookies_);
  view_->cookieStore()->setCookie({"session", "abc", "pages.test", "/", {}, false, false});
  std::vector<services::HttpCookie> cookies;
  view_->cookieStore()->getAllCookies([&](std::vector<services::HttpCookie> all) { cookies = std::move(all); });
  // The callback writes to a local by reference, so the queue has to run while that local still
  // exists.
  dispatch::main().runUntilIdle();
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].value, "abc");
}

// A view that goes away between the load and its failure hears nothing and breaks nothing.
TEST_F(MissingWebEngineTest, AViewGoneBeforeTheFailureHearsNothing) {
  view_->load({"https://pages.test/a", 5});
  // Drops the fixture's reference after the load is queued and before the queue runs, so the
  // pending work meets a view that is gone. Even the policy question is not asked.
  view_.reset();
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(recorder_->events.empty());
}

}  // namespace
