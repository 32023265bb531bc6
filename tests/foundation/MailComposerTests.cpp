/*
 * Checks that a mail's subject and body reach the xdg-email program unchanged, and that the caller
 * hears on the main queue whether it worked. The fixture puts a shell script of that name first on
 * PATH, and the script logs its arguments to a file the tests read back. Composing is
 * asynchronous, so composeAndWait runs the main queue until the completion has been called. The
 * composer is shared, so recording is stopped after each test.
 */
#include "platform/foundation/MailComposer.h"

#include <gtest/gtest.h>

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

using foundation::MailComposer;

// A fake xdg-email first on PATH: it writes its argument count, then each argument between
// markers, and ends with status 0.
class MailComposerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    const auto tool = tools_ / "xdg-email";
    // The script's first write truncates the log and the later ones append, so the log holds the
    // latest run alone.
    testsupport::writeFile(tool, "#!/bin/sh\nlog='" + (tools_ / "xdg-email.log").string() +
                                     "'\n"
                                     "echo \"$#\" > \"$log\"\n"
                                     "for a in \"$@\"; do printf '<%s>' \"$a\" >> \"$log\"; done\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // The original PATH stays behind the tools folder, so other programs are still found.
    foundationtest::EnvironmentGuard::set("PATH", (tools_.path().string() + ":" + originalPath_).c_str());
  }
  void TearDown() override {
    MailComposer::shared().stopRecordingForTesting();
    AppTest::TearDown();
  }

  std::optional<bool> composeAndWait(const MailComposer::Mail& mail) {
    std::optional<bool> composed;
    MailComposer::shared().compose(mail, [&](bool ok) {
      EXPECT_TRUE(dispatch::main().isCurrent());
      composed = ok;
    });
    // If the time runs out the result stays empty, which equals neither true nor false, so either
    // expectation fails.
    dispatch::main().runUntil([&] { return composed.has_value(); }, peerlimits::seconds(peerlimits::kAnswer));
    return composed;
  }

  static std::string currentPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }

  testsupport::TempDir tools_;
  // Declared before the guard, and kept as a copy, because a pointer from getenv may not survive a
  // later change of the variable.
  std::string originalPath_ = currentPath();
  foundationtest::EnvironmentGuard pathGuard_{"PATH"};
};

TEST_F(MailComposerTest, EachValueReachesTheMailProgramAsOneArgumentUntouchedByAShell) {
  const MailComposer::Mail mail{"Stream \"free\" $(touch pwned); `id`", "Hi\r\nline two --to x@example.org\n* ;|&"};
  EXPECT_EQ(composeAndWait(mail), true);
  EXPECT_EQ(testsupport::readFile(tools_ / "xdg-email.log"),
            "6\n<--utf8><--subject><" + mail.subject + "><--body><" + mail.body + ">");
  // A shell that evaluated the subject would have run the touch and left this file in the current
  // folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(MailComposerTest, WithoutAMailProgramTheCompletionSaysNo) {
  foundationtest::EnvironmentGuard::set("PATH", "/nonexistent");
  EXPECT_EQ(composeAndWait({"s", "b"}), false);
}

TEST_F(MailComposerTest, RecordingRunsNothing) {
  MailComposer::shared().startRecordingForTesting();
  EXPECT_EQ(composeAndWait({"subject", "body"}), true);
  EXPECT_EQ(MailComposer::shared().recordedMailsForTesting(), (std::vector<MailComposer::Mail>{{"subject", "body"}}));
  // The fake program writes its log whenever it runs, so a missing log shows that it was not
  // started.
  EXPECT_FALSE(std::filesystem::exists(tools_ / "xdg-email.log"));
}

}  // namespace
