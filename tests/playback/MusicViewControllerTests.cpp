#include "app/playback/MusicViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/ColorHex.h"
#include "app/model/DataModel.h"
#include "app/model/LocalMusicItem.h"
#include "app/playback/PreviewViewController.h"
#include "app/playback/RendererListPlay.h"
#include "app/playback/PageRenderer.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/BasicRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/NowPlayingInfo.h"
#include "platform/media/NullAudioOutput.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/ScreenHost.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr graphics::Size kPhone{375, 667};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A renderer whose state the test sets, recording what the page asks of it.
class RecordingRenderer : public fakes::FakeRenderer {
 public:
  double position() const override { return currentPosition; }
  BARenderState state() const override { return currentState; }
  std::shared_ptr<BARenderDelegate> delegate() const override { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) override { delegate_ = delegate; }
  BAMediaItemPtr item() const override { return item_; }
  std::string protocolInfo() const override { return sinks; }
  void setItem(const BAMediaItemPtr& item, const PreviewOptionPtr&) override {
    item_ = item;
    calls.push_back("setItem " + item->id());
  }
  void play() override { calls.push_back("play"); }
  void stop() override {
    calls.push_back("stop");
    currentState = BARenderState::stopped;
  }
  void pause() override { calls.push_back("pause"); }
  void seek(double seconds, std::function<void()>) override { calls.push_back("seek " + std::to_string(int(seconds))); }

  // Reports as the real renderers do: about its current item, under its id.
  void report(BARenderState state, int code = -1) {
    currentState = state;
    if (auto target = delegate())
      target->stateUpdated(id(), item_ ? std::optional(item_->id()) : std::nullopt, state, code);
  }

  double currentPosition = 0;
  BARenderState currentState = BARenderState::stopped;
  std::string sinks;  // the sink protocolInfo list
  std::vector<std::string> calls;

 private:
  std::weak_ptr<BARenderDelegate> delegate_;
  BAMediaItemPtr item_;
};

std::shared_ptr<RecordingRenderer> speaker(const std::string& id) {
  auto made = fakes::device<RecordingRenderer>(id);
  made->displayName = "Speaker " + id;
  return made;
}

struct Prepared {
  PreviewOptionPtr option;
  BAMediaItem::PrepareProgress progress;
  BAMediaItem::PrepareCompletion completion;
};

// A song of a media server whose preparation the test answers.
class ServerSong : public UPnPItem {
 public:
  using UPnPItem::UPnPItem;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion done) override {
    preparations.push_back({option, std::move(progress), std::move(done)});
  }
  void cancelPreparation() override { ++cancels; }
  std::vector<Prepared> preparations;
  int cancels = 0;
};

// "song <id>", 3:35 long, without tags or thumbnail.
std::shared_ptr<ServerSong> serverSong(const std::string& id) {
  return fakes::didlItem<ServerSong>(
      id, BAItemType::audioItem, "song " + id,
      "<res protocolInfo=\"http-get:*:audio/mpeg:*\" duration=\"0:03:35\">http://127.0.0.1:9/" + id + ".mp3</res>");
}

// A song of this computer's library whose preparation the test answers.
class LibrarySong : public LocalMusicItem {
 public:
  using LocalMusicItem::LocalMusicItem;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion done) override {
    preparations.push_back({option, std::move(progress), std::move(done)});
  }
  void cancelPreparation() override {}
  std::vector<Prepared> preparations;
};

std::shared_ptr<LibrarySong> librarySong(std::optional<std::string> artist, std::optional<std::string> album,
                                         std::filesystem::path file = {}, bool artwork = false,
                                         const std::string& extension = "mp3") {
  auto song = std::make_shared<media::MusicSong>();
  song->persistentId = 7;
  song->file = std::move(file);
  song->assetUrl = "ipod-library://item/item." + extension + "?id=7";
  song->title = "Harbour Lights";
  song->artist = std::move(artist);
  song->albumTitle = std::move(album);
  song->hasArtwork = artwork;
  song->playbackDuration = 215;
  return std::make_shared<LibrarySong>(song);
}

// The playback screen as the page sees it.
class FakeScreen : public PreviewDelegate {
 public:
  bool isControlBarHidden() const override { return controlBarHidden; }
  void setControlBarHidden(bool hidden) override { controlBarHidden = hidden; }
  bool isListPlaying() const override { return listPlaying; }
  void setListPlaying(bool on) override { listPlaying = on; }
  bool isFullScreen() const override { return fullScreen; }
  void setFullScreen(bool on) override { fullScreen = on; }
  std::optional<std::string> title() const override { return shownTitle; }
  void setTitle(std::optional<std::string> text) override { shownTitle = std::move(text); }
  bool isSwitching() const override { return switching; }
  void setSwitching(bool on) override { switching = on; }
  void updateProgress(std::optional<double> position, std::optional<double> duration) override {
    progress.push_back({position, duration});
  }
  void playbackDidFinish() override { ++finished; }
  void updateStatus(const std::string& text) override { status = text; }
  void streamingDidStart() override { startDate = dispatch::main().now(); }
  void streamingDidStop() override { startDate.reset(); }
  std::shared_ptr<ui::Label> currentTimeLabel() const override { return label; }
  std::shared_ptr<ui::Slider> progressSlider() const override { return slider; }
  std::optional<double> streamingStartDate() const override { return startDate; }

  struct Progress {
    std::optional<double> position, duration;
  };
  bool controlBarHidden = true;
  bool listPlaying = false;
  bool fullScreen = false;
  bool switching = false;
  std::optional<std::string> shownTitle;
  std::vector<Progress> progress;
  int finished = 0;
  std::string status;
  std::optional<double> startDate;
  std::shared_ptr<ui::Label> label = std::make_shared<ui::Label>();
  std::shared_ptr<ui::Slider> slider = std::make_shared<ui::Slider>();
};

bool shows(const std::optional<graphics::Image>& image, const char* name) {
  const auto expected = graphics::Image::named(name);
  return image && expected && image->rgbaData() == expected->rgbaData();
}

class MusicPageTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DataModel::resetShared();
    SettingsManager::resetShared();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    media::NowPlayingInfoCenter::shared().resetForTesting();
    MusicViewController::setLocalPlayerMaker([this] {
      auto player = fakes::device<RecordingRenderer>(BasicRenderer::kId);
      player->local = true;
      players_.push_back(player);
      return player;
    });
  }

  void TearDown() override {
    RendererListPlay::endAll();
    host_.close();
    page_.reset();
    MusicViewController::setLocalPlayerMaker(nullptr);
    media::NowPlayingInfoCenter::shared().resetForTesting();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    DataModel::resetShared();
    SettingsManager::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // The page of `item` shown in a navigation controller, as the screen's page view shows it.
  void showPage(const BAMediaItemPtr& item, graphics::Size size = kPhone) {
    host_.close();
    page_ = MusicViewController::make();
    page_->setNode(MediaNode::make(item, std::make_shared<fakes::FakeSource>()));
    host_.show(page_, size);
  }

  void choose(const std::shared_ptr<RecordingRenderer>& renderer) {
    DataModel::shared().devices.push_back(renderer);
    DataModel::shared().curRendererId = renderer->id();
  }

  // Activates the page and switches list play on, as the screen's play button does.
  void activateAndPlay() {
    page_->activate(screen_);
    page_->playOrPause();
    host_.settle();
  }

  Settings& settings() { return *SettingsManager::shared().currentSettings; }

  testsupport::ScreenHost host_;
  std::shared_ptr<MusicViewController> page_;
  std::shared_ptr<FakeScreen> screen_ = std::make_shared<FakeScreen>();
  std::vector<std::shared_ptr<RecordingRenderer>> players_;
};

