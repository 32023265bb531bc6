/*
 * Checks a web view against a fake engine whose pages, scripts and cookies are set up by the
 * tests. A load or a clicked link is first put to the navigation delegate; only if it is allowed
 * does the page start and then finish or fail. Results arrive through the main queue, so the tests
 * run it, or move its virtual clock to reach a time-out, before they compare what was reported.
 * The last test goes without the fixture and checks which engine a new view gets.
 */
#include "platform/services/WebView.h"

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/services/MissingWebEngine.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "tests/support/FakeWebEngine.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using services::FakeWebEngine;
using services::ScriptMessage;
using services::ScriptResult;
using services::WebError;
using services::WebNavigationAction;
using services::WebNavigationPolicy;
using services::WebNavigationType;
using services::WebRequest;
using services::WebView;

const std::string kHome = "http://pages.test/home";
const std::string kHelp = "http://pages.test/help";
const std::string kAway = "http://elsewhere.test/";

// Writes down what the view reports, in one list, so that tests check the order too.
class Recorder : public services::WebViewNavigationDelegate {
 public:
  WebNavigationPolicy decidePolicy(WebView&, const WebNavigationAction& action) override {
    // Recorded before the decision, so a refused navigation still leaves this one entry.
    events.push_back("policy " + action.url);
    return refuse(action) ? WebNavigationPolicy::cancel : WebNavigationPolicy::allow;
  }
  // The address is read from the view and not passed in. The expected order, "start" before "url",
  // thus also shows that url() has already changed before the observers hear of it.
  void didStartNavigation(WebView& view) override { events.push_back("start " + view.url()); }
  void didFinishNavigation(WebView& view) override { events.push_back("finish " + view.title()); }
  void didFailNavigation(WebView&, const WebError& error) override {
    // The code goes into a list of its own, so that the order of events can be compared apart from
    // the kind of failure.
    errors.push_back(error.code);
    events.push_back("fail");
  }

  // Tests replace this to cancel some navigations; by default it allows them. It must not be left
  // empty, because decidePolicy calls it without a check.
  std::function<bool(const WebNavigationAction&)> refuse = [](const WebNavigationAction&) { return false; };
  std::vector<std::string> events;
  std::vector<WebError::Code> errors;
};

// The members are public because the functions in the case table reach them through a WebViewTest
// reference, which protected access would not allow from a derived test.
class WebViewTest : public ::testing::Test {
 public:
  // Builds a new recorder, engine and view each time, so a test may call it again to start afresh.
  void SetUp() override {
    dispatch::main().useVirtualClock();
    recorder_ = std::make_shared<Recorder>();
    engine_ = std::make_shared<FakeWebEngine>();
    // An answer holds the title, an error if the page fails, and a flag for a page that does not
    // respond.
    engine_->answer(kHome, {"Home", {}, false});
    engine_->answer(kHelp, {"Help", {}, false});
    view_ = std::make_shared<WebView>(engine_, graphics::Rect{{0, 0}, {320, 480}});
    view_->setNavigationDelegate(recorder_);
    // The observers look up recorder_ when they are called, so their entries land in the same list
    // as those of the delegate.
    view_->addUrlObserver([this](const std::string& url) { recorder_->events.push_back("url " + url); });
    view_->addTitleObserver([this](const std::string& title) { recorder_->events.push_back("title " + title); });
  }
  void TearDown() override { dispatch::main().useVirtualClock(); }

  std::vector<std::string>& events() { return recorder_->events; }

  std::shared_ptr<FakeWebEngine> engine_;
  std::shared_ptr<WebView> view_;
  std::shared_ptr<Recorder> recorder_;
};

TEST_F(WebViewTest, ALoadAsksTheDelegateThenStartsAndFinishesWithUrlAndTitle) {
  view_->load({kHome, 5});
  EXPECT_TRUE(events().empty()) << "nothing is reported inside load()";
  dispatch::main().runUntilIdle();
  EXPECT_EQ(events(), (std::vector<std::string>{"policy " + kHome, "start " + kHome, "url " + kHome, "title Home",
                                                "finish Home"}));
  ASSERT_EQ(engine_->policyQuestions().size(), 1u);
  EXPECT_EQ(engine_->policyQuestions()[0].navigationType, WebNavigationType::other);
  EXPECT_TRUE(engine_->policyQuestions()[0].isMainFrame);
  EXPECT_FALSE(view_->isLoading());
  // Goes past the 5 seconds given to load(); a time-out still running would add a "fail" entry.
  dispatch::main().advance(10);
  EXPECT_EQ(events().size(), 5u) << "a finished load does not time out";
}

