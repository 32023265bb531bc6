/*
 * Drives the shared URL opener against small shell scripts that stand in for the desktop's
 * xdg-mime and xdg-open, and judges it both by its answers and by what the scripts logged. The
 * fixture puts a temporary folder at the front of PATH, a test writes the scripts it needs there,
 * and log() reads back how they were called. Opens go through openAndWait, which turns the return
 * value and the completion on the main queue into one pair. The opener outlives a single test, so
 * recording is ended in TearDown.
 */
#include "platform/foundation/UrlOpener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "tests/foundation/EnvironmentGuard.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using foundation::UrlOpener;

// Puts a folder of fake desktop tools first on PATH, so that no test reaches a real browser.
class UrlOpenerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The original PATH stays behind the temporary folder because the scripts still need system
    // programs such as sleep.
    foundationtest::EnvironmentGuard::set("PATH", (tools_.path().string() + ":" + originalPath_).c_str());
  }
  void TearDown() override {
    // Recording left on would make the shared opener answer later tests from its recorder instead
    // of running their scripts.
    UrlOpener::shared().stopRecordingForTesting();
    AppTest::TearDown();
  }

  // The body follows a shell line, and the file needs the execute permission to be run as a
  // program. Writing a name again replaces that tool.
  void writeTool(const std::string& name, const std::string& body) {
    const auto file = tools_ / name;
    testsupport::writeFile(file, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }

  // The fake xdg-mime logs its arguments and names handlers for a few schemes only.
  void writeFakeXdgMime() {
    // The scheme type is the third word of "query default x-scheme-handler/https", hence $3. An
    // unlisted scheme prints nothing and exits with 0, so silence has to count as no handler. The
    // "broken" scheme prints a handler but exits with 3, so output alone must not count as yes.
    // For "slow", exec lets sleep take over the shell's process, so no separate child is left
    // holding the output.
    writeTool("xdg-mime", "echo \"$*\" >> '" + (tools_ / "xdg-mime.log").string() +
                              "'\n"
                              "case \"$3\" in\n"
                              "  x-scheme-handler/https|x-scheme-handler/kelotipsly) echo handler.desktop ;;\n"
                              "  x-scheme-handler/broken) echo handler.desktop; exit 3 ;;\n"
                              "  x-scheme-handler/slow) exec sleep 30 ;;\n"
                              "esac\n");
  }

  // The fake xdg-open logs its argument count and first argument, and ends with `status`.
  void writeFakeXdgOpen(int status) {
    // The argument count shows whether a URL was split on its way: one intact argument logs "1|"
    // and the URL. Logging comes before the exit, so a refused open leaves a line too.
    writeTool("xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + (tools_ / "xdg-open.log").string() + "'\nexit " +
                              std::to_string(status) + "\n");
  }

  // A tool that never ran has no log file, and that reads as an empty string.
  std::string log(const std::string& tool) {
    const auto file = tools_ / (tool + ".log");
    return std::filesystem::exists(file) ? testsupport::readFile(file) : std::string();
  }

  // Opens and waits (bounded) for the completion, which must come on the main queue.
  std::pair<bool, std::optional<bool>> openAndWait(const std::string& url, const std::vector<std::string>& allowed) {
    std::optional<bool> opened;
    const bool started = UrlOpener::shared().open(url, allowed, [&](bool ok) {
      EXPECT_TRUE(dispatch::main().isCurrent());
      opened = ok;
    });
    // The completion arrives through the main queue, so this thread has to run that queue while it
    // waits. If the time runs out, opened stays empty, which differs from a reported failure
    // (false).
    dispatch::main().runUntil([&] { return opened.has_value(); }, peerlimits::seconds(peerlimits::kAnswer));
    return {started, opened};
  }

  // getenv gives null for an unset variable, and a std::string must not be built from null.
  static std::string currentPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }

  testsupport::TempDir tools_;
  std::string originalPath_ = currentPath();  // read before the guard unsets it
  foundationtest::EnvironmentGuard pathGuard_{"PATH"};
};

