/*
 * Plays a four-second clip over HTTP in a full-screen movie screen and works its controls with
 * simulated touches. The fixture swaps real sound output for a null one and puts a plain presenter
 * at the root of a phone-sized window, over which present() shows the movie screen. Two clocks
 * matter: waitFor() lets real time pass for the player's threads, then moves the virtual clock
 * that drives screen refreshes and transitions. So the tests wait for a player state first and
 * read labels, slider and button after it. The last test needs no server, as it looks at which
 * URLs get a player at all.
 */
#include "platform/media/MoviePlayerViewController.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/NullAudioOutput.h"
#include "platform/ui/EventDispatcher.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using graphics::Point;
using graphics::Rect;
using media::MediaPlayerController;
using media::MoviePlayerViewController;

// Upper bound for one waitFor(), in seconds. The wait ends as soon as its condition holds, so a
// passing test rarely spends it.
constexpr double kPrepareLimit = peerlimits::seconds(peerlimits::kState);
constexpr graphics::Size kPhone{375, 667};

// A four-second clip with its index in front, so that a player can start on the first bytes.
const std::string& clipBytes() {
  // Built by the first call and kept for the whole process. The string is never deleted, so
  // references to it stay good for the server's handler in every test.
  static const std::string* bytes = [] {
    static testsupport::TempDir dir;
    const fs::path file = dir.path() / "clip.mp4";
    // A failure here doesn't stop the lambda: with no file to read the string comes out empty, and
    // SetUp() ends the test on that.
    EXPECT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=4", "-f", "lavfi",
                                        "-i", "sine=frequency=440:duration=4", "-shortest", "-pix_fmt", "yuv420p",
                                        "-movflags", "+faststart", file.string()}));
    std::ifstream in(file, std::ios::binary);
    return new std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return *bytes;
}

// Serves the clip with byte ranges ("bytes=N-"), as media servers do, so that seeks can jump.
testsupport::FixtureResponse serveClip(const testsupport::FixtureRequest& request) {
  const std::string& bytes = clipBytes();
  testsupport::FixtureResponse response;
  response.headers = {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}};
  size_t start = 0;
  // rfind with position 0 matches at the very start or not at all. A request without such a header
  // skips the block and gets the whole clip from byte 0.
  if (auto range = request.header("Range"); range && range->rfind("bytes=", 0) == 0) {
    // The number starts after the six characters of "bytes=" and stoul stops at the dash:
    // "bytes=1000-" gives 1000.
    start = std::stoul(range->substr(6));
    // The last byte sits at size - 1, so a start equal to the size is already out of range.
    if (start >= bytes.size()) return testsupport::FixtureResponse::text(416, "");
    response.status = 206;
    // The end in Content-Range is inclusive. For a clip of 5000 bytes and a start of 1000 it reads
    // "bytes 1000-4999/5000", and the body holds 4000 bytes.
    response.headers.push_back({"Content-Range", "bytes " + std::to_string(start) + "-" +
                                                     std::to_string(bytes.size() - 1) + "/" +
                                                     std::to_string(bytes.size())});
  }
  response.body = bytes.substr(start);
  return response;
}

class MoviePlayerViewControllerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Made here, not on the first request: on a busy machine making it can outlast the player's
    // network timeout, and the player would give up on a server that had not yet answered.
    ASSERT_FALSE(clipBytes().empty());
    // Set before a test makes its player, so that no sound device is needed. The factory is shared
    // by the whole process, which is why TearDown() takes it back.
    media::AudioOutput::setFactory(
        [](const media::AudioOutput::Format& format) { return std::make_unique<media::NullAudioOutput>(format); });
    server_.route("GET", "/clip.mp4", serveClip);
    ui::setRootViewController(window_, presenter_);
    window_->makeKeyAndVisible();
    window_->layoutIfNeeded();
  }
  void TearDown() override {
    // Runs after every test, though only one registers an observer. That observer's block refers
    // to a vector local to the test, so it must not be called once the test has returned.
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // The window list outlives the test and holds its root, and through it the screen still
    // presented and its player: let it go, so that the player's threads end with the test.
    ui::setRootViewController(window_, nullptr);
    // Drops the fixture's own reference, then drains the main queue so that work already posted
    // there runs before the audio factory is withdrawn.
    screen_.reset();
    dispatch::main().runUntilIdle();
    media::AudioOutput::setFactory(nullptr);
    AppTest::TearDown();
  }

  // Shows the screen without animation, so no transition has to pass. Draining the queue and
  // laying out at once gives the controls their final frames, which centerOf() needs for its taps.
  void present(const std::string& url) {
    screen_ = MoviePlayerViewController::make(url);
    presenter_->present(screen_, false);
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
  }
  // Real time for the engine's threads, then one refresh of the screen on the virtual clock.
  bool waitFor(const std::function<bool()>& done) {
    const bool reached = dispatch::main().runUntil(done, kPrepareLimit);
    // The refresh comes after the wait, whether or not the condition was met, so the controls show
    // the state that the wait ended on.
    dispatch::main().advance(MoviePlayerViewController::refreshInterval);
    return reached;
  }
  // Gives the point in window coordinates, the ones dispatcher_ takes. A 40 by 40 view whose
  // corner is at (100, 600) in the window gives (120, 620).
  Point centerOf(const ui::ViewPtr& view) const {
    const Rect frame = view->convertRect(view->bounds(), nullptr);
    return {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  }

  // Members are destroyed in reverse order, so the server goes last, after the screen and the
  // window.
  testsupport::HttpFixtureServer server_;
  ui::WindowPtr window_ = ui::Window::make({{0, 0}, kPhone});
  ui::ViewControllerPtr presenter_ = ui::ViewController::make();
  // Built from window_, so it has to stay below it in this list.
  ui::EventDispatcher dispatcher_{window_};
  std::shared_ptr<MoviePlayerViewController> screen_;
};