TEST_F(WebViewTest, LinksAreAskedForAndFollowedWithHistory) {
  recorder_->refuse = [](const WebNavigationAction& action) { return action.url == kAway; };
  view_->load({kHome});
  dispatch::main().runUntilIdle();
  // Drops the entries of the first load, so that the next comparison sees only what the click
  // caused.
  events().clear();

  engine_->clickLink(kAway);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(events(), std::vector<std::string>{"policy " + kAway}) << "a refused link goes nowhere";
  EXPECT_EQ(view_->url(), kHome);

  engine_->clickLink(kHelp);
  dispatch::main().runUntilIdle();
  // The engine keeps the questions of the whole test, so the newest one is read from the end.
  EXPECT_EQ(engine_->policyQuestions().back().navigationType, WebNavigationType::linkActivated);
  EXPECT_EQ(view_->url(), kHelp);
  EXPECT_TRUE(view_->canGoBack());
  EXPECT_FALSE(view_->canGoForward());

  view_->goBack();
  dispatch::main().runUntilIdle();
  // Going back asks the delegate again, with its own navigation type. The view is then at the
  // first of two pages, so the answers of canGoBack and canGoForward swap.
  EXPECT_EQ(engine_->policyQuestions().back().navigationType, WebNavigationType::backForward);
  EXPECT_EQ(view_->url(), kHome);
  EXPECT_EQ(view_->title(), "Home");
  EXPECT_FALSE(view_->canGoBack());
  EXPECT_TRUE(view_->canGoForward());
}

