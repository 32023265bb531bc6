/*
 * Checks how service settings are put together from a services.json shipped in the bundle, one in
 * the user's config folder, and overrides set by tests. The fixture points bundle and folders at a
 * temporary directory; a test writes the files, has the shared configuration reload, and asks for
 * values. User entries win over shipped ones, and test overrides win over both. Since all of these
 * are process-wide, TearDown puts them back.
 */
#include "platform/foundation/ServiceConfiguration.h"

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A bundle and a config folder of the test's own.
class ServiceConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "bundle" / "config");
    // The present root is read before it is replaced, so that TearDown can restore it.
    originalBundle_ = foundation::Bundle::main().root();
    foundation::Bundle::setMainBundleRoot(root_ / "bundle");
    foundation::AppFolders::setRoot(root_ / "folders");
    configuration().setOverrideForTesting({});
  }
  void TearDown() override {
    configuration().setOverrideForTesting({});
    foundation::AppFolders::setRoot({});
    foundation::Bundle::setMainBundleRoot(originalBundle_);
  }

  static foundation::ServiceConfiguration& configuration() { return foundation::ServiceConfiguration::shared(); }
  void shipped(const std::string& json) { testsupport::writeFile(root_ / "bundle" / "config" / "services.json", json); }
  void user(const std::string& json) {
    // The path is asked for at each call, so it lies in the temporary directory only once SetUp
    // has set the root.
    testsupport::writeFile(foundation::AppFolders::config() / "services.json", json);
  }

  testsupport::TempDir root_;
  std::filesystem::path originalBundle_;
};

TEST_F(ServiceConfigurationTest, UserEntriesWinOverTheShippedOnes) {
  shipped(R"({"account.baseURL": "https://shipped.example", "helpdesk.key": "k1", "count": 3})");
  user(R"({"account.baseURL": "https://mine.example"})");
  configuration().reload();
  EXPECT_EQ(configuration().value("account.baseURL"), "https://mine.example");
  EXPECT_EQ(configuration().value("helpdesk.key"), "k1");
  // The entry is the number 3, not a string, and must read as absent rather than as "3".
  EXPECT_FALSE(configuration().value("count")) << "only text values count";
  EXPECT_EQ(configuration().value("missing", "fallback"), "fallback");
}

TEST_F(ServiceConfigurationTest, DamagedOrMissingFilesCountAsEmpty) {
  struct Case {
    const char* name;
    const char* shippedText;
    const char* userText;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"user file not JSON", R"({"a": "1"})", "{not json", "1"},
      {"user file an array", R"({"a": "1"})", R"(["a", "2"])", "1"},
      {"shipped file damaged", "{", R"({"a": "2"})", "2"},
      {"both damaged", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shipped(c.shippedText);
    user(c.userText);
    // The configuration is shared between the rows, so it must read the new files before it is
    // asked.
    configuration().reload();
    EXPECT_EQ(configuration().value("a"), c.expected);
  }
}

TEST_F(ServiceConfigurationTest, TestOverridesSitOnTopOrReplace) {
  shipped(R"({"a": "1", "b": "2"})");
  // No reload is called here, yet the shipped file written just above must show through for "b".
  configuration().setOverrideForTesting({{"a", "x"}});
  EXPECT_EQ(configuration().value("a"), "x");
  EXPECT_EQ(configuration().value("b"), "2");
  // With true as second argument the overrides stand alone: "b" is still in the shipped file but
  // is no longer found.
  configuration().setOverrideForTesting({{"a", "y"}}, true);
  EXPECT_EQ(configuration().value("a"), "y");
  EXPECT_FALSE(configuration().value("b"));
}

}  // namespace