TEST_F(MusicPageTest, LayoutPutsASquareArtAboveTheTitleLine) {
  showPage(serverSong("s1"));
  const auto art = page_->imageView->frame();
  EXPECT_EQ(art.size.width, art.size.height);
  EXPECT_EQ(page_->albumView->frame().origin.y, art.origin.y);
  EXPECT_EQ(page_->albumView->frame().size.height, art.size.height);
  EXPECT_EQ(page_->albumView->frame().size.width, kPhone.width);
  const auto blank = page_->blankView->frame();
  EXPECT_EQ(blank.origin.y, art.origin.y + art.size.height);
  EXPECT_GE(blank.size.height, 200);
  EXPECT_EQ(page_->titleLabel->center().y, blank.size.height / 2);
  EXPECT_EQ(page_->playModeButton->center().y, page_->titleLabel->center().y);
  EXPECT_EQ(page_->playModeButton->frame().origin.x + page_->playModeButton->frame().size.width,
            page_->titleLabel->frame().origin.x - 20);
  EXPECT_TRUE(
      std::dynamic_pointer_cast<MusicViewController>(PreviewViewController::makePageForType(BAItemType::audioItem)));
}

// Art or the artist and album across the grey band, and the title line, by kind of song.
TEST_F(MusicPageTest, ArtOrNoArtLabelAndTitleLine) {
  testsupport::MediaFolder media;
  media.add("cover.mp3", [&media](const std::filesystem::path& file) {
    testsupport::makeSongWithCover(file, testsupport::makePicture(media.path() / "cover.png", "64x64"));
  });
  struct Case {
    const char* name;
    std::function<BAMediaItemPtr()> make;
    bool tablet;
    bool art;
    bool cover;  // a picture is in the image view
    const char* label;
    double fontSize;
    const char* title;
  };
  const std::string upnpTags = "<upnp:artist>Band</upnp:artist><upnp:album>Record</upnp:album>";
  const Case cases[] = {
      {"library song with a cover",
       [&] { return librarySong("Coastal Roads", "Harbour Songs", media("cover.mp3"), true); }, false, true, true, "",
       0, "Coastal Roads - Harbour Lights"},
      {"library song without a cover", [] { return librarySong("Coastal Roads", "Harbour Songs"); }, false, false,
       false, "Coastal Roads \r\n Harbour Songs", 40, "Coastal Roads - Harbour Lights"},
      {"library song without an album", [] { return librarySong("Coastal Roads", std::nullopt); }, false, false, false,
       "Harbour Lights", 40, "Coastal Roads - Harbour Lights"},
      {"library song without artist", [] { return librarySong(std::nullopt, "Harbour Songs"); }, false, false, false,
       "Harbour Lights", 40, "Harbour Lights"},
      {"on a tablet held upright", [] { return librarySong("Coastal Roads", "Harbour Songs"); }, true, false, false,
       "Coastal Roads \r\n Harbour Songs", 70, "Coastal Roads - Harbour Lights"},
      {"server song without thumbnail", [&] { return fakes::didlItem("u1", BAItemType::audioItem, "Tune", upnpTags); },
       false, false, false, "Band \r\n Record", 40, "Band - Tune"},
      {"server song with a thumbnail",
       [&] {
         return fakes::didlItem("u2", BAItemType::audioItem, "Tune",
                                upnpTags + "<upnp:albumArtURI>file:///covers/u2.jpg</upnp:albumArtURI>");
       },
       false, true, false, "", 0, "Band - Tune"},
      {"another kind of item", [] { return fakes::item("f1", "clip", BAItemType::audioItem); }, false, true, false, "",
       0, "clip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::DeviceInfo::setIdiom(c.tablet ? foundation::UserInterfaceIdiom::pad
                                              : foundation::UserInterfaceIdiom::phone);
    showPage(c.make(), c.tablet ? graphics::Size{768, 1024} : kPhone);
    EXPECT_EQ(page_->titleLabel->text(), c.title);
    EXPECT_EQ(page_->imageView->isHidden(), !c.art);
    EXPECT_EQ(page_->noAlbumLabel->isHidden(), c.art);
    if (c.art) {
      EXPECT_EQ(page_->imageView->image().has_value(), c.cover);
      continue;
    }
    EXPECT_FALSE(page_->imageView->image());
    EXPECT_EQ(page_->noAlbumLabel->text(), c.label);
    EXPECT_EQ(page_->noAlbumLabel->numberOfLines(), 0);
    EXPECT_EQ(page_->noAlbumLabel->font(), graphics::Font::named("HelveticaNeue-Bold", c.fontSize));
    EXPECT_EQ(page_->noAlbumLabel->textColor(), colorFromHex("0x666666", 1));
    EXPECT_NEAR(page_->noAlbumLabel->transform().rotation(), -std::numbers::pi / 4, 1e-9);
    // The page shows another song: the label turns by the same angle, not by twice it.
    page_->setNode(MediaNode::make(c.make(), std::make_shared<fakes::FakeSource>()));
    EXPECT_NEAR(page_->noAlbumLabel->transform().rotation(), -std::numbers::pi / 4, 1e-9);
  }
}