// What a load ends with, by what the page answers and what happens meanwhile.
TEST_F(WebViewTest, LoadOutcomes) {
  struct Case {
    const char* name;
    FakeWebEngine::Answer answer;
    // Runs after load() but before the queue, and so before the delegate is asked.
    std::function<void(WebViewTest&)> beforeStart;
    // Runs after the queue was idle once, when a page that does not answer is still loading.
    std::function<void(WebViewTest&)> whileLoading;
    std::vector<WebError::Code> errors;
    bool started;
  };
  // Changes the rule after load() was called. That is early enough, because the delegate is asked
  // only when the queue runs.
  const auto refuseAll = [](WebViewTest& t) { t.recorder_->refuse = [](const WebNavigationAction&) { return true; }; };
  // In the last case the link takes the place of the waiting page, which ends as cancelled. kHelp
  // then loads normally, and moving the clock must not add timedOut to the errors.
  const std::vector<Case> cases = {
      {"refused connection",
       {"", WebError{WebError::Code::cannotConnectToHost, -102, "refused"}, false},
       {},
       {},
       {WebError::Code::cannotConnectToHost},
       true},
      {"no answer before the time-out", {"", {}, true}, {}, {}, {WebError::Code::timedOut}, true},
      {"stopped by the user",
       {"", {}, true},
       {},
       [](WebViewTest& t) { t.view_->stopLoading(); },
       {WebError::Code::cancelled},
       true},
      {"refused by the delegate: no start, no time-out", {"", {}, true}, refuseAll, {}, {}, false},
      {"a link followed while loading replaces it and ends the time-out",
       {"", {}, true},
       {},
       [](WebViewTest& t) { t.engine_->clickLink(kHelp); },
       {WebError::Code::cancelled},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework calls this once per test and not per case, so each case asks for its own
    // view, engine and recorder.
    SetUp();
    const std::string page = "http://pages.test/case";
    engine_->answer(page, c.answer);
    view_->load({page, 3});
    if (c.beforeStart) c.beforeStart(*this);
    dispatch::main().runUntilIdle();
    if (c.whileLoading) c.whileLoading(*this);
    dispatch::main().runUntilIdle();
    // Goes past the 3 seconds given to load(). The page without an answer times out here; in the
    // other cases this shows that no time-out is still running.
    dispatch::main().advance(10);
    EXPECT_EQ(recorder_->errors, c.errors);
    // Counts starts of this page only, so the start of a page reached by a link does not matter.
    EXPECT_EQ(std::count(events().begin(), events().end(), "start " + page), c.started ? 1 : 0);
    EXPECT_FALSE(view_->isLoading());
  }
}

TEST_F(WebViewTest, ScriptsCompleteLaterWithTheirResult) {
  // Knows one script and answers others with an error, so a result carries either a value or an
  // error.
  engine_->setScriptHandler([](const std::string& script) {
    if (script == "document.title") return ScriptResult{foundation::PropertyValue("Home"), {}};
    return ScriptResult{{}, "ReferenceError: nope is not defined"};
  });
  std::vector<ScriptResult> results;
  view_->evaluateJavaScript("document.title", [&](ScriptResult result) { results.push_back(result); });
  view_->evaluateJavaScript("nope()", [&](ScriptResult result) { results.push_back(result); });
  EXPECT_TRUE(results.empty());
  dispatch::main().runUntilIdle();
  // The results are expected in the order of the two calls, which the indexes below rely on.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].value, foundation::PropertyValue("Home"));
  EXPECT_FALSE(results[0].error);
  EXPECT_FALSE(results[1].value);
  EXPECT_EQ(results[1].error, "ReferenceError: nope is not defined");
}

TEST_F(WebViewTest, ScriptMessagesReachTheHandlerOfTheirName) {
  std::vector<std::string> heard;
  view_->addScriptMessageHandler("close", [&](const ScriptMessage& message) {
    // A message may come without a body, which is read as an empty text here; a body that is not
    // text would show as "?".
    heard.push_back("close " + message.body.value_or(foundation::PropertyValue("")).asString().value_or("?"));
  });
  view_->addScriptMessageHandler("track", [&](const ScriptMessage&) { heard.push_back("track"); });
  EXPECT_EQ(engine_->handlerNames(), (std::vector<std::string>{"close", "track"}));
  // The name must go from the engine too, not only stop being heard.
  view_->removeScriptMessageHandler("track");
  EXPECT_EQ(engine_->handlerNames(), std::vector<std::string>{"close"});

  engine_->postScriptMessage("close", foundation::PropertyValue("now"));
  engine_->postScriptMessage("track", std::nullopt);
  engine_->postScriptMessage("unknown", std::nullopt);
  dispatch::main().runUntilIdle();
  // The messages for the removed name and for the unknown one are dropped without disturbing the
  // first.
  EXPECT_EQ(heard, std::vector<std::string>{"close now"});
}

TEST_F(WebViewTest, CookiesAreSetReplacedAndDeletedByNameDomainAndPath) {
  auto store = view_->cookieStore();
  services::HttpCookie session{"sid", "1", "pages.test", "/", {}, false, false};
  services::HttpCookie other{"sid", "2", "pages.test", "/help", {}, false, false};
  int done = 0;
  // The completion is optional: only this call passes one, so done ends at 1 although three
  // cookies are set.
  store->setCookie(session, [&] { ++done; });
  store->setCookie(other);
  // Name, domain and path are the same as before, so the next call replaces the cookie. The other
  // one differs in its path and stays separate.
  session.value = "3";
  store->setCookie(session);
  std::vector<services::HttpCookie> read;
  store->getAllCookies([&](std::vector<services::HttpCookie> cookies) { read = std::move(cookies); });
  EXPECT_EQ(done, 0);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(done, 1);
  // The order counts in this comparison: the cookie that was set again comes after the one left
  // alone.
  EXPECT_EQ(read, (std::vector<services::HttpCookie>{other, session}));

  // Only name, domain and path choose the cookie to delete; the value here differs from the stored
  // "2" and plays no part.
  store->deleteCookie({"sid", "", "pages.test", "/help", {}, false, false});
  store->getAllCookies([&](std::vector<services::HttpCookie> cookies) { read = std::move(cookies); });
  dispatch::main().runUntilIdle();
  EXPECT_EQ(read, std::vector<services::HttpCookie>{session});
}

TEST_F(WebViewTest, TapsOnThePageReachTheRecognizersAroundIt) {
  auto screen = ui::View::make({{0, 0}, {320, 480}});
  screen->addSubview(view_);
  int taps = 0;
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(this, [&](ui::GestureRecognizer&) { ++taps; });
  screen->addGestureRecognizer(tap);
  ui::EventDispatcher dispatcher(screen);
  // The web view is the one hit, while the recognizer sits on the view around it. The tap must
  // therefore count for the parent as well.
  EXPECT_EQ(screen->hitTest({100, 100}), view_);
  dispatcher.tap({100, 100});
  dispatch::main().runUntilIdle();
  EXPECT_EQ(taps, 1);
}

TEST_F(WebViewTest, NothingIsReportedAfterTheViewIsGone) {
  view_->load({kHome, 1});
  // The load is still queued when the view goes. Moving the clock by 5 then covers both its start
  // and its time-out of 1 second.
  view_.reset();
  dispatch::main().advance(5);
  EXPECT_TRUE(events().empty());
}

// Views are made with the engine a display layer installed; with none installed (a program
// without a window) their pages fail as unreachable ones and the screens show what they show then.
TEST(WebViewMake, UsesTheInstalledEngineElseOneWhosePagesFail) {
  dispatch::main().useVirtualClock();
  auto installed = std::make_shared<FakeWebEngine>();
  WebView::setEngineFactory([installed] { return installed; });
  // Compares addresses, because the view must use the installed engine itself and not another of
  // the same type.
  EXPECT_EQ(&WebView::make()->engine(), installed.get());

  // The factory is shared by all views, so clearing it also keeps this fake from reaching views
  // made later.
  WebView::setEngineFactory({});
  auto view = WebView::make();
  EXPECT_NE(dynamic_cast<services::MissingWebEngine*>(&view->engine()), nullptr);
  auto recorder = std::make_shared<Recorder>();
  view->setNavigationDelegate(recorder);
  view->load({kHome, 5});
  dispatch::main().runUntilIdle();
  // The delegate is asked and told of a start as for any page, and only then of the failure. There
  // are no "url" entries because this view has no observers.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy " + kHome, "start " + kHome, "fail"}));
  EXPECT_EQ(recorder->errors, (std::vector<WebError::Code>{WebError::Code::unknown}));
}

}  // namespace
