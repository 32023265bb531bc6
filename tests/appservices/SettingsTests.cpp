/*
 * Checks how user settings, app counters and per-library display modes are read from and written
 * to the UserDefaults store, and what becomes of stored values with the wrong type, range or
 * spelling. A test changes the objects behind SettingsManager::shared() or
 * DisplayModeManager::shared(), or plants raw values with store(), then calls relaunch() and reads
 * the rebuilt objects. The managers and the standard store are process-wide, so the fixture resets
 * the managers around each test. Whatever a test expects to see after relaunch() has to be in the
 * store before that call.
 */
#include "app/services/DisplayModeManager.h"
#include "app/services/Settings.h"
#include "app/services/SettingsManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/AdvancedLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace {

using foundation::PropertyValue;
using foundation::UserDefaults;

// Each test starts as a fresh install; `relaunch()` reads everything back from the real store
// file, as the next start of the app would.
class SettingsTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    resetSingletons();
  }
  void TearDown() override {
    resetSingletons();
    AppTest::TearDown();
  }
  void resetSingletons() {
    SettingsManager::resetShared();
    DisplayModeManager::resetShared();
  }
  // The store is reset before the managers, so whatever shared() builds next reads the new store.
  // This calls no save(), so manager values that were not saved before are gone, and tests fetch
  // settings() and shared() again instead of reusing earlier references.
  void relaunch() {
    UserDefaults::resetStandard();
    resetSingletons();
  }
  void store(const std::string& key, PropertyValue value) {
    UserDefaults::standard().set(key, std::move(value));
    // synchronize() follows at once so that the value is in the file before relaunch() replaces
    // the in-memory store.
    UserDefaults::standard().synchronize();
  }
  Settings& settings() { return *SettingsManager::shared().currentSettings; }
};

TEST_F(SettingsTest, AFreshInstallHasTheDefaults) {
  const auto& s = settings();
  EXPECT_EQ(s.resolution, TVResolution::fullHD);
  EXPECT_EQ(s.videoQuality, Quality::middle);
  EXPECT_EQ(s.transcoding, Transcoding::on);
  EXPECT_EQ(s.playerType, PlayerType::native);
  EXPECT_EQ(s.duration, 3);
  EXPECT_TRUE(s.keepScreenOn);
  EXPECT_TRUE(s.joinedProductImprovemnetProgram);
  EXPECT_EQ(s.playmode, PlayMode::loop);
  EXPECT_EQ(s.lastResolution, TVResolution::fullHD);
  EXPECT_EQ(s.lastVideoQuality, Quality::middle);
  // The remembered values have defaults of their own and are not copies of the current ones:
  // transcoding starts as on, its remembered value as auto_.
  EXPECT_EQ(s.lastTranscoding, Transcoding::auto_);
  EXPECT_EQ(s.lastPlayerType, PlayerType::native);
  auto& manager = SettingsManager::shared();
  EXPECT_EQ(manager.appStartTimes, 0);
  EXPECT_FALSE(manager.systemNotificationShowed);
}

TEST_F(SettingsTest, EverySettingSurvivesARelaunchThroughTheStoreFile) {
  // The eight settings all get values that differ from the fresh-install defaults, such as 60 for
  // the default duration 3, so one that was not saved or loaded would come back as its default and
  // fail below.
  auto& s = settings();
  s.resolution = TVResolution::HD;
  s.videoQuality = Quality::low;
  s.transcoding = Transcoding::off;
  s.playerType = PlayerType::advanced;
  s.duration = 60;
  s.keepScreenOn = false;
  s.joinedProductImprovemnetProgram = false;
  s.playmode = PlayMode::singleLoop;
  auto& manager = SettingsManager::shared();
  manager.hasTestRegistered = true;
  manager.appStartTimes = 42;
  manager.systemNotificationShowed = true;
  manager.nevershowNotification = true;
  manager.adsShowtimes = 2;
  manager.streamingTimes = 7;
  manager.ratingTimes = 1;
  manager.interstitialAdWatch = 3600;
  manager.choice = 9;
  manager.save();

  relaunch();
  const auto& loaded = settings();
  EXPECT_EQ(loaded.resolution, TVResolution::HD);
  EXPECT_EQ(loaded.videoQuality, Quality::low);
  EXPECT_EQ(loaded.transcoding, Transcoding::off);
  EXPECT_EQ(loaded.playerType, PlayerType::advanced);
  EXPECT_EQ(loaded.duration, 60);
  EXPECT_FALSE(loaded.keepScreenOn);
  EXPECT_FALSE(loaded.joinedProductImprovemnetProgram);
  EXPECT_EQ(loaded.playmode, PlayMode::singleLoop);
  auto& reloaded = SettingsManager::shared();
  EXPECT_TRUE(reloaded.hasTestRegistered);
  EXPECT_EQ(reloaded.appStartTimes, 42);
  EXPECT_TRUE(reloaded.systemNotificationShowed);
  EXPECT_TRUE(reloaded.nevershowNotification);
  EXPECT_EQ(reloaded.adsShowtimes, 2);
  EXPECT_EQ(reloaded.streamingTimes, 7);
  EXPECT_EQ(reloaded.ratingTimes, 1);
  EXPECT_EQ(reloaded.interstitialAdWatch, 3600);
  EXPECT_EQ(reloaded.choice, 0) << "choice is never stored";

  // The stored format other installations already hold: raw texts under the literal keys.
  auto& defaults = UserDefaults::standard();
  // Changing a key or a raw text would cut off stores already written: a resolution text that
  // matches nothing leaves the default fullHD, as the next test shows for "1080P".
  EXPECT_EQ(defaults.stringForKey("TV Resolution"), "720p");
  EXPECT_EQ(defaults.stringForKey("PlayerType"), "Advanced Player");
  EXPECT_EQ(defaults.stringForKey("Play Mode"), "Single clip playback");
  EXPECT_EQ(defaults.integerForKey("Photo Duration"), 60);
  EXPECT_EQ(defaults.boolForKey("Nerver Show Notification"), true);
  EXPECT_EQ(defaults.integerForKey("App Startup times"), 42);
}

