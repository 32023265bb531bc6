/*
 * Checks how preview pictures are taken from demo media and from songs, and when a saved copy
 * answers instead of the file. Small media files are generated once for the suite, then copied
 * into a temporary bundle that each test has to itself. Each generated picture has its own pixel
 * size, so the size of a result tells which file it came from. Tests then remove, replace or block
 * files to show what is kept in memory, what is saved in the caches folder and what is read again.
 */
#include "app/model/DemoThumbFactory.h"
#include "app/services/AdvancedLogger.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Turns a missing image into nullopt, so one comparison checks both that an image came back and
// which one it is.
std::optional<graphics::Size> pixelsOf(const std::optional<graphics::Image>& image) {
  if (!image) return std::nullopt;
  return image->pixelSize();
}

// Each test gets its own resource bundle (media/ filled from files made on first use and kept for
// the suite) and its own caches folder.
class DemoThumbFactoryTest : public testsupport::AppTest {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<testsupport::MediaFolder>();
    auto& m = *media_;
    m.add("Demo Video.mp4", [](const fs::path& f) { testsupport::makeVideo(f, "96x64"); });
    m.add("Demo Photo.jpg", [](const fs::path& f) { testsupport::makePicture(f, "120x80"); });
    for (int side : {16, 24, 40}) {
      auto cover = "cover" + std::to_string(side) + ".png";
      auto size = std::to_string(side) + "x" + std::to_string(side);
      m.add(cover, [size](const fs::path& f) { testsupport::makePicture(f, size); });
      // Making a song asks the folder for its cover, which makes that picture first if needed. The
      // cover name is captured by copy because it ends with the loop pass, while the folder lives
      // until the suite is torn down.
      m.add("song" + std::to_string(side) + ".mp3",
            [&m, cover](const fs::path& f) { testsupport::makeSongWithCover(f, m(cover)); });
    }
    m.add("plain.mp3", [](const fs::path& f) { testsupport::makeAudio(f); });
  }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override {
    AppTest::SetUp();
    // The real root must be read before it is replaced, since TearDown puts it back for the tests
    // that follow.
    originalBundle_ = foundation::Bundle::main().root();
    foundation::Bundle::setMainBundleRoot(bundle_.path());
    // Copying a file does not create its parent folder, so media/ has to exist before ship() is
    // called.
    fs::create_directories(bundle_ / "media");
  }
  void TearDown() override {
    foundation::Bundle::setMainBundleRoot(originalBundle_);
    AppTest::TearDown();
  }

  static fs::path made(const std::string& name) { return (*media_)(name); }
  // Puts a made file into the bundle under a demo name.
  fs::path ship(const std::string& madeName, const std::string& demoName) {
    auto target = bundle_ / "media" / demoName;
    fs::copy_file(made(madeName), target, fs::copy_options::overwrite_existing);
    return target;
  }
  // A song outside the bundle, as a user would pick it.
  fs::path pick(const std::string& madeName, const std::string& as) {
    // The target lies directly under the bundle root, not in media/ where ship() puts the demo
    // files. Overwriting is allowed so that a test can swap the song behind an unchanged path.
    auto target = bundle_ / as;
    fs::copy_file(made(madeName), target, fs::copy_options::overwrite_existing);
    return target;
  }
  static foundation::Url urlOf(const fs::path& path) { return foundation::Url::fileUrl(path); }

  static std::unique_ptr<testsupport::MediaFolder> media_;
  testsupport::TempDir bundle_;
  fs::path originalBundle_;
};

std::unique_ptr<testsupport::MediaFolder> DemoThumbFactoryTest::media_;

TEST_F(DemoThumbFactoryTest, VideoThumbIsMadeOnceWhenTheVideoIsThere) {
  DemoThumbFactory factory;
  // A miss is not remembered: the same factory finds the video once it has been shipped.
  EXPECT_FALSE(factory.videoThumb().has_value()) << "no demo video yet";

  auto video = ship("Demo Video.mp4", "Demo Video.mp4");
  EXPECT_EQ(pixelsOf(factory.videoThumb()), (graphics::Size{96, 64}));

  fs::remove(video);  // the kept frame answers from now on
  EXPECT_EQ(pixelsOf(factory.videoThumb()), (graphics::Size{96, 64}));
}

TEST_F(DemoThumbFactoryTest, DemoPhotoIsLoadedOnEveryCall) {
  EXPECT_FALSE(DemoThumbFactory::demoPhotoImage().has_value());
  auto photo = ship("Demo Photo.jpg", "Demo Photo.jpg");
  EXPECT_EQ(pixelsOf(DemoThumbFactory::demoPhotoImage()), (graphics::Size{120, 80}));
  // With the file gone the next call returns nothing, unlike the video frame, which the factory
  // keeps.
  fs::remove(photo);
  EXPECT_FALSE(DemoThumbFactory::demoPhotoImage().has_value());
}

