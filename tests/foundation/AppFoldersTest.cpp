/*
 * Checks where an app's configuration, data and cache folders land, and how the user's own folders
 * are found. Each test starts with four environment variables unset, HOME then pointed at a
 * temporary folder, and no root override. It changes these inputs through EnvironmentGuard,
 * AppFolders::setRoot or a rewritten user-dirs.dirs and asks the getters again. The environment
 * and the root override are shared by the whole process, so the fixture undoes both after each
 * test.
 */
#include "platform/foundation/AppFolders.h"

#include "platform/foundation/UserFolders.h"
#include "tests/foundation/EnvironmentGuard.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using foundation::AppFolders;
using foundationtest::EnvironmentGuard;

class AppFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppFolders::setRoot({});
    // The guard member has already saved and unset HOME when SetUp runs, so its destructor also
    // undoes this write.
    EnvironmentGuard::set("HOME", home_.path().c_str());
  }
  void TearDown() override { AppFolders::setRoot({}); }

  // Declared ahead of the temporary folders, so it is built first and destroyed last, and the
  // user's real XDG settings are out of the way before any test body runs.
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
    // For "config" this is <xdg>/config, and the getter must answer with the app's own folder
    // inside it. Nothing here creates that folder beforehand, so the directory check shows that
    // the getter does.
    fs::path absolute = xdg_.path() / c.name;
    EnvironmentGuard::set(c.variable, absolute.c_str());
    EXPECT_EQ(c.getter(), absolute / "BeamoraPRO");
    EXPECT_TRUE(fs::is_directory(absolute / "BeamoraPRO"));

    // A relative value is not a valid XDG setting and is ignored, as is an empty one.
    for (const char* ignored : {"relative/folder", "", static_cast<const char*>(nullptr)}) {
      // A null entry means the variable is unset; the trace needs text, so it gets a label.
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
  // Under a root the folders are named config, data and cache directly, without the app's name,
  // and the XDG_CONFIG_HOME set above has no say.
  EXPECT_EQ(AppFolders::config(), root.path() / "config");
  EXPECT_EQ(AppFolders::documents(), root.path() / "data");
  EXPECT_EQ(AppFolders::caches(), root.path() / "cache");
  for (const char* name : {"config", "data", "cache"}) EXPECT_TRUE(fs::is_directory(root.path() / name)) << name;

  AppFolders::setRoot({});
  EXPECT_EQ(AppFolders::config(), xdg_.path() / "config" / "BeamoraPRO");
}

// One rule for every folder of the user's, as xdg-user-dirs writes user-dirs.dirs: pictures,
// videos and music alike.
TEST_F(AppFoldersTest, UserDirsNameTheUsersFolders) {
  using foundation::UserFolders;
  const fs::path home = home_.path();
  EnvironmentGuard::set("XDG_CONFIG_HOME", xdg_.path().c_str());
  ASSERT_EQ(UserFolders::home(), home);
  ASSERT_EQ(UserFolders::configHome(), xdg_.path());
  struct Case {
    const char* name;
    std::optional<std::string> file;  // absent: no file
    fs::path expected;
  };
  // Three outcomes are told apart: the path from the file, home/Music when no line is usable, and
  // an empty path when the entry names the home folder itself. Where the last valid line wins, the
  // third line, "B", is relative and skipped, so $HOME/B from the second line stands.
  const Case cases[] = {
      {"no file", std::nullopt, home / "Music"},
      {"localized", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", home / "Musik"},
      {"absolute, escaped quote, trailing slash", "XDG_MUSIC_DIR=\"/srv/my \\\"tunes\\\"/\"\n", "/srv/my \"tunes\""},
      {"the last valid line wins", "XDG_MUSIC_DIR=\"$HOME/A\"\nXDG_MUSIC_DIR=\"$HOME/B\"\nXDG_MUSIC_DIR=\"B\"\n", home / "B"},
      {"comments and padding", "# XDG_MUSIC_DIR=\"/no\"\n  XDG_MUSIC_DIR=\"$HOME/Tunes\"  \n", home / "Tunes"},
      {"turned off", "XDG_MUSIC_DIR=\"$HOME\"\n", fs::path()},
      {"turned off, with a slash", "XDG_MUSIC_DIR=\"$HOME/\"\n", fs::path()},
      {"turned off, spelt out", "XDG_MUSIC_DIR=\"" + home.string() + "/\"\n", fs::path()},
      {"relative is not allowed", "XDG_MUSIC_DIR=\"Music2\"\n", home / "Music"},
      {"an open quote", "XDG_MUSIC_DIR=\"$HOME/Open\n", home / "Music"},
      {"another variable", "XDG_MUSIC_DIR=\"$HOMEDIR/x\"\n", home / "Music"},
      {"another folder's line", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home / "Music"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps one case's file from leaking into the next. The lookup also has to notice each change,
    // as the same process asks every time.
    fs::remove(xdg_.path() / "user-dirs.dirs");
    if (c.file) testsupport::writeFile(xdg_.path() / "user-dirs.dirs", *c.file);
    EXPECT_EQ(UserFolders::directory("MUSIC", "Music"), c.expected);
  }

  // A home or configuration folder that is not an absolute path is not used.
  EnvironmentGuard::set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(UserFolders::configHome(), home / ".config");
  EnvironmentGuard::set("HOME", "relative/home");
  // Only absoluteness is checked, because the replacement home depends on the machine.
  EXPECT_TRUE(UserFolders::home().is_absolute()) << UserFolders::home();
}

}  // namespace