// Without a cover the artist and album lie turned across the grey square, which clips them: on a
// short page (a window of 320 x 480) the type gets smaller so that both show whole; where the
// square has room the type keeps its size.
TEST_F(MusicPageTest, ArtistAndAlbumShowWholeInTheSquareOfASmallWindow) {
  struct Case {
    const char* name;
    graphics::Size size;
    const char* artist;
    const char* album;
    double fontSize;  // 0: smaller than 40, whatever fits
  };
  const Case cases[] = {
      {"phone", kPhone, "City Sketches", "Night Trains", 40},
      {"long names", {320, 480}, "The Night Train Orchestra", "Songs for the Last Departure", 0},
      {"smaller still", {320, 400}, "City Sketches", "Night Trains", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    showPage(librarySong(c.artist, c.album), c.size);
    const auto& label = page_->noAlbumLabel;
    ASSERT_FALSE(label->isHidden());
    const auto square = page_->albumView->bounds();
    ASSERT_GT(square.size.height, 0);
    // The turned label's outline, in the square's space.
    const auto turned = label->frame();
    EXPECT_GE(turned.origin.x, square.origin.x - 0.5);
    EXPECT_GE(turned.origin.y, square.origin.y - 0.5);
    EXPECT_LE(turned.origin.x + turned.size.width, square.origin.x + square.size.width + 0.5) << "cut at the side";
    EXPECT_LE(turned.origin.y + turned.size.height, square.origin.y + square.size.height + 0.5) << "cut at the bottom";
    const auto needed = label->sizeThatFits({0, 0});
    EXPECT_GE(label->bounds().size.width, needed.width - 0.01) << "a line is cut";
    EXPECT_GE(label->bounds().size.height, needed.height - 0.01) << "a line is missing";
    if (c.fontSize > 0) {
      EXPECT_EQ(label->font(), graphics::Font::named("HelveticaNeue-Bold", c.fontSize));
    } else {
      EXPECT_LT(label->font().size(), 40);
    }
  }
}

TEST_F(MusicPageTest, PlayModeButtonCyclesTheModesInMemory) {
  showPage(serverSong("s1"));
  EXPECT_TRUE(shows(page_->playModeButton->image(ui::ControlState::normal), "TableView_Music_Repeat"));
  const struct {
    PlayMode mode;
    const char* image;
  } steps[] = {{PlayMode::singleLoop, "TableView_Music_RepeatOne"},
               {PlayMode::random, "TableView_Music_Shuffle"},
               {PlayMode::loop, "TableView_Music_Repeat"}};
  for (const auto& step : steps) {
    host_.tap(page_->playModeButton);
    EXPECT_EQ(settings().playmode, step.mode);
    EXPECT_TRUE(shows(page_->playModeButton->image(ui::ControlState::normal), step.image)) << step.image;
  }
  settings().playmode = PlayMode::random;
  SettingsManager::resetShared();
  EXPECT_EQ(settings().playmode, PlayMode::loop) << "the mode is not saved";
}

TEST_F(MusicPageTest, ListPlayStartsHalfASecondAfterActivation) {
  auto song = serverSong("s1");
  showPage(song);
  screen_->listPlaying = false;
  page_->activate(screen_);
  EXPECT_EQ(screen_->shownTitle, "song s1");
  dispatch::main().advance(5);
  EXPECT_TRUE(song->preparations.empty()) << "without list play nothing starts until the play button";

  page_->deactivate(nullptr, false);
  screen_->listPlaying = true;
  page_->activate(screen_);
  dispatch::main().advance(MusicViewController::autoStartSeconds - 0.1);
  EXPECT_TRUE(song->preparations.empty());
  dispatch::main().advance(0.1);
  ASSERT_EQ(song->preparations.size(), 1u);
  EXPECT_EQ(song->preparations[0].option->startPosition, -1);
  ASSERT_EQ(players_.size(), 1u) << "no renderer chosen: this computer's player";
  EXPECT_EQ(screen_->status, "") << "no notice for this computer";
  EXPECT_EQ(players_[0]->delegate().get(), static_cast<BARenderDelegate*>(page_.get()));

  song->preparations[0].progress(ProgressType::downloading, 0.5);
  ASSERT_TRUE(page_->hud);
  EXPECT_EQ(page_->hud->labelText(), "Downloading");
  EXPECT_EQ(page_->hud->mode(), ui::ProgressHUD::Mode::annularDeterminate);
  song->preparations[0].completion(true);
  EXPECT_FALSE(page_->hud) << "each preparation shows a ring of its own";
  EXPECT_EQ(players_[0]->calls, std::vector<std::string>{"setItem s1"});
}

// A song of this computer always goes to a network renderer as an exported file.
TEST_F(MusicPageTest, LibrarySongOnANetworkRendererIsAlwaysExported) {
  for (const auto transcoding : {Transcoding::off, Transcoding::auto_, Transcoding::on}) {
    SCOPED_TRACE(static_cast<int>(transcoding));
    DataModel::resetShared();
    settings().transcoding = transcoding;
    auto tv = speaker("kitchen");
    choose(tv);
    auto song = librarySong("Coastal Roads", "Harbour Songs");
    showPage(song);
    activateAndPlay();
    dispatch::main().advance(MusicViewController::switchSeconds);
    ASSERT_EQ(song->preparations.size(), 1u);
    EXPECT_EQ(song->preparations[0].option->transcoding, Transcoding::on);
    EXPECT_EQ(screen_->status, "Starting playback on Speaker kitchen...");
  }
}

// This computer's player reads the library's file itself: the song goes to it with nothing
// prepared, whatever the transcoding setting (how it then plays: MusicPageOnThisComputerTest).
TEST_F(MusicPageTest, LibrarySongGoesToThisComputersPlayerUnprepared) {
  for (const auto transcoding : {Transcoding::off, Transcoding::auto_, Transcoding::on}) {
    SCOPED_TRACE(static_cast<int>(transcoding));
    DataModel::resetShared();
    players_.clear();
    settings().transcoding = transcoding;
    auto song = librarySong("Coastal Roads", "Harbour Songs");
    showPage(song);
    activateAndPlay();
    EXPECT_TRUE(song->preparations.empty());
    ASSERT_EQ(players_.size(), 1u);
    EXPECT_EQ(players_[0]->calls, std::vector<std::string>{"setItem 7"});
    EXPECT_EQ(screen_->status, "") << "no status line for this computer";
  }
}

// A song goes to a network renderer as its own file when the renderer's sink list takes its type,
// whatever the transcoding setting; a song that neither goes so nor can be exported is not sent, and
// the error names the renderer and the format it does not take, not the Wi-Fi.
TEST_F(MusicPageTest, LibrarySongGoesAsItsOwnFileOrTheErrorNamesItsFormat) {
  struct Case {
    const char* extension;
    const char* sinks;
    const char* refusal;  // the alert's message, or none when the song is sent
  };
  const char* takesFlacAndOgg = "http-get:*:audio/mpeg:*,http-get:*:audio/flac:*,http-get:*:audio/ogg:*";
  const Case cases[] = {
      {"flac", takesFlacAndOgg, nullptr},
      {"ogg", takesFlacAndOgg, nullptr},
      {"opus", takesFlacAndOgg, nullptr},
      {"flac", "http-get:*:audio/mpeg:*",
       "This file cannot be played on this TV.\nSpeaker kitchen does not support the format of Harbour Lights (FLAC)."},
      {"ogg", "",
       "This file cannot be played on this TV.\nSpeaker kitchen does not support the format of Harbour Lights (Ogg)."},
      {"opus", "http-get:*:video/mp4:*",
       "This file cannot be played on this TV.\nSpeaker kitchen does not support the format of Harbour Lights (Opus)."},
  };
  for (const auto& c : cases) {
    for (const auto transcoding : {Transcoding::off, Transcoding::auto_, Transcoding::on}) {
      SCOPED_TRACE(std::string(c.extension) + " to " + c.sinks + ", transcoding " +
                   std::to_string(static_cast<int>(transcoding)));
      DataModel::resetShared();
      settings().transcoding = transcoding;
      auto tv = speaker("kitchen");
      tv->sinks = c.sinks;
      choose(tv);
      auto song = librarySong("Coastal Roads", "Harbour Songs", {}, false, c.extension);
      showPage(song);
      activateAndPlay();
      dispatch::main().advance(MusicViewController::switchSeconds);
      host_.settle();
      auto alert = std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
      if (!c.refusal) {
        EXPECT_FALSE(alert) << "no error";
        ASSERT_EQ(song->preparations.size(), 1u);
        const auto& option = *song->preparations[0].option;
        EXPECT_EQ(option.protocolInfo, c.sinks) << "the item learns what the renderer takes";
        EXPECT_TRUE(song->sendsOwnFile(option));
        song->preparations[0].completion(true);
        EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "setItem 7"), 1) << "the song is sent";
        continue;
      }
      EXPECT_TRUE(song->preparations.empty()) << "nothing is exported";
      EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "setItem 7"), 0) << "nothing is sent";
      EXPECT_FALSE(screen_->listPlaying);
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->message(), c.refusal);
      alert->dismiss(false);
      host_.settle();
    }
  }
}

// Songs of a real music folder, played by this computer's own player (its sound going nowhere).
class MusicPageOnThisComputerTest : public MusicPageTest {
 protected:
  void SetUp() override {
    MusicPageTest::SetUp();
    media::AudioOutput::setFactory(
        [](const media::AudioOutput::Format& format) { return std::make_unique<media::NullAudioOutput>(format); });
    foundation::Application::shared().setState(foundation::ApplicationState::active);
    MusicViewController::setLocalPlayerMaker([this] {
      made_.push_back(std::make_shared<BasicRenderer>());
      return made_.back();
    });
    fs::create_directories(root_ / "Music");
    media::MusicLibrary::shared().setFolder(root_ / "Music");
  }
  void TearDown() override {
    host_.close();
    page_.reset();
    made_.clear();
    dispatch::main().runUntilIdle();
    media::MusicLibrary::shared().setFolder({});
    foundation::Application::shared().resetForTesting();
    media::AudioOutput::setFactory(nullptr);
    MusicPageTest::TearDown();
  }

  std::vector<std::shared_ptr<BasicRenderer>> made_;
};

// Each format the library lists plays from its file under every transcoding setting, and nothing
// is exported.
TEST_F(MusicPageOnThisComputerTest, EveryLibrarySongPlaysFromItsFileWhateverTheTranscoding) {
  for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg", "tone.opus"}) {
    ASSERT_FALSE(testsupport::makeAudio(root_ / "Music" / name, 30).empty());
  }
  auto& library = media::MusicLibrary::shared();
  library.reload();
  ASSERT_EQ(library.songs().size(), 4u);
  const auto exports = foundation::AppFolders::documents() / "audios";

  for (const auto& song : library.songs()) {
    for (const auto transcoding : {Transcoding::off, Transcoding::auto_, Transcoding::on}) {
      SCOPED_TRACE(song->file.filename().string() + " " + std::to_string(static_cast<int>(transcoding)));
      DataModel::resetShared();
      made_.clear();
      settings().transcoding = transcoding;
      showPage(std::make_shared<LocalMusicItem>(song));
      activateAndPlay();
      ASSERT_EQ(made_.size(), 1u);
      const auto player = made_[0];
      EXPECT_TRUE(player->hasAudioPlayer()) << "the player opened the song's file";
      dispatch::main().runUntilIdle();
      EXPECT_EQ(player->state(), BARenderState::playing);
      EXPECT_TRUE(screen_->listPlaying);
      EXPECT_FALSE(screen_->controlBarHidden) << "the duration is known";
      EXPECT_TRUE(
          dispatch::main().runUntil([&] { return player->position() > 0; }, peerlimits::seconds(peerlimits::kState)))
          << "the song plays";
      EXPECT_FALSE(fs::exists(exports)) << "nothing was exported";
      EXPECT_FALSE(host_.navigation->presentedViewController()) << "no error";
      page_->deactivate(nullptr, true);
      EXPECT_EQ(player->state(), BARenderState::stopped);
    }
  }
}