TEST_F(MoviePlayerViewControllerTest, PlaysAnHttpClipFullScreenWithItsControls) {
  present(server_.url("/clip.mp4"));
  const auto player = screen_->moviePlayer();
  ASSERT_TRUE(player);
  EXPECT_EQ(player->controlStyle, MediaPlayerController::ControlStyle::fullscreen);
  EXPECT_EQ(screen_->view()->frame(), (Rect{{0, 0}, kPhone}));
  EXPECT_EQ(screen_->pictureView()->frame(), (Rect{{0, 0}, kPhone}));
  EXPECT_EQ(screen_->pictureView()->contentMode(), ui::ContentMode::scaleAspectFit);

  // The top row: Done, the elapsed time, the slider, the remaining time; play/pause centred below.
  const Rect done = screen_->doneButton()->frame();
  const Rect elapsed = screen_->elapsedTimeLabel()->frame();
  const Rect slider = screen_->positionSlider()->frame();
  const Rect remaining = screen_->remainingTimeLabel()->frame();
  // Each control's right edge may touch the next one's left edge but not pass it. The chain ends
  // at the window's right edge.
  EXPECT_LE(done.origin.x + done.size.width, elapsed.origin.x);
  EXPECT_LE(elapsed.origin.x + elapsed.size.width, slider.origin.x);
  EXPECT_LE(slider.origin.x + slider.size.width, remaining.origin.x);
  EXPECT_LE(remaining.origin.x + remaining.size.width, kPhone.width);
  // The order checks above would also accept a slider squeezed to no width.
  EXPECT_GT(slider.size.width, 100);
  EXPECT_NEAR(centerOf(screen_->playPauseButton()).x, kPhone.width / 2, 1e-9);
  EXPECT_GT(centerOf(screen_->playPauseButton()).y, kPhone.height - MoviePlayerViewController::bottomBarHeight);

  // It prepares and starts by itself; the picture, the times and the button follow.
  ASSERT_TRUE(waitFor([&] { return player->isPlaying() && player->frameCount() > 0; }));
  // The wait asked for a frame as well as for playing, since a player can report that it plays
  // before it has a picture to show.
  EXPECT_TRUE(screen_->pictureView()->image());
  // Only a lower bound: the player is free to fetch the clip in several ranges.
  EXPECT_GE(server_.requestCount(), 1u);
  EXPECT_TRUE(screen_->playPauseButton()->isSelected());
  EXPECT_TRUE(screen_->positionSlider()->isEnabled());
  // Encoded sound and pictures need not end at exactly four seconds, hence the tolerance.
  EXPECT_NEAR(screen_->positionSlider()->maximumValue(), 4, 0.2);
  // The exact second depends on real time, so only the "00:01" shape is checked here, and the sign
  // and minutes of the remaining time below.
  EXPECT_EQ(screen_->elapsedTimeLabel()->text().size(), 5u) << screen_->elapsedTimeLabel()->text();
  EXPECT_EQ(screen_->remainingTimeLabel()->text().substr(0, 4), "-00:");

  // The button pauses and plays again.
  dispatcher_.tap(centerOf(screen_->playPauseButton()));
  // Checked right after the tap with no wait: pausing and playing take effect within the touch
  // itself.
  EXPECT_FALSE(player->isPlaying());
  EXPECT_FALSE(screen_->playPauseButton()->isSelected());
  dispatcher_.tap(centerOf(screen_->playPauseButton()));
  EXPECT_TRUE(player->isPlaying());
  EXPECT_TRUE(screen_->playPauseButton()->isSelected());
}

