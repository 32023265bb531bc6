#include "platform/foundation/AppFolders.h"

#include "tests/foundation/EnvironmentGuard.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using foundation::AppFolders;
using foundationtest::EnvironmentGuard;

class AppFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppFolders::setRoot({});
    EnvironmentGuard::set("HOME", home_.path().c_str());
  }
  void TearDown() override { AppFolders::setRoot({}); }

  EnvironmentGuard environment_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  testsupport::TempDir home_;
  testsupport::TempDir xdg_;
};

TEST_F(AppFoldersTest, FollowsXdgVariablesAndFallsBackUnderHome) {
  struct Case {
    const char* name;
    const char* variable;
    std::function<fs::path()> getter;
    const char* homeDefault;
  };
  const Case cases[] = {
      {"config", "XDG_CONFIG_HOME", AppFolders::config, ".config"},
      {"documents", "XDG_DATA_HOME", AppFolders::documents, ".local/share"},
      {"caches", "XDG_CACHE_HOME", AppFolders::caches, ".cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path absolute = xdg_.path() / c.name;
    EnvironmentGuard::set(c.variable, absolute.c_str());
    EXPECT_EQ(c.getter(), absolute / "BeamoraPRO");
    EXPECT_TRUE(fs::is_directory(absolute / "BeamoraPRO"));

    // A relative value is not a valid XDG setting and is ignored, as is an empty one.
    for (const char* ignored : {"relative/folder", "", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(ignored ? ignored : "(unset)");
      EnvironmentGuard::set(c.variable, ignored);
      EXPECT_EQ(c.getter(), home_.path() / c.homeDefault / "BeamoraPRO");
      EXPECT_TRUE(fs::is_directory(home_.path() / c.homeDefault / "BeamoraPRO"));
    }
  }
}

TEST_F(AppFoldersTest, RootOverridesEnvironmentUntilCleared) {
  EnvironmentGuard::set("XDG_CONFIG_HOME", (xdg_.path() / "config").c_str());
  testsupport::TempDir root;
  AppFolders::setRoot(root.path());
  EXPECT_EQ(AppFolders::config(), root.path() / "config");
  EXPECT_EQ(AppFolders::documents(), root.path() / "data");
  EXPECT_EQ(AppFolders::caches(), root.path() / "cache");
  for (const char* name : {"config", "data", "cache"}) EXPECT_TRUE(fs::is_directory(root.path() / name)) << name;

  AppFolders::setRoot({});
  EXPECT_EQ(AppFolders::config(), xdg_.path() / "config" / "BeamoraPRO");
}

}  // namespace