// Only a `stopped` report from the page's own renderer outside a take-over ends the song.
TEST_F(MusicPageTest, StoppedReportEndsTheSongOnlyFromThePagesRenderer) {
  struct Case {
    const char* name;
    bool otherRenderer;
    bool switching;
    int finished;
  };
  const Case cases[] = {
      {"the page's renderer", false, false, 1},
      {"another renderer", true, false, 0},
      {"while the screen switches", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    auto tv = speaker("tv");
    choose(tv);
    auto song = serverSong("s1");
    showPage(song);
    *screen_ = FakeScreen{};
    page_->activate(screen_);
    page_->startPlayback(-1);
    song->preparations.back().completion(true);
    tv->report(BARenderState::playing);
    EXPECT_TRUE(screen_->listPlaying);
    screen_->switching = c.switching;
    screen_->progress.clear();
    page_->stateUpdated(c.otherRenderer ? "someone else" : "tv", "s1", BARenderState::stopped, -1);
    EXPECT_EQ(screen_->finished, c.finished);
    EXPECT_EQ(tv->calls.back(), "stop");
    EXPECT_FALSE(tv->delegate());
    EXPECT_EQ(page_->renderer(), tv) << "the renderer stays the page's";
    ASSERT_FALSE(screen_->progress.empty()) << "the controls are reset";
    EXPECT_TRUE(screen_->controlBarHidden);
  }
}

// A song keeps its place for the page's life: when its TV is taken elsewhere, restarts, is stopped
// from outside or does not answer, play starts the song there again where it stood, and so does a
// move to this computer (the TV's record gone, or this computer chosen) or to another speaker. What
// the page believed of the TV stays behind: once the song plays on its new target the status line
// names that target as the play-to list does (nothing for this computer), neither the TV's silence
// nor this computer's player by its internal name, and the old TV's word no longer reaches the
// page.
TEST_F(MusicPageTest, ASongGoesOnWhereItStoodWhenItsRendererLetItGo) {
  enum class Then { play, moveHere, moveToAnotherSpeaker };
  const std::pair<const char*, Then> thens[] = {
      {"play", Then::play}, {"moved here", Then::moveHere}, {"to another speaker", Then::moveToAnotherSpeaker}};
  const int codes[] = {kRenderCodeOtherMedia, kRenderCodeMediaGone, kRenderCodeStoppedElsewhere,
                       kRenderCodeNotAnswering};
  for (const auto& [thenName, then] : thens) {
    for (const int code : codes) {
      SCOPED_TRACE(std::string(thenName) + ", " + std::to_string(code));
      DataModel::resetShared();
      players_.clear();
      auto tv = speaker("tv");
      auto other = speaker("den");
      DataModel::shared().devices.push_back(other);
      choose(tv);
      auto song = serverSong("s1");
      showPage(song);
      *screen_ = FakeScreen{};
      page_->activate(screen_);
      page_->startPlayback(-1);
      song->preparations.back().completion(true);
      tv->report(BARenderState::playing);
      page_->positionChanged(157);
      tv->report(BARenderState::interrupted, code);
      EXPECT_EQ(screen_->finished, 0) << "not the song's end";
      EXPECT_FALSE(screen_->listPlaying);
      ASSERT_NE(screen_->status, "") << "the status line says what happened";

      switch (then) {
        case Then::play:
          page_->playOrPause();
          break;
        case Then::moveHere:
          DataModel::shared().curRendererId = foundation::DeviceInfo::deviceName();
          page_->restart();
          break;
        case Then::moveToAnotherSpeaker:
          DataModel::shared().curRendererId = other->id();
          page_->restart();
          break;
      }
      ASSERT_EQ(song->preparations.size(), 2u) << "the song starts again";
      EXPECT_EQ(song->preparations.back().option->startPosition, 157);
      if (then == Then::play) continue;
      song->preparations.back().completion(true);
      std::shared_ptr<RecordingRenderer> target = other;
      if (then == Then::moveHere) {
        ASSERT_EQ(players_.size(), 1u);
        target = players_[0];
      }
      const std::string said = then == Then::moveToAnotherSpeaker ? "Starting playback on Speaker den..." : "";
      EXPECT_EQ(screen_->status, said);
      // The notice goes once the new target plays the song.
      target->report(BARenderState::playing);
      EXPECT_EQ(screen_->status, "") << "not the old TV's silence ended";
      EXPECT_TRUE(screen_->listPlaying);
      tv->report(BARenderState::interrupted, kRenderCodeNotAnswering);
      EXPECT_EQ(screen_->status, "") << "the old TV's word no longer reaches the page";
      EXPECT_TRUE(screen_->listPlaying);
    }
  }
}

// A pause while the song is on its way to its speaker holds its start: in the take-over's wait (the
// speaker held nothing of the page's, so the page stops it and starts the song 2 s later) and while
// the song is prepared (a song of this computer exported, a server's song fetched). Nothing goes to
// the speaker then or when the wait and the preparation end, the toolbar shows play, and play sends
// the song with what that preparation made, without preparing it again. Play before the end lets
// the start go on as usual. Taps are on the toolbar's play/pause button, as the screen passes them
// on.
TEST_F(MusicPageTest, APauseWhileTheSongIsPreparedHoldsItsStart) {
  enum class Pause { none, inTheTakeOver, inTheTakeOverThenPlay, beforeTheFirstReport, pause, pauseThenPlay };
  const std::pair<const char*, Pause> pauses[] = {
      {"no pause", Pause::none},
      {"pause in the take-over's wait", Pause::inTheTakeOver},
      {"pause, then play, in the take-over's wait", Pause::inTheTakeOverThenPlay},
      {"pause before the first report", Pause::beforeTheFirstReport},
      {"pause", Pause::pause},
      {"pause, then play", Pause::pauseThenPlay}};
  auto tapPlayPause = [this] {
    screen_->listPlaying = !screen_->listPlaying;
    if (screen_->listPlaying) {
      page_->playOrPause();
    } else {
      page_->pause();
    }
    host_.settle();
  };
  for (const bool exported : {true, false}) {
    for (const auto& [pauseName, pause] : pauses) {
      for (const bool success : {true, false}) {
        SCOPED_TRACE(std::string(exported ? "export, " : "server song, ") + pauseName +
                     (success ? ", success" : ", failure"));
        DataModel::resetShared();
        *screen_ = FakeScreen{};
        auto tv = speaker("kitchen");
        choose(tv);
        std::shared_ptr<LibrarySong> library;
        std::shared_ptr<ServerSong> server;
        if (exported) {
          library = librarySong("Coastal Roads", "Harbour Songs");
          showPage(library);
        } else {
          server = serverSong("s1");
          showPage(server);
        }
        auto& preparations = library ? library->preparations : server->preparations;
        page_->activate(screen_);
        tapPlayPause();
        EXPECT_TRUE(screen_->switching) << "the speaker holds nothing of the page's: it is taken over";
        dispatch::main().advance(MusicViewController::switchSeconds / 2);
        if (pause == Pause::inTheTakeOver || pause == Pause::inTheTakeOverThenPlay) tapPlayPause();
        if (pause == Pause::inTheTakeOverThenPlay) tapPlayPause();
        dispatch::main().advance(MusicViewController::switchSeconds);
        host_.settle();
        EXPECT_FALSE(screen_->switching);
        ASSERT_EQ(preparations.size(), 1u) << "the wait ends in the preparation";
        EXPECT_EQ(tv->calls, std::vector<std::string>{"stop"})
            << "the take-over's stop, and no pause: the speaker holds nothing of the page's to pause";
        tv->calls.clear();
        const auto report = [&](double fraction) {
          if (exported) preparations[0].progress(ProgressType::transcoding, fraction);
        };
        if (pause == Pause::beforeTheFirstReport) tapPlayPause();
        report(0.3);
        if (pause == Pause::pause || pause == Pause::pauseThenPlay) tapPlayPause();
        if (pause == Pause::pauseThenPlay) tapPlayPause();
        report(0.6);
        dispatch::main().advance(MusicViewController::switchSeconds);
        EXPECT_EQ(preparations.size(), 1u) << "the preparation under way is not begun again";
        const bool held =
            pause == Pause::inTheTakeOver || pause == Pause::beforeTheFirstReport || pause == Pause::pause;
        EXPECT_EQ(screen_->listPlaying, !held);
        preparations[0].completion(success);
        host_.settle();

        const auto sent = std::count_if(tv->calls.begin(), tv->calls.end(),
                                        [](const std::string& call) { return call.starts_with("setItem"); });
        EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "pause"), 0)
            << "the speaker holds nothing of the page's to pause";
        if (!success) {
          EXPECT_EQ(sent, 0);
          EXPECT_FALSE(screen_->listPlaying);
          continue;
        }
        EXPECT_EQ(sent, held ? 0 : 1) << (held ? "held by the pause" : "started at the end");
        EXPECT_EQ(screen_->listPlaying, !held);
        if (!held) continue;
        tapPlayPause();
        dispatch::main().advance(MusicViewController::switchSeconds);
        EXPECT_EQ(std::count_if(tv->calls.begin(), tv->calls.end(),
                                [](const std::string& call) { return call.starts_with("setItem"); }),
                  1)
            << "play sends it";
        EXPECT_EQ(std::count(tv->calls.begin(), tv->calls.end(), "stop"), 0) << "no take-over";
        EXPECT_EQ(preparations.size(), 1u) << "nothing is prepared again";
        EXPECT_TRUE(screen_->listPlaying);
      }
    }
  }
}