// `stored` carries its own type, so a row can put text or a number where another type belongs, and
// `expected` is a predicate because the rows look at different settings.
struct StoredValueCase {
  const char* name;
  const char* key;
  PropertyValue stored;
  std::function<bool(const Settings&)> expected;
};

// A value counts only if its type, range and spelling all fit; otherwise the default stays.
// Duration takes whole numbers from 1 to 60, so 60 is kept, 61 gives 3, and 2.5 gives 3 instead of
// being cut to 2. Text is compared with case, and 0 or "false" is not converted to a bool.
TEST_F(SettingsTest, EachStoredValueIsTakenOnlyWhenUsable) {
  const std::vector<StoredValueCase> cases = {
      {"duration 0 is ignored", "Photo Duration", PropertyValue(0), [](auto& s) { return s.duration == 3; }},
      {"duration 61 is ignored", "Photo Duration", PropertyValue(61), [](auto& s) { return s.duration == 3; }},
      {"duration -5 is ignored", "Photo Duration", PropertyValue(-5), [](auto& s) { return s.duration == 3; }},
      {"duration 60 is taken", "Photo Duration", PropertyValue(60), [](auto& s) { return s.duration == 60; }},
      {"duration 1 is taken", "Photo Duration", PropertyValue(1), [](auto& s) { return s.duration == 1; }},
      {"duration 2.5 is ignored", "Photo Duration", PropertyValue(2.5), [](auto& s) { return s.duration == 3; }},
      {"duration as text is ignored", "Photo Duration", PropertyValue("10"), [](auto& s) { return s.duration == 3; }},
      {"1080P is not 1080p", "TV Resolution", PropertyValue("1080P"),
       [](auto& s) { return s.resolution == TVResolution::fullHD; }},
      {"a case name is not a raw text", "TV Resolution", PropertyValue("HD"),
       [](auto& s) { return s.resolution == TVResolution::fullHD; }},
      {"720p is HD", "TV Resolution", PropertyValue("720p"), [](auto& s) { return s.resolution == TVResolution::HD; }},
      {"resolution as a number is ignored", "TV Resolution", PropertyValue(720),
       [](auto& s) { return s.resolution == TVResolution::fullHD; }},
      {"the advanced player stays", "PlayerType", PropertyValue("Advanced Player"),
       [](auto& s) { return s.playerType == PlayerType::advanced; }},
      {"transcoding Auto", "Transcoding", PropertyValue("Auto"),
       [](auto& s) { return s.transcoding == Transcoding::auto_; }},
      {"keep awake as a number is ignored", "Keep the device awake", PropertyValue(0),
       [](auto& s) { return s.keepScreenOn; }},
      {"opt-in as text is ignored", "JoinedProductImprovemnetProgram", PropertyValue("false"),
       [](auto& s) { return s.joinedProductImprovemnetProgram; }},
      {"opt-in false is taken", "JoinedProductImprovemnetProgram", PropertyValue(false),
       [](auto& s) { return !s.joinedProductImprovemnetProgram; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These removals and the one at the end of the loop keep values of earlier rows out of this
    // one, since the store file lives on through relaunch().
    UserDefaults::standard().remove("Photo Duration");
    UserDefaults::standard().remove("TV Resolution");
    store(c.key, c.stored);
    store("Play Mode", PropertyValue("Random playback"));  // a good neighbour is still taken
    // Without this the settings built in an earlier round would be checked again, not the value
    // just stored.
    relaunch();
    EXPECT_TRUE(c.expected(settings()));
    EXPECT_EQ(settings().playmode, PlayMode::random);
    UserDefaults::standard().remove(c.key);
  }
}

// A counter stored with the wrong type reads as 0, like a missing one, and does not disturb its
// neighbours: "many" gives 0 while 5 and 120 are taken.
TEST_F(SettingsTest, ForeignCountersReadAsAbsentAndInterstitialWatchIsWrittenBack) {
  store("App Startup times", PropertyValue("many"));
  store("Streaming times", PropertyValue(5));
  store("interstitialAdWatch", PropertyValue(120));
  relaunch();
  auto& manager = SettingsManager::shared();
  EXPECT_EQ(manager.appStartTimes, 0);
  EXPECT_EQ(manager.streamingTimes, 5);
  EXPECT_EQ(manager.interstitialAdWatch, 120);

  // The manager still holds 120 here. load() must replace it with 0 when the key is missing, not
  // keep the old number.
  UserDefaults::standard().remove("interstitialAdWatch");
  manager.load();
  EXPECT_EQ(manager.interstitialAdWatch, 0);
  EXPECT_EQ(UserDefaults::standard().integerForKey("interstitialAdWatch"), 0) << "rewritten on every load";
}

TEST_F(SettingsTest, SaveLastValuesCopiesOnlyInMemory) {
  auto& s = settings();
  s.resolution = TVResolution::ultraHD;
  s.transcoding = Transcoding::off;
  s.saveLastValues();
  EXPECT_EQ(s.lastResolution, TVResolution::ultraHD);
  EXPECT_EQ(s.lastTranscoding, Transcoding::off);
  // No save() ran, so the key is still absent; the copy to the last values must not write the
  // store as a side effect.
  EXPECT_FALSE(UserDefaults::standard().object("TV Resolution").has_value());
}

TEST_F(SettingsTest, EnumsKnowTheirRawTextsInCaseOrder) {
  EXPECT_EQ(rawValue(TVResolution::ultraHD), "4K");
  EXPECT_EQ(rawValue(Quality::middle), "Medium");
  EXPECT_EQ(rawValue(PlayMode::singleLoop), "Single clip playback");
  EXPECT_EQ(fromRawValue<Transcoding>("Off"), Transcoding::off);
  EXPECT_EQ(fromRawValue<Transcoding>("off"), std::nullopt);
  auto resolutions = allCases<TVResolution>();
  EXPECT_THAT(resolutions, ::testing::ElementsAre(TVResolution::original, TVResolution::ultraHD,
                                                  TVResolution::fullHD, TVResolution::HD));
}

TEST_F(SettingsTest, DisplayModesPersistPerLibrary) {
  using T = MediaItemsRootSourceType;
  auto& manager = DisplayModeManager::shared();
  EXPECT_EQ(manager.array.size(), 7u);
  EXPECT_EQ(manager.array.front().rootSourceType, T::mediaItemsRootSourceType_Movie);
  EXPECT_EQ(manager.array.back().rootSourceType, T::mediaItemsRootSourceType_Photo_Local);

  manager.setDisplayMode(T::mediaItemsRootSourceType_Video_Local, DisplayMode::list);
  // A mode set for the local music library is not taken up: it still reads as thumbnail
  // afterwards, unlike the local video library above.
  manager.setDisplayMode(T::mediaItemsRootSourceType_Music_Local, DisplayMode::list);
  EXPECT_EQ(manager.displayMode(T::mediaItemsRootSourceType_Music_Local), DisplayMode::thumbnail);
  EXPECT_EQ(UserDefaults::standard().integerForKey("LocalVideoKey"), 1);

  store("TVKey", PropertyValue(7));  // never written by the app
  relaunch();
  auto& reloaded = DisplayModeManager::shared();
  EXPECT_EQ(reloaded.displayMode(T::mediaItemsRootSourceType_Video_Local), DisplayMode::list);
  // The stored 7 matches no mode, so it falls back to thumbnail, the same result as for the movie
  // library, which has no stored value.
  EXPECT_EQ(reloaded.displayMode(T::mediaItemsRootSourceType_TV), DisplayMode::thumbnail);
  EXPECT_EQ(reloaded.displayMode(T::mediaItemsRootSourceType_Movie), DisplayMode::thumbnail);
}

}  // namespace
