/*
 * Checks how a home manager loads homes from a JSON file in the config folder, tells its delegate
 * about them and runs the command of an action set. Loading, delegate calls and command results
 * are expected later, on the main queue. The tests therefore act first, check that nothing has
 * happened yet, then run the queue and look at the outcome. The fixture gathers the log lines
 * tagged "home", so that a case can also tell whether a bad file was mentioned.
 */
#include "platform/services/HomeManager.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Log.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// "Flat*[Evening(lightctl scene),Away]": a home, a star when primary, its scenes and commands.
std::string describe(const std::vector<services::Home>& homes) {
  std::string text;
  for (const auto& home : homes) {
    if (!text.empty()) text += " ";
    text += home.name + (home.isPrimary ? "*" : "") + "[";
    for (size_t i = 0; i < home.actionSets.size(); ++i) {
      const auto& set = home.actionSets[i];
      // The index decides the comma, so the first set gets none: Evening and Away give
      // "Evening,Away".
      text += (i ? "," : "") + set.name;
      if (!set.command.empty()) {
        text += "(";
        for (size_t j = 0; j < set.command.size(); ++j) text += (j ? " " : "") + set.command[j];
        text += ")";
      }
    }
    text += "]";
  }
  return text;
}

// Keeps the text of the homes as they were inside the latest call, which shows that the manager
// already held the new list when it reported.
class CountingDelegate : public services::HomeManagerDelegate {
 public:
  void homeManagerDidUpdateHomes(services::HomeManager& manager) override {
    EXPECT_TRUE(dispatch::main().isCurrent());
    ++updates;
    homesSeen = describe(manager.homes());
  }
  int updates = 0;
  std::string homesSeen;
};

class HomeManagerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    foundation::setLogHandler([this](foundation::LogLevel, std::string_view tag, std::string_view line) {
      // Lines with other tags are left out, so that unrelated logging cannot make a case look
      // logged. The line is a view and is copied, because the tests read it after the call.
      if (tag == "home") log_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The handler holds a pointer to this fixture, so it must go before the fixture does; a later
    // log line would write to a destroyed list.
    foundation::setLogHandler(nullptr);
    AppTest::TearDown();
  }

  static void writeHomes(const std::string& content) {
    testsupport::writeFile(foundation::AppFolders::config() / services::HomeManager::kHomesFileName, content);
  }

  std::vector<std::string> log_;
};

TEST_F(HomeManagerTest, ReadsTheHomesFileAfterItIsMade) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::string homes;
    // Whether at least one line is expected; the wording and the number of lines are left open.
    bool logged;
  };
  // The last case mixes errors at each level. The entry without a name and the bare string are
  // dropped, but Loft stays, without a star because "yes" is not a boolean. Of its sets only Ok is
  // left: a command that is a string, an empty list or a list with a number in it drops its set,
  // and so does a missing name.
  const std::vector<Case> cases = {
      {"two homes",
       R"({"homes": [{"name": "Cabin", "actionSets": [{"name": "Warm"}]},
                     {"name": "Flat", "primary": true, "actionSets": [
                        {"name": "Evening", "command": ["lightctl", "scene", "evening"]}, {"name": "Away"}]}]})",
       "Cabin[Warm] Flat*[Evening(lightctl scene evening),Away]", false},
      {"no file", std::nullopt, "", true},
      {"not JSON", "{\"homes\": [", "", true},
      {"homes not a list", R"({"homes": {"name": "Flat"}})", "", true},
      {"a list at the top", R"([{"name": "Flat"}])", "", true},
      {"bad entries skipped",
       R"({"homes": [{"primary": true}, "Flat",
                     {"name": "Loft", "primary": "yes", "actionSets": [
                        {"name": "Shell", "command": "lightctl scene"}, {"name": "Empty", "command": []},
                        {"name": "Mixed", "command": ["lightctl", 3]}, {"command": ["x"]}, {"name": "Ok"}]}]})",
       "Loft[Ok]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the case before would otherwise feed the "no file" case. Removing a path that
    // does not exist is not an error.
    std::filesystem::remove(foundation::AppFolders::config() / services::HomeManager::kHomesFileName);
    if (c.file) writeHomes(*c.file);
    log_.clear();

    auto manager = services::HomeManager::make();
    EXPECT_TRUE(manager->homes().empty()) << "loaded inside make";
    dispatch::main().runUntilIdle();
    EXPECT_EQ(describe(manager->homes()), c.homes);
    EXPECT_EQ(!log_.empty(), c.logged);
  }
}