TEST_F(DemoThumbFactoryTest, DemoSongCoverIsSavedAsLocalDemoAudioPng) {
  DemoThumbFactory factory;
  EXPECT_FALSE(factory.audioThumb().has_value());
  ship("song24.mp3", "Demo Music.mp3");

  EXPECT_EQ(pixelsOf(factory.audioThumb()), (graphics::Size{24, 24}));
  auto saved = foundation::AppFolders::caches() / "local_demo_audio.png";
  EXPECT_EQ(DemoThumbFactory::demoAudioArtworkPath(), saved);
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(pixelsOf(graphics::Image::load(saved)), (graphics::Size{24, 24}));
}

TEST_F(DemoThumbFactoryTest, EachSongKeepsItsOwnCover) {
  DemoThumbFactory factory;
  ship("song24.mp3", "Demo Music.mp3");
  // The demo cover is saved first, so if it leaked into another song's result it would show up as
  // 24x24.
  ASSERT_TRUE(factory.audioThumb().has_value());

  // Another song never gets the demo song's saved cover, nor another song's.
  auto first = pick("song16.mp3", "first.mp3");
  auto second = pick("song40.mp3", "second.mp3");
  EXPECT_EQ(pixelsOf(DemoThumbFactory::audioArtwork(urlOf(first))), (graphics::Size{16, 16}));
  EXPECT_EQ(pixelsOf(DemoThumbFactory::audioArtwork(urlOf(second))), (graphics::Size{40, 40}));
  EXPECT_NE(DemoThumbFactory::artworkCachePath(first), DemoThumbFactory::artworkCachePath(second));
  EXPECT_TRUE(fs::exists(DemoThumbFactory::artworkCachePath(first)));
  EXPECT_TRUE(fs::exists(DemoThumbFactory::artworkCachePath(second)));
  EXPECT_EQ(pixelsOf(factory.audioThumb()), (graphics::Size{24, 24}));

  // A saved cover answers without opening the song again...
  auto cachedFirst = DemoThumbFactory::artworkCachePath(first);
  // Plants a 40x40 picture as the saved cover of a song whose own cover is 16x16. Getting 40x40
  // back proves that the saved file was used.
  fs::copy_file(made("cover40.png"), cachedFirst, fs::copy_options::overwrite_existing);
  EXPECT_EQ(pixelsOf(DemoThumbFactory::audioArtwork(urlOf(first))), (graphics::Size{40, 40}));
  // ...until the file is replaced by another one.
  pick("song24.mp3", "first.mp3");
  // The new song carries a 24x24 cover, so neither the planted 40x40 picture nor the original
  // 16x16 one may answer for it.
  EXPECT_EQ(pixelsOf(DemoThumbFactory::audioArtwork(urlOf(first))), (graphics::Size{24, 24}));
}

TEST_F(DemoThumbFactoryTest, SongsWithoutUsableCoverSaveNothing) {
  testsupport::writeFile(bundle_ / "noise.mp3", "not audio at all");
  fs::create_directories(bundle_ / "folder.mp3");
  // Covers a song without a cover, text named as a song, a missing path, a folder and a video.
  for (const auto& file : {pick("plain.mp3", "plain.mp3"), bundle_ / "noise.mp3", bundle_ / "missing.mp3",
                           bundle_ / "folder.mp3", pick("Demo Video.mp4", "clip.mp4")}) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_FALSE(DemoThumbFactory::audioArtwork(urlOf(file)).has_value());
  }
  auto caches = foundation::AppFolders::caches();
  // Passes when the folder is absent or empty. The existence test comes first because is_empty
  // throws on a missing path.
  EXPECT_FALSE(fs::exists(caches / "artwork") && !fs::is_empty(caches / "artwork"));
  EXPECT_FALSE(fs::exists(caches / "local_demo_audio.png"));

  // A URL that is not a file yields no picture from either function.
  auto remote = foundation::Url::parse("http://127.0.0.1:1/song.mp3");
  ASSERT_TRUE(remote.has_value());
  EXPECT_FALSE(DemoThumbFactory::audioArtwork(*remote).has_value());
  EXPECT_FALSE(DemoThumbFactory::videoFirstFrame(*remote).has_value());
}

TEST_F(DemoThumbFactoryTest, CoverIsReturnedEvenWhenItCannotBeSaved) {
  advancedLogger.shutdown();  // its next line opens a log under this test's folders
  auto song = pick("song16.mp3", "song.mp3");
  // A file where the artwork folder should be makes every save fail.
  testsupport::writeFile(foundation::AppFolders::caches() / "artwork", "in the way");
  // The picture comes from the song itself, so a failed save costs only the stored copy and is
  // reported in the log.
  EXPECT_EQ(pixelsOf(DemoThumbFactory::audioArtwork(urlOf(song))), (graphics::Size{16, 16}));
  EXPECT_NE(testsupport::readFile(advancedLogger.logFilePath()).find("audio thumbnail save failed"), std::string::npos);
  // Closes the log opened under this test's folders, so that later lines do not go on being
  // written there.
  advancedLogger.shutdown();
}

}  // namespace