TEST_F(MusicPageTest, DurationShowsTheProgressBarAndMovesTheTitleUp) {
  auto tv = speaker("tv");
  choose(tv);
  showPage(serverSong("s1"));
  page_->activate(screen_);
  const double centre = page_->titleLabel->center().y;
  for (const double nothing : {0.0, kNaN}) {
    page_->durationAvailable(nothing);
    host_.settle();
    EXPECT_TRUE(screen_->progress.empty() || screen_->progress.back().duration == 0);
    EXPECT_TRUE(screen_->controlBarHidden);
    EXPECT_EQ(page_->titleLabel->center().y, centre);
  }
  screen_->slider->setMaximumValue(1000);
  const auto counted = SettingsManager::shared().streamingTimes;
  page_->durationAvailable(215);
  host_.settle();
  ASSERT_FALSE(screen_->progress.empty());
  EXPECT_EQ(screen_->progress.back().position, 0);
  EXPECT_EQ(screen_->progress.back().duration, 215);
  EXPECT_FALSE(screen_->controlBarHidden);
  EXPECT_EQ(page_->titleLabel->center().y, centre + MusicViewController::progressTitleOffset);
  EXPECT_EQ(SettingsManager::shared().streamingTimes, counted + 1);

  page_->positionChanged(61.7);
  EXPECT_EQ(screen_->label->text(), "01:02");
  EXPECT_DOUBLE_EQ(screen_->slider->value(), 61.7);
  EXPECT_EQ(page_->currentPosition, 61);
  page_->positionChanged(kNaN);
  EXPECT_EQ(page_->currentPosition, 61) << "a position that is not a number keeps the last";
}