TEST_F(MoviePlayerViewControllerTest, DraggingTheSliderShowsThenSeeksToItsTime) {
  present(server_.url("/clip.mp4"));
  const auto player = screen_->moviePlayer();
  ASSERT_TRUE(waitFor([&] { return player->isPlaying(); }));
  dispatcher_.tap(centerOf(screen_->playPauseButton()));  // paused: the time stays where it is put
  ASSERT_FALSE(player->isPlaying());

  const auto& slider = screen_->positionSlider();
  const Point thumb = centerOf(slider->thumbView());
  // The touch points need the track in window coordinates, while trackRect() works in the slider's
  // own.
  const Rect track = slider->convertRect(slider->trackRect(slider->bounds()), nullptr);
  const int touch = dispatcher_.touchDown(thumb);
  dispatcher_.touchMove(touch, {track.origin.x + track.size.width * 0.8, thumb.y});
  dispatcher_.touchMove(touch, {track.origin.x + track.size.width, thumb.y});
  // While the finger is down the label shows the slider's time and the player stays put.
  dispatch::main().advance(MoviePlayerViewController::refreshInterval);
  EXPECT_NEAR(slider->value(), slider->maximumValue(), 1e-9);
  // The time is cut to whole seconds: a maximum of 4.05 shows as "00:04". The fixed "00:0" works
  // because the clip is shorter than ten seconds.
  EXPECT_EQ(screen_->elapsedTimeLabel()->text(), "00:0" + std::to_string(int(slider->maximumValue())));
  EXPECT_LT(player->currentPlaybackTime(), 2);
  dispatcher_.touchMove(touch, {track.origin.x + track.size.width * 0.75, thumb.y});
  dispatcher_.touchUp(touch, {track.origin.x + track.size.width * 0.75, thumb.y});
  // Read straight after the release, before waitFor() runs another refresh.
  const double target = slider->value();
  // Three quarters of four seconds is about 3. A target above 2.5 also puts the wait's threshold,
  // target - 0.5, above 2, so the position from before the drag, checked to be below 2, can't
  // satisfy it.
  EXPECT_GT(target, 2.5);
  ASSERT_TRUE(waitFor([&] { return player->currentPlaybackTime() > target - 0.5; }))
      << "position " << player->currentPlaybackTime() << ", sought " << target;
  // With the finger up the label follows the player again, not the slider.
  EXPECT_EQ(screen_->elapsedTimeLabel()->text(), "00:0" + std::to_string(int(player->currentPlaybackTime())));
}

TEST_F(MoviePlayerViewControllerTest, DoneStopsAsTheUserLeavingAndDismisses) {
  present(server_.url("/clip.mp4"));
  const auto player = screen_->moviePlayer();
  ASSERT_TRUE(waitFor([&] { return player->isPlaying(); }));
  // Filled while the tap is handled, as the observer asks for delivery on the posting thread. The
  // check after the tap therefore needs no turn of the main queue.
  std::vector<int> reasons;
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, MediaPlayerController::playbackDidFinishNotification,
      foundation::NotificationCenter::Delivery::postingThread,
      [&](const foundation::Notification& note) {
        reasons.push_back(std::any_cast<int>(note.userInfo.at(MediaPlayerController::finishReasonUserInfoKey)));
      },
      player);

  ASSERT_EQ(presenter_->presentedViewController(), screen_);
  dispatcher_.tap(centerOf(screen_->doneButton()));
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->playbackState(), MediaPlayerController::PlaybackState::stopped);
  EXPECT_EQ(reasons, std::vector<int>{int(MediaPlayerController::FinishReason::userExited)});
  // The player stops at once, but the screen leaves only when the dismissal's transition has run,
  // so the clock goes just past its end.
  dispatch::main().advance(ui::ViewController::transitionDuration + 0.1);
  EXPECT_EQ(presenter_->presentedViewController(), nullptr);
  EXPECT_FALSE(screen_->view()->superview());
  // The engine's own stop reports change nothing.
  dispatch::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(reasons.size(), 1u);
}

TEST_F(MoviePlayerViewControllerTest, OpensOnlyHttpAndHttpsUrls) {
  struct Case {
    std::string url;
    bool opened;
  };
  // The scheme is matched without regard to case, and "http:" without the two slashes is refused.
  // Nothing waits for the accepted URLs to load, so no server has to answer them.
  const std::vector<Case> cases = {
      {"https://127.0.0.1:1/movie.mp4", true},
      {"HTTP://127.0.0.1:1/movie.mp4", true},
      {"file:///tmp/movie.mp4", false},
      {"/tmp/movie.mp4", false},
      {"ftp://127.0.0.1/movie.mp4", false},
      {"rtsp://127.0.0.1/movie", false},
      {"http:movie.mp4", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(MoviePlayerViewController::make(c.url)->moviePlayer() != nullptr, c.opened);
  }

  // A refused URL shows nothing but Done, which still takes the screen down.
  present("file:///tmp/movie.mp4");
  // Lets a second of refreshes go by, so that the checks see a settled screen.
  dispatch::main().advance(1);
  EXPECT_FALSE(screen_->pictureView()->image());
  EXPECT_FALSE(screen_->doneButton()->isHidden());
  EXPECT_FALSE(screen_->topBar()->isHidden());
  // The conversions give the slider and the labels the same type as bottomBar(), which the braced
  // list needs.
  for (const ui::ViewPtr& hidden : {ui::ViewPtr(screen_->positionSlider()), ui::ViewPtr(screen_->elapsedTimeLabel()),
                                    ui::ViewPtr(screen_->remainingTimeLabel()), screen_->bottomBar()}) {
    EXPECT_TRUE(hidden->isHidden());
  }
  dispatcher_.tap(centerOf(screen_->doneButton()));
  dispatch::main().advance(ui::ViewController::transitionDuration + 0.1);
  EXPECT_EQ(presenter_->presentedViewController(), nullptr);
}

}  // namespace