TEST(UrlOpenerSchemeTest, OnlyPlainSchemesAreAskedAbout) {
  struct Case {
    const char* url;
    std::optional<std::string> scheme;
  };
  const Case cases[] = {
      {"https://example.com/", "https"},
      {"HTTPS://example.com/", "https"},
      {"mailto:someone@example.com", "mailto"},
      {"kelotipsly://faq?app=beamora&lang=de", "kelotipsly"},
      {"x-my.app+v2://open", "x-my.app+v2"},
      {"no scheme at all", std::nullopt},
      {"/relative/path", std::nullopt},
      {"a_b://x", std::nullopt},
      {"1app://x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlOpener::schemeOf(c.url), c.scheme);
  }
}

TEST_F(UrlOpenerTest, CanOpenAsksXdgMimeForTheSchemeHandler) {
  writeFakeXdgMime();
  struct Case {
    const char* url;
    bool expected;
    const char* askedFor;  // the query's argument, or null when nothing may run
  };
  const Case cases[] = {
      {"https://example.com/page", true, "x-scheme-handler/https"},
      {"HTTPS://EXAMPLE.COM/", true, "x-scheme-handler/https"},
      {"kelotipsly://faq?app=beamora&lang=en", true, "x-scheme-handler/kelotipsly"},
      {"mailto:someone@example.com", false, "x-scheme-handler/mailto"},
      {"taobao://item.example.com/1", false, "x-scheme-handler/taobao"},
      {"broken://x", false, "x-scheme-handler/broken"},
      {"a_b://x", false, nullptr},
      {"not a url", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The script appends, so a line left by the previous case would spoil the exact comparison
    // below.
    std::filesystem::remove(tools_ / "xdg-mime.log");
    EXPECT_EQ(UrlOpener::shared().canOpen(c.url), c.expected);
    // Comparing the whole log proves that one query ran, with the scheme in lower case, or that
    // none ran for text without a valid scheme.
    EXPECT_EQ(log("xdg-mime"), c.askedFor ? std::string("query default ") + c.askedFor + "\n" : std::string());
  }
}

TEST_F(UrlOpenerTest, CanOpenGivesUpOnAHandlerQueryThatHangs) {
  writeFakeXdgMime();
  UrlOpener::shared().setQueryTimeout(0.3);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(UrlOpener::shared().canOpen("slow://x"));
  // The query gives up after 0.3 s; the hanging handler would hold it for 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
  // A missing xdg-mime is a plain no.
  foundationtest::EnvironmentGuard::set("PATH", tools_.path().c_str());
  // PATH now holds the temporary folder alone, so an installed xdg-mime cannot be found in its
  // place.
  std::filesystem::remove(tools_ / "xdg-mime");
  EXPECT_FALSE(UrlOpener::shared().canOpen("https://example.com/"));
}

TEST_F(UrlOpenerTest, OpenRunsXdgOpenWithTheUrlAsOneArgumentForAllowedSchemesOnly) {
  struct Case {
    const char* name;
    const char* url;
    std::vector<std::string> allowed;
    int toolStatus;
    // The two results part only when the tool runs and refuses: exit status 4 gives started true
    // and opened false.
    bool started;
    bool opened;
  };
  const Case cases[] = {
      {"web page", "https://example.com/?q=$(touch%20x);'y'&z=1", {"https"}, 0, true, true},
      {"allowed list in upper case", "https://example.com/", {"mailto", "HTTPS"}, 0, true, true},
      {"custom scheme", "taobao://item.example.com/1", {"taobao", "https"}, 0, true, true},
      {"desktop refuses", "kelotipsly://faq", {"kelotipsly"}, 4, true, false},
      {"scheme not allowed", "file:///etc/passwd", {"https"}, 0, false, false},
      {"nothing allowed", "https://example.com/", {}, 0, false, false},
      {"not a url", "https://exa mple.com/", {"https"}, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exit status is written into the script, so each case needs its own copy.
    writeFakeXdgOpen(c.toolStatus);
    std::filesystem::remove(tools_ / "xdg-open.log");
    const auto [started, opened] = openAndWait(c.url, c.allowed);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(opened, std::optional<bool>(c.opened)) << "the completion runs exactly once in every case";
    // The URL must arrive byte for byte; the first case would change here if a shell ever expanded
    // its "$(...)", quotes or "&".
    EXPECT_EQ(log("xdg-open"), c.started ? "1|" + std::string(c.url) + "\n" : std::string());
  }
}

TEST_F(UrlOpenerTest, OpenWithoutXdgOpenReportsFailure) {
  // With the temporary folder as the whole PATH and no xdg-open written there, the launch itself
  // fails.
  foundationtest::EnvironmentGuard::set("PATH", tools_.path().c_str());
  const auto [started, opened] = openAndWait("https://example.com/", {"https"});
  EXPECT_FALSE(started);
  EXPECT_EQ(opened, std::optional<bool>(false));
}

TEST_F(UrlOpenerTest, RecorderAnswersAndRecordsWithoutRunningAnything) {
  writeFakeXdgMime();
  writeFakeXdgOpen(0);
  // The list names the schemes the recorder answers yes for; case does not matter, as the
  // mixed-case query below shows.
  UrlOpener::shared().startRecordingForTesting({"kelotipsly"});
  EXPECT_TRUE(UrlOpener::shared().canOpen("KeloTipsly://faq"));
  EXPECT_FALSE(UrlOpener::shared().canOpen("https://example.com/"));
  EXPECT_EQ(openAndWait("kelotipsly://faq?app=beamora&lang=de", {"kelotipsly"}),
            std::make_pair(true, std::optional<bool>(true)));
  EXPECT_EQ(openAndWait("file:///etc/passwd", {"kelotipsly"}), std::make_pair(false, std::optional<bool>(false)));
  // Only the accepted open is recorded: neither the canOpen questions nor the open refused by its
  // allowed list leaves an entry.
  EXPECT_EQ(UrlOpener::shared().recordedUrlsForTesting(),
            std::vector<std::string>{"kelotipsly://faq?app=beamora&lang=de"});
  // Both scripts are in place and would have logged a call, so empty logs prove that none was
  // made.
  EXPECT_EQ(log("xdg-mime") + log("xdg-open"), "");
}

}  // namespace