// A page change stops a network renderer; leaving the screen stops only this computer's player.
TEST_F(MusicPageTest, DeactivationStopsANetworkRendererOnlyOnAPageChange) {
  struct Case {
    const char* name;
    bool network;
    bool leaving;
    bool stopped;
  };
  const Case cases[] = {
      {"network, page change", true, false, true},
      {"network, screen left", true, true, false},
      {"this computer, page change", false, false, true},
      {"this computer, screen left", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    players_.clear();
    if (c.network) choose(speaker("tv"));
    auto song = serverSong("s1");
    showPage(song);
    page_->activate(screen_);
    page_->startPlayback(-1);
    song->preparations.back().completion(true);
    auto renderer = std::static_pointer_cast<RecordingRenderer>(page_->renderer());
    renderer->currentState = BARenderState::playing;
    page_->deactivate(nullptr, c.leaving);
    EXPECT_EQ(renderer->calls.back() == "stop", c.stopped);
    EXPECT_FALSE(renderer->delegate()) << "a renderer left playing reports no more to the page";
    EXPECT_GE(song->cancels, 1);
  }
}

// The play button on a network renderer that is busy: stop it, and start the song 2 s later.
TEST_F(MusicPageTest, PlayTakesOverABusyNetworkRendererAfterTwoSeconds) {
  auto tv = speaker("tv");
  choose(tv);
  tv->currentState = BARenderState::playing;
  auto song = serverSong("s1");
  showPage(song);
  page_->activate(screen_);
  page_->playOrPause();
  EXPECT_TRUE(screen_->switching);
  EXPECT_EQ(tv->calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(screen_->shownTitle, "song s1");
  // The stop the page asked for is no end of the song.
  page_->stateUpdated("tv", "s1", BARenderState::stopped, -1);
  EXPECT_EQ(screen_->finished, 0);

  dispatch::main().advance(MusicViewController::switchSeconds - 0.1);
  EXPECT_TRUE(song->preparations.empty());
  dispatch::main().advance(0.1);
  ASSERT_EQ(song->preparations.size(), 1u);
  EXPECT_FALSE(screen_->switching);
  song->preparations[0].completion(true);
  EXPECT_EQ(tv->calls.back(), "setItem s1");

  // Holding this song and paused: resume, restoring the progress bar from the item's duration.
  tv->currentState = BARenderState::paused;
  screen_->controlBarHidden = true;
  page_->playOrPause();
  EXPECT_EQ(tv->calls.back(), "play");
  ASSERT_FALSE(screen_->progress.empty());
  EXPECT_EQ(screen_->progress.back().duration, 215);
  EXPECT_EQ(song->preparations.size(), 1u);
}

// The play-to sheet's choice while a song plays on the TV: the TV stops and the song plays on the
// chosen renderer; this computer, which the registry does not list, plays it with its own player.
// A choice that names a renderer gone meanwhile plays nowhere and switches list play off. When the
// TV's record is gone (it expired, as the screen then chooses this computer) the song moves here
// from where the TV was, and the gone TV is sent nothing, not even the stop. A song paused on the
// TV keeps its place as a playing one does and waits there, paused, sent nowhere, until play starts
// it from that place. All the while the control bar shows where the song stands, not 00:00.
TEST_F(MusicPageTest, RestartPlaysOnTheNewChoiceThisComputerIncluded) {
  struct Case {
    const char* name;
    std::optional<std::string> choice;
    bool here;
    bool tvGone;
    bool paused;
  };
  const Case cases[] = {
      {"this computer by name", foundation::DeviceInfo::deviceName(), true, false, false},
      {"nothing chosen", std::nullopt, true, false, false},
      {"a renderer that left", "gone", false, false, false},
      {"the TV's record gone", foundation::DeviceInfo::deviceName(), true, true, false},
      {"paused, this computer by name", foundation::DeviceInfo::deviceName(), true, false, true},
      {"paused, the TV's record gone", foundation::DeviceInfo::deviceName(), true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    players_.clear();
    *screen_ = FakeScreen{};
    screen_->slider->setMaximumValue(1000);
    auto tv = speaker("tv");
    choose(tv);
    auto song = serverSong("s1");
    showPage(song);
    page_->activate(screen_);
    page_->startPlayback(-1);
    ASSERT_EQ(song->preparations.size(), 1u);
    song->preparations[0].completion(true);
    tv->currentState = c.paused ? BARenderState::paused : BARenderState::playing;
    tv->currentPosition = 27;
    screen_->listPlaying = !c.paused;

    if (c.tvGone) DataModel::shared().removeDevice(tv->id());
    tv->calls.clear();
    DataModel::shared().curRendererId = c.choice;
    page_->restart();
    EXPECT_EQ(tv->calls, c.tvGone ? std::vector<std::string>{} : std::vector<std::string>{"stop"});
    EXPECT_FALSE(tv->delegate()) << "the TV's reports no longer reach the page";
    EXPECT_EQ(page_->renderer() != nullptr, c.here);
    if (!c.here) {
      EXPECT_FALSE(screen_->listPlaying);
      EXPECT_EQ(song->preparations.size(), 1u);
      continue;
    }
    ASSERT_EQ(players_.size(), 1u);
    EXPECT_EQ(page_->renderer(), players_[0]);
    ASSERT_EQ(song->preparations.size(), 2u);
    EXPECT_EQ(song->preparations[1].option->startPosition, 27) << "from where the TV was";
    EXPECT_EQ(screen_->label->text(), "00:27") << "the bar keeps the place";
    EXPECT_EQ(screen_->slider->value(), 27);
    EXPECT_FALSE(screen_->controlBarHidden);
    song->preparations[1].completion(true);
    const auto sent = std::count(players_[0]->calls.begin(), players_[0]->calls.end(), "setItem s1");
    EXPECT_EQ(sent, c.paused ? 0 : 1) << (c.paused ? "the pause holds it" : "it plays on");
    EXPECT_EQ(screen_->listPlaying, !c.paused);
    if (c.paused) {
      EXPECT_EQ(screen_->label->text(), "00:27") << "it waits where it stood";
      screen_->listPlaying = true;
      page_->playOrPause();
      EXPECT_EQ(players_[0]->calls, std::vector<std::string>{"setItem s1"}) << "play starts it";
      EXPECT_EQ(song->preparations.size(), 2u) << "with what was prepared, from its place";
      EXPECT_TRUE(screen_->listPlaying);
    }
    // The player names the length before the position it starts at.
    page_->durationAvailable(215);
    EXPECT_EQ(screen_->progress.back().duration, 215);
    EXPECT_EQ(screen_->label->text(), "00:27") << "not 00:00 until the player names a position";
    EXPECT_EQ(screen_->slider->value(), 27);
    page_->positionChanged(28);
    EXPECT_EQ(screen_->label->text(), "00:28");
  }
}

// Song B chosen for a TV that still plays song A of an earlier page: B starts from its beginning,
// not where A was.
TEST_F(MusicPageTest, RestartTakesNoPositionFromAnotherSongTheRendererPlays) {
  auto tv = speaker("tv");
  choose(tv);
  tv->setItem(serverSong("a"), std::make_shared<PreviewOption>());
  tv->currentState = BARenderState::playing;
  tv->currentPosition = 44;
  auto song = serverSong("b");
  showPage(song);
  page_->activate(screen_);
  page_->restart();
  dispatch::main().advance(MusicViewController::switchSeconds);
  ASSERT_EQ(song->preparations.size(), 1u);
  EXPECT_EQ(song->preparations[0].option->startPosition, -1) << "not the 44 s of song a";
}

// A take-over whose page was paged away starts nothing there but still ends the switch, so that
// the next page's songs move the list on.
TEST_F(MusicPageTest, TakeOverOfAPageLeftMeanwhileOnlyEndsTheSwitch) {
  auto tv = speaker("tv");
  choose(tv);
  tv->currentState = BARenderState::playing;
  auto song = serverSong("s1");
  showPage(song);
  page_->activate(screen_);
  page_->playOrPause();
  ASSERT_TRUE(screen_->switching);
  page_->deactivate(nullptr, false);
  dispatch::main().advance(MusicViewController::switchSeconds);
  EXPECT_TRUE(song->preparations.empty());
  EXPECT_FALSE(screen_->switching);
}

// A changed transcoding choice starts a media server's song again on its renderer, from where it
// played. A start on its way has nothing on the renderer yet, whatever the renderer's state: it is
// prepared again as the settings now say, and a pause that held it holds the new one, which play
// then sends.
TEST_F(MusicPageTest, ApplySettingsRestartsOnlyAServerSongWhoseTranscodingChanged) {
  struct Case {
    const char* name;
    bool library;
    Transcoding now;
    BARenderState state;
    bool held;  // a pause held the song's start: its preparation has not ended
    bool restarted;
  };
  const Case cases[] = {
      {"library song", true, Transcoding::off, BARenderState::playing, false, false},
      {"transcoding unchanged", false, Transcoding::auto_, BARenderState::playing, false, false},
      {"renderer stopped", false, Transcoding::off, BARenderState::stopped, false, false},
      {"changed while playing", false, Transcoding::off, BARenderState::playing, false, true},
      {"changed while paused", false, Transcoding::off, BARenderState::paused, false, true},
      {"changed while a pause holds the start, renderer stopped", false, Transcoding::off, BARenderState::stopped, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    *screen_ = FakeScreen{};
    auto tv = speaker("tv");
    choose(tv);
    settings().lastTranscoding = Transcoding::auto_;
    settings().transcoding = Transcoding::auto_;
    auto server = c.library ? nullptr : serverSong("s1");
    BAMediaItemPtr item = c.library ? BAMediaItemPtr(librarySong("A", "B")) : BAMediaItemPtr(server);
    showPage(item);
    page_->activate(screen_);
    page_->startPlayback(-1);
    if (c.held) {
      page_->pause();
    } else if (server) {
      server->preparations.back().completion(true);
    } else {
      tv->setItem(item, std::make_shared<PreviewOption>());
    }
    tv->currentState = c.state;
    tv->currentPosition = 42;
    tv->calls.clear();
    settings().transcoding = c.now;
    EXPECT_EQ(page_->applySettings(std::nullopt), c.restarted);
    if (!c.restarted) {
      EXPECT_TRUE(tv->calls.empty());
      continue;
    }
    auto& preparations = server->preparations;
    ASSERT_EQ(preparations.size(), 2u);
    EXPECT_EQ(tv->calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(preparations[1].option->startPosition, c.state == BARenderState::playing ? 42 : -1);
    EXPECT_EQ(preparations[1].option->transcoding, Transcoding::off);
    if (!c.held) continue;
    preparations[1].completion(true);
    EXPECT_EQ(tv->calls, std::vector<std::string>{"stop"}) << "the pause still holds it";
    EXPECT_FALSE(screen_->listPlaying);
    screen_->listPlaying = true;
    page_->playOrPause();
    EXPECT_EQ(tv->calls, (std::vector<std::string>{"stop", "setItem s1"})) << "play sends it";
    EXPECT_EQ(preparations.size(), 2u);
  }
}

TEST_F(MusicPageTest, FailuresSwitchListPlayOffAndShowTheError) {
  auto tv = speaker("tv");
  choose(tv);
  auto song = serverSong("s1");
  showPage(song);
  page_->activate(screen_);
  screen_->listPlaying = true;
  page_->startPlayback(-1);
  song->preparations[0].completion(false);
  host_.settle();
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_FALSE(screen_->listPlaying);
  EXPECT_EQ(tv->calls, std::vector<std::string>{"stop"});
  alert->dismiss(false);
  host_.settle();

  // Reports about another item change nothing; the renderer's own loading shows the spinner.
  page_->startPlayback(-1);
  song->preparations.back().completion(true);
  page_->stateUpdated("tv", "other", BARenderState::playing, -1);
  EXPECT_FALSE(screen_->listPlaying);
  tv->report(BARenderState::loading);
  EXPECT_TRUE(ui::ProgressHUD::HUDForView(page_->view()));
  tv->report(BARenderState::playing);
  EXPECT_FALSE(ui::ProgressHUD::HUDForView(page_->view()));
  EXPECT_TRUE(screen_->listPlaying);
  EXPECT_TRUE(screen_->startDate) << "streaming to a renderer is timed";
  tv->report(BARenderState::fileError);
  host_.settle();
  alert = std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_FALSE(screen_->listPlaying);
  EXPECT_FALSE(screen_->startDate);
}

// A TV that cannot pause the song plays on after a pause: the button shows pause again, the status
// line says so once for the song, and play while it plays sends nothing (a take-over would stop
// the song and start it from 0:00); before the TV's word, play follows the pause. A TV that cannot seek it is said once too. A TV that refuses
// the song's type says so, not that the Wi-Fi failed.
TEST_F(MusicPageTest, ATvThatCannotPauseOrSeekIsSaidOnceAndTheSongNeverRestarts) {
  auto tv = speaker("tv");
  choose(tv);
  auto song = serverSong("s1");
  showPage(song);
  page_->activate(screen_);
  screen_->listPlaying = true;
  page_->startPlayback(-1);
  song->preparations[0].completion(true);
  tv->report(BARenderState::playing);
  tv->calls.clear();
  // Pause and play before a slow TV answered the pause: play goes after the pause, nothing more.
  page_->pause();
  page_->playOrPause();
  host_.settle();
  EXPECT_EQ(tv->calls, (std::vector<std::string>{"pause", "play"}));
  EXPECT_EQ(song->preparations.size(), 1u);
  tv->calls.clear();

  for (int tap = 0; tap < 2; ++tap) {
    SCOPED_TRACE(tap == 0 ? "first pause" : "second pause");
    screen_->status.clear();
    screen_->listPlaying = false;
    page_->pause();
    EXPECT_EQ(tv->calls.back(), "pause");
    tv->report(BARenderState::playing, kRenderCodeCannotPause);
    EXPECT_TRUE(screen_->listPlaying) << "the TV plays on: the button shows pause";
    EXPECT_EQ(screen_->status, tap == 0 ? "Speaker tv cannot pause this item" : "") << "said once for the song";
  }
  // Play tapped while the song still plays there (before or after the TV's word).
  tv->calls.clear();
  page_->playOrPause();
  host_.settle();
  EXPECT_EQ(tv->calls, std::vector<std::string>{}) << "nothing goes to the TV";
  EXPECT_FALSE(screen_->switching);
  EXPECT_EQ(song->preparations.size(), 1u) << "the song is not started again";

  tv->report(BARenderState::playing, kRenderCodeCannotSeek);
  EXPECT_EQ(screen_->status, "Speaker tv cannot seek this item");
  screen_->status.clear();
  tv->report(BARenderState::playing, kRenderCodeCannotSeek);
  EXPECT_EQ(screen_->status, "");
  page_->positionChanged(61);
  EXPECT_EQ(screen_->label->text(), "01:01") << "the bar follows the TV";

  tv->report(BARenderState::interrupted, kRenderCodeTypeRefused);
  host_.settle();
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), "Speaker tv cannot play this kind of file");
  EXPECT_FALSE(screen_->listPlaying);
}

TEST_F(MusicPageTest, HoldingTheSliderPausesThisComputersPlayer) {
  auto song = serverSong("s1");
  showPage(song);
  activateAndPlay();
  auto player = players_.back();
  player->currentState = BARenderState::playing;
  page_->seekBegan();
  page_->positionChanged(30);
  EXPECT_EQ(screen_->label->text(), "");
  screen_->listPlaying = true;
  page_->stateUpdated(player->id(), "s1", BARenderState::paused, -1);
  EXPECT_TRUE(screen_->listPlaying) << "the pause for the slider is not reported to the screen";
  page_->seekEnded(42);
  EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "seek 42", "play"}));
}