TEST_F(HomeManagerTest, PrimaryHomeIsTheFirstMarkedOne) {
  auto manager = services::HomeManager::make();
  // Flat and Loft are both marked, and the order of the list decides. The new list counts at once,
  // without running the queue.
  manager->setHomes({{"Cabin", false, {"Warm"}}, {"Flat", true, {"Evening"}}, {"Loft", true, {}}});
  ASSERT_TRUE(manager->primaryHome());
  EXPECT_EQ(manager->primaryHome()->name, "Flat");
  // Cabin is the only home but is not marked, so it does not become primary by default.
  manager->setHomes({{"Cabin", false, {"Warm"}}});
  EXPECT_FALSE(manager->primaryHome());
}

TEST_F(HomeManagerTest, DelegateHearsOnceAfterTheCallThatSetIt) {
  writeHomes(R"({"homes": [{"name": "Flat", "primary": true, "actionSets": [{"name": "Evening"}]}]})");
  {
    SCOPED_TRACE("set before the load");
    auto manager = services::HomeManager::make();
    auto delegate = std::make_shared<CountingDelegate>();
    manager->setDelegate(delegate);
    EXPECT_EQ(delegate->updates, 0);
    dispatch::main().runUntilIdle();
    EXPECT_EQ(delegate->updates, 1);
    EXPECT_EQ(delegate->homesSeen, "Flat*[Evening]");
  }
  {
    SCOPED_TRACE("set after the load");
    auto manager = services::HomeManager::make();
    dispatch::main().runUntilIdle();
    auto delegate = std::make_shared<CountingDelegate>();
    // The load is already over here, so the one update has to be caused by setting the delegate,
    // and it still comes later and not inside the call.
    manager->setDelegate(delegate);
    EXPECT_EQ(delegate->updates, 0);
    dispatch::main().runUntilIdle();
    EXPECT_EQ(delegate->updates, 1);
  }
  {
    SCOPED_TRACE("homes given before the load keep and are reported");
    auto manager = services::HomeManager::make();
    auto delegate = std::make_shared<CountingDelegate>();
    manager->setDelegate(delegate);
    // The file written above still names Flat, so this shows that the load does not overwrite
    // homes given earlier. The delegate was set and the homes were given before the queue ran, yet
    // together they make one update, not two.
    manager->setHomes({{"Fake", true, {"Night"}}});
    dispatch::main().runUntilIdle();
    EXPECT_EQ(delegate->updates, 1);
    EXPECT_EQ(delegate->homesSeen, "Fake*[Night]");
  }
  {
    SCOPED_TRACE("held weakly");
    auto manager = services::HomeManager::make();
    auto delegate = std::make_shared<CountingDelegate>();
    manager->setDelegate(delegate);
    // This expires at the reset only if the manager kept no shared reference. Running the queue
    // afterwards covers a report that has nobody left to hear it.
    std::weak_ptr<CountingDelegate> weak = delegate;
    delegate.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_NO_FATAL_FAILURE(dispatch::main().runUntilIdle());
  }
}

TEST_F(HomeManagerTest, ExecutingRunsTheCommandAndReportsItsOutcome) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::optional<std::string> error;  // a part of the error text; none: success
  };
  // In the third case sh takes the word after the script as $0, so "a b;c" becomes $1. The test
  // succeeds only if that argument arrives whole, not split at the space or the semicolon. In the
  // killed case the shell sends the signal to itself, so it ends without an exit status.
  const std::vector<Case> cases = {
      {"no command", {}, std::nullopt},
      {"succeeds", {"/bin/true"}, std::nullopt},
      {"found in PATH, arguments passed", {"sh", "-c", "test \"$1\" = 'a b;c'", "sh", "a b;c"}, std::nullopt},
      {"fails", {"/bin/false"}, "failed with exit status 1"},
      {"no such program", {"/nonexistent/lightctl"}, "could not be started"},
      {"killed", {"sh", "-c", "kill -9 $$"}, "stopped by signal 9"},
      {"too slow", {"/bin/sleep", "10"}, "did not finish within"},
  };
  auto manager = services::HomeManager::make();
  // Far below the 10 seconds of the sleeping case, which must end by the time limit and not by
  // itself.
  manager->setCommandTimeout(0.3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool done = false;
    std::optional<std::string> error;
    manager->executeActionSet({"Scene", c.command}, [&](std::optional<std::string> reported) {
      EXPECT_TRUE(dispatch::main().isCurrent());
      done = true;
      error = std::move(reported);
    });
    EXPECT_FALSE(done) << "completed inside the call";
    // The commands are real processes, so running the queue until it is idle could return before
    // they end; this waits for the completion up to a limit.
    ASSERT_TRUE(dispatch::main().runUntil([&] { return done; }, peerlimits::seconds(peerlimits::kAnswer)));
    if (c.error) {
      ASSERT_TRUE(error);
      EXPECT_THAT(*error, HasSubstr(*c.error));
    } else {
      EXPECT_EQ(error, std::nullopt);
    }
  }
}

}  // namespace