TEST_F(MusicPageTest, NowPlayingInformationFollowsTheSong) {
  testsupport::MediaFolder media;
  const auto cover = testsupport::makeSongWithCover(media.path() / "cover.mp3",
                                                    testsupport::makePicture(media.path() / "cover.png", "64x64"));
  media::NowPlayingInfoRecorder recorder;
  showPage(librarySong("Coastal Roads", "Harbour Songs", cover, true));
  page_->activate(screen_);
  EXPECT_TRUE(recorder.records().empty()) << "nothing plays yet";

  page_->playOrPause();
  auto player = players_.back();
  ASSERT_EQ(recorder.records().size(), 1u);
  const auto& first = recorder.records()[0];
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "Harbour Lights");
  EXPECT_TRUE(first->artwork) << "the cover shown on the page";
  EXPECT_EQ(first->playbackDuration, 215);
  EXPECT_EQ(first->elapsedPlaybackTime, 0);
  EXPECT_EQ(first->playbackRate, 1.0);

  player->currentPosition = 97;
  page_->seekEnded(97);
  ASSERT_EQ(recorder.records().size(), 2u);
  EXPECT_EQ(recorder.records()[1]->elapsedPlaybackTime, 97);

  // The page takes the next song in the background: its details at once, without art here.
  page_->setNode(MediaNode::make(serverSong("s2"), std::make_shared<fakes::FakeSource>()));
  ASSERT_EQ(recorder.records().size(), 3u);
  EXPECT_EQ(recorder.records()[2]->title, "song s2");
  EXPECT_FALSE(recorder.records()[2]->artwork);
  EXPECT_EQ(recorder.records()[2]->playbackDuration, 215);
  EXPECT_EQ(screen_->shownTitle, "song s2");
}

// The playback screen with its real music pages: list play runs through the songs on the virtual
// clock (each page starting its song as it becomes the shown one), the end of each reported by the
// renderer, and the play mode picks the next one.
TEST_F(MusicPageTest, ListPlayGoesThroughTheSongsByThePlayMode) {
  auto tv = speaker("tv");
  choose(tv);
  std::vector<std::shared_ptr<ServerSong>> songs{serverSong("s0"), serverSong("s1"), serverSong("s2")};
  std::vector<MediaNodePtr> nodes;
  for (const auto& song : songs) nodes.push_back(MediaNode::make(song, std::make_shared<fakes::FakeSource>()));
  auto opener = std::make_shared<ui::ViewController>();
  host_.show(opener, kPhone);
  auto screen = PreviewViewController::openFromList(*opener, nodes, nullptr, true);
  ASSERT_TRUE(screen);
  const auto runFor = [this](double seconds) {
    dispatch::main().advance(seconds);
    host_.settle();
  };
  // Plays the shown song to its end: prepared, handed over, playing, stopped by the renderer.
  const auto playToTheEnd = [&](size_t index, size_t preparations) {
    auto page = std::dynamic_pointer_cast<MusicViewController>(screen->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->node()->item, songs[index]);
    runFor(MusicViewController::autoStartSeconds);
    ASSERT_EQ(songs[index]->preparations.size(), preparations);
    songs[index]->preparations.back().completion(true);
    EXPECT_EQ(tv->calls.back(), "setItem " + songs[index]->id());
    tv->report(BARenderState::playing);
    EXPECT_TRUE(screen->isListPlaying());
    tv->report(BARenderState::stopped);
    runFor(1.0);  // the page turn
  };
  host_.settle();
  playToTheEnd(0, 1);
  EXPECT_EQ(screen->currentIndex(), 1);
  settings().playmode = PlayMode::singleLoop;
  playToTheEnd(1, 1);
  EXPECT_EQ(screen->currentIndex(), 1) << "single loop plays the same song again";
  settings().playmode = PlayMode::loop;
  playToTheEnd(1, 2);
  playToTheEnd(2, 1);
  EXPECT_EQ(screen->currentIndex(), 0) << "the list starts over";
  runFor(MusicViewController::autoStartSeconds);
  EXPECT_EQ(songs[0]->preparations.size(), 2u);
  screen->tearDown();
}


// A network speaker plays the song on when the screen is left, and the list goes on with it: at
// the song's end the next is prepared and sent, by the play mode, without any page. Anything
// started on the speaker from a page, a stop from outside or a song that fails ends that list;
// a song that ends while the speaker does not answer has ended when it answers again.
TEST_F(MusicPageTest, AListLeftPlayingOnATvGoesOnWithoutTheScreen) {
  enum class Then { nothing, otherController, pageStartsThere, silentAcrossTheEnd };
  struct Case {
    const char* name;
    Then then;
    std::vector<std::string> sent;  // what the speaker got after the screen was left
  };
  const Case cases[] = {
      {"the list plays on and starts over", Then::nothing, {"setItem s1", "setItem s2", "setItem s0"}},
      {"another controller takes the speaker", Then::otherController, {}},
      {"a page starts something there", Then::pageStartsThere, {}},
      {"the speaker was silent across the end", Then::silentAcrossTheEnd, {"setItem s1", "setItem s2", "setItem s0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    auto tv = speaker("tv");
    choose(tv);
    std::vector<std::shared_ptr<ServerSong>> songs{serverSong("s0"), serverSong("s1"), serverSong("s2")};
    std::vector<MediaNodePtr> nodes;
    for (const auto& song : songs) nodes.push_back(MediaNode::make(song, std::make_shared<fakes::FakeSource>()));
    auto opener = std::make_shared<ui::ViewController>();
    host_.show(opener, kPhone);
    auto screen = PreviewViewController::openFromList(*opener, nodes, nullptr, true);
    ASSERT_TRUE(screen);
    host_.settle();
    dispatch::main().advance(MusicViewController::autoStartSeconds);
    host_.settle();
    ASSERT_EQ(songs[0]->preparations.size(), 1u);
    std::exchange(songs[0]->preparations.back().completion, nullptr)(true);
    tv->report(BARenderState::playing);

    screen->goBack();
    host_.settle();
    dispatch::main().advance(1.0);
    host_.settle();
    screen.reset();
    tv->calls.clear();
    ASSERT_TRUE(RendererListPlay::runningOn(tv->id())) << "the list follows the speaker";
    switch (c.then) {
      case Then::nothing:
        break;
      case Then::otherController:
        tv->report(BARenderState::interrupted, kRenderCodeOtherMedia);
        break;
      case Then::pageStartsThere: {
        showPage(serverSong("other"));
        page_->activate(screen_);
        page_->startPlayback(-1);
        tv->calls.clear();
        break;
      }
      case Then::silentAcrossTheEnd:
        tv->report(BARenderState::interrupted, kRenderCodeNotAnswering);
        break;
    }
    // Each song the speaker is given plays to its end; a song asked for is prepared at once.
    for (int round = 0; round < 3; ++round) {
      tv->report(BARenderState::stopped);
      host_.settle();
      bool handed = false;
      for (auto& song : songs) {
        if (!song->preparations.empty() && song->preparations.back().completion) {
          std::exchange(song->preparations.back().completion, nullptr)(true);
          handed = true;
        }
      }
      if (!handed) break;
      tv->report(BARenderState::playing);
    }
    std::vector<std::string> sent;
    for (const auto& call : tv->calls) {
      if (call.rfind("setItem", 0) == 0) sent.push_back(call);
    }
    EXPECT_EQ(sent, c.sent);
    RendererListPlay::endAll();
    host_.close();
  }
}

// A TV that stops answering while the list plays: the page shows play and says so; when the TV
// answers again stopped at the song's end, the song has ended and the list goes on to the next
// song, which is sent. A TV that answers again playing is followed as before.
TEST_F(MusicPageTest, AListGoesOnWhenASilentTvAnswersAgainAtItsSongsEnd) {
  auto tv = speaker("tv");
  choose(tv);
  std::vector<std::shared_ptr<ServerSong>> songs{serverSong("s0"), serverSong("s1")};
  std::vector<MediaNodePtr> nodes;
  for (const auto& song : songs) nodes.push_back(MediaNode::make(song, std::make_shared<fakes::FakeSource>()));
  auto opener = std::make_shared<ui::ViewController>();
  host_.show(opener, kPhone);
  auto screen = PreviewViewController::openFromList(*opener, nodes, nullptr, true);
  ASSERT_TRUE(screen);
  host_.settle();
  dispatch::main().advance(MusicViewController::autoStartSeconds);
  host_.settle();
  ASSERT_EQ(songs[0]->preparations.size(), 1u);
  songs[0]->preparations.back().completion(true);
  tv->report(BARenderState::playing);
  ASSERT_TRUE(screen->isListPlaying());

  tv->report(BARenderState::interrupted, kRenderCodeNotAnswering);
  EXPECT_FALSE(screen->isListPlaying()) << "the page shows play while the TV does not answer";
  tv->report(BARenderState::stopped);
  dispatch::main().advance(1.0);
  host_.settle();
  EXPECT_EQ(screen->currentIndex(), 1);
  EXPECT_TRUE(screen->isListPlaying());
  dispatch::main().advance(MusicViewController::autoStartSeconds);
  host_.settle();
  ASSERT_EQ(songs[1]->preparations.size(), 1u) << "the next song starts";
  songs[1]->preparations.back().completion(true);
  EXPECT_EQ(tv->calls.back(), "setItem s1");
  screen->tearDown();
}

// "Starting playback on …" shows while the song is on its way to the TV, and goes when the TV plays
// it, when it ends or is stopped, and while a pause holds its start.
TEST_F(MusicPageTest, TheStartingNoticeGoesWhenTheTvPlaysTheSong) {
  struct Case {
    const char* name;
    std::function<void(MusicViewController&, RecordingRenderer&)> then;
    bool shown;
  };
  const Case cases[] = {
      {"on its way", [](MusicViewController&, RecordingRenderer&) {}, true},
      {"loading", [](MusicViewController&, RecordingRenderer& tv) { tv.report(BARenderState::loading); }, true},
      {"playing", [](MusicViewController&, RecordingRenderer& tv) { tv.report(BARenderState::playing); }, false},
      {"ended", [](MusicViewController&, RecordingRenderer& tv) { tv.report(BARenderState::stopped); }, false},
      {"stopped by the user", [](MusicViewController& page, RecordingRenderer&) { page.stopPlayback(false); }, false},
      {"held by a pause", [](MusicViewController& page, RecordingRenderer&) { page.pause(); }, false},
      {"paused, then moved to another speaker",
       [](MusicViewController& page, RecordingRenderer& tv) {
         tv.report(BARenderState::playing);
         page.pause();
         tv.report(BARenderState::paused);
         auto den = speaker("den");
         DataModel::shared().devices.push_back(den);
         DataModel::shared().curRendererId = den->id();
         page.restart();
       },
       false},
      {"silent, then playing again",
       [](MusicViewController&, RecordingRenderer& tv) {
         tv.report(BARenderState::playing);
         tv.report(BARenderState::interrupted, kRenderCodeNotAnswering);
         tv.report(BARenderState::playing);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    auto tv = speaker("tv");
    choose(tv);
    auto song = serverSong("s1");
    showPage(song);
    page_->activate(screen_);
    page_->startPlayback(-1);
    const std::string notice = startingPlaybackText(tv->name());
    EXPECT_EQ(screen_->status, notice);
    const bool holdsBeforeSending = std::string(c.name) == "held by a pause";
    if (!holdsBeforeSending) song->preparations.back().completion(true);
    c.then(*page_, *tv);
    EXPECT_EQ(screen_->status.rfind("Starting playback on", 0) == 0, c.shown) << screen_->status;
  }
}


// A TV that refuses a song's type (714/716) must still take LPCM: a song of this computer goes
// again, decoded to LPCM, before anything is said; refused again, or a media server's song (not
// this computer's to decode), the page says the TV cannot play this kind of file.
TEST_F(MusicPageTest, ASongRefusedForItsTypeGoesAgainAsLpcmBeforeTheMessage) {
  struct Case {
    const char* name;
    bool library;
    bool refusedAgain;
    int lpcmSent;
    bool told;
  };
  const Case cases[] = {
      {"a library song, taken as LPCM", true, false, 1, false},
      {"a library song, refused as LPCM too", true, true, 1, true},
      {"a media server's song", false, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataModel::resetShared();
    host_.close();
    auto tv = speaker("tv");
    tv->sinks = "http-get:*:audio/mpeg:*";
    choose(tv);
    auto library = librarySong("Coastal Roads", "Harbour Songs");
    auto server = serverSong("s1");
    const BAMediaItemPtr item = c.library ? BAMediaItemPtr(library) : BAMediaItemPtr(server);
    auto& preparations = c.library ? library->preparations : server->preparations;
    showPage(item);
    page_->activate(screen_);
    screen_->listPlaying = true;
    page_->startPlayback(-1);
    ASSERT_EQ(preparations.size(), 1u);
    EXPECT_FALSE(preparations[0].option->asLpcm);
    preparations[0].completion(true);
    tv->report(BARenderState::interrupted, kRenderCodeTypeRefused);
    host_.settle();
    int lpcm = 0;
    for (const auto& each : preparations) lpcm += each.option->asLpcm ? 1 : 0;
    EXPECT_EQ(lpcm, c.lpcmSent);
    if (c.lpcmSent > 0) {
      const auto& again = *preparations.back().option;
      EXPECT_EQ(again.transcoding, Transcoding::on);
      preparations.back().completion(true);
      EXPECT_EQ(tv->calls.back(), "setItem " + item->id());
      if (c.refusedAgain) tv->report(BARenderState::interrupted, kRenderCodeTypeRefused);
      else tv->report(BARenderState::playing);
      host_.settle();
    }
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
    EXPECT_EQ(alert != nullptr, c.told);
    EXPECT_EQ(screen_->listPlaying, !c.told);
    if (alert) alert->dismiss(false);
    host_.settle();
  }
}

}  // namespace
