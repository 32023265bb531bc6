#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The program clicked as a user would (on an X server) on the playback screen's progress bar: a
// click on its track, away from the thumb, seeks the item once to that point, as a desktop's seek
// bar does; a drag of the thumb seeks where it is let go, off the bar or outside the window too;
// a click on the thumb seeks nothing. A song on the TV (gmediarender) is judged by where the TV
// plays and the seeks the program sent it; a video playing on this computer by the seek its page
// logs.

namespace {

using peertest::kTvName;

// The control bar as the screen lays it out: the position text 10 points in, the slider between
// 12-point gaps, the length (as wide as the position text: both minutes and seconds) and the
// 54-point volume button at the right edge.
constexpr int kPositionLeft = 10;
constexpr int kGap = 12;
constexpr int kVolumeWidth = 54;
// The slider's round thumb, whose centre runs half a thumb inside the slider's ends.
constexpr double kThumb = 28;
// Where along the thumb's travel the click lands.
constexpr double kClickAt = 0.75;
// A pixel of the track differs from the bar's background by more than this in some colour; the
// track is the only run of such pixels this long in the bar's middle row (the times' glyphs are
// thin there).
constexpr int kInk = 12;
constexpr int kTrackRun = 10;
// The pointer's moves over a video that plays here, which bring its hidden bars back.
constexpr int kPointerSteps = 8;
constexpr int kPointerStep = 6;
// Clicks on a video's bars that may have hidden again just before the click (a busy machine).
constexpr int kClickAttempts = 3;
// A video long enough that its thumb is still far from where the click lands after every attempt:
// a click on the thumb takes the thumb, without a jump.
constexpr int kLongVideo = 180;

constexpr const char* kSliderSeek = "the slider seeks to ";
constexpr const char* kSeekRequest = "postAction Seek request";
// A drag of the thumb: moves of the hand along the bar, then off it, 20 ms apart, in one xdotool
// run.
constexpr int kDragMoves = 10;
constexpr int kOffMoves = 4;
constexpr const char* kDragInterval = "0.02";

// The slider's ends, in window points.
struct Track {
  double left;
  double right;
};

class SeekBarPeerTest : public peertest::RendererPageTest {
 protected:
  // The slider's ends, read from the bar's middle row: its track runs to the slider's right end
  // (the thumb is near the start), which gives the width of the times and so its left end.
  // Absent while the bar does not show.
  std::optional<Track> findTrack() {
    const int volumeLeft = layout().volume.x - kVolumeWidth / 2;
    const auto row = session_.screen().region(session_.window(), {0, layout().volume.y, volumeLeft, 1});
    if (!row || row->size() != static_cast<size_t>(volumeLeft) * 3) return std::nullopt;
    const auto channel = [&](int x, int c) { return static_cast<int>(static_cast<unsigned char>((*row)[x * 3 + c])); };
    // Left of the position text: the bar's own background.
    const auto inked = [&](int x) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(channel(x, c) - channel(kPositionLeft / 2, c)) > kInk) return true;
      }
      return false;
    };
    int run = 0;
    int right = -1;
    for (int x = 0; x < volumeLeft; ++x) {
      run = inked(x) ? run + 1 : 0;
      if (run >= kTrackRun) right = x + 1;
    }
    if (right < 0) return std::nullopt;
    const int timeWidth = volumeLeft - kGap - right;
    const double left = kPositionLeft + timeWidth + kGap;
    if (right - left <= kThumb) return std::nullopt;
    return Track{left, static_cast<double>(right)};
  }

  // Waits until the bar shows; absent when it did not within `limit`.
  std::optional<Track> waitForTrack(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto track = findTrack()) return track;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The window x that lies kClickAt along the thumb's travel, and the fraction it really is.
  static std::pair<int, double> clickPoint(const Track& track) {
    const double travel = track.right - track.left - kThumb;
    const int x = static_cast<int>(std::lround(track.left + kThumb / 2 + travel * kClickAt));
    return {x, (x - track.left - kThumb / 2) / travel};
  }

  // The window x of the thumb's centre while the item plays at `seconds` of `length`.
  static int thumbAt(const Track& track, double seconds, double length) {
    const double travel = track.right - track.left - kThumb;
    return static_cast<int>(std::lround(track.left + kThumb / 2 + travel * std::clamp(seconds / length, 0.0, 1.0)));
  }

  // One xdotool run: the button down on the thumb at `thumbX`, moves along the bar to `toX`, then
  // straight up or down to `releaseY` (window points, outside the window too), the button up there.
  void dragThumb(int thumbX, int toX, int releaseY) {
    const std::string window = session_.window();
    const int barY = layout().volume.y;
    std::vector<std::string> args{"mousemove",          "--window",  window, std::to_string(thumbX),
                                  std::to_string(barY), "mousedown", "1"};
    const auto move = [&](int x, int y) {
      args.insert(args.end(),
                  {"sleep", kDragInterval, "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    };
    for (int i = 1; i <= kDragMoves; ++i) move(thumbX + (toX - thumbX) * i / kDragMoves, barY);
    for (int i = 1; i <= kOffMoves; ++i) move(toX, barY + (releaseY - barY) * i / kOffMoves);
    args.insert(args.end(), {"mouseup", "1"});
    ASSERT_TRUE(session_.screen().xdotool(args, peerlimits::kScreen)) << "xdotool could not drag";
  }

  // Plays a song on the TV a few seconds in and finds the control bar's progress bar.
  std::optional<Track> playASongOnTheTv(const peertest::PageMedia& media, const std::vector<std::string>& scriptedTv = {}) {
    startSession(media, scriptedTv);
    if (HasFatalFailure() || IsSkipped()) return std::nullopt;
    playAlphaOnTheTv(2);
    if (HasFailure()) return std::nullopt;
    session_.parkPointer();
    if (HasFatalFailure()) return std::nullopt;
    auto track = findTrack();
    if (!track) ADD_FAILURE() << "the control bar shows no progress bar; see " << save("no-track");
    return track;
  }

  // The position of a page's slider seek in its log line.
  static double soughtIn(const std::string& line) {
    return std::strtod(line.c_str() + line.find(kSliderSeek) + std::string(kSliderSeek).size(), nullptr);
  }
};

// A song plays on the TV a few seconds in; a click on the bar three quarters along seeks the TV
// there, once.
TEST_P(SeekBarPeerTest, AClickOnASongsBarSeeksTheTvThere) {
  const peertest::PageMedia media;
  const auto track = playASongOnTheTv(media);
  if (HasFailure() || IsSkipped()) return;
  const auto [x, fraction] = clickPoint(*track);
  const double target = fraction * media.songSeconds;

  const size_t offset = app().logText().size();
  const auto clicked = std::chrono::steady_clock::now();
  session_.clickStep({"track", x, layout().volume.y, {}}, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({"postAction Seek "}, peerlimits::kState, offset))
      << "the click sent the TV no seek; see " << save("no-seek") << "; log:\n"
      << app().logText();
  const auto at = waitForPosition(
      [&](double seconds) {
        return seconds >= target - kNear && seconds <= target + kNear + peertest::secondsSince(clicked);
      },
      peerlimits::kState);
  save("sought");
  EXPECT_TRUE(at) << kTvName << " plays at " << tv().position().value_or(-1) << ", not near " << target;
  EXPECT_EQ(linesSince(offset, {kSeekRequest}).size(), 1u) << "log:\n" << app().logText();
  const auto sought = linesSince(offset, {kSliderSeek});
  ASSERT_EQ(sought.size(), 1u) << "log:\n" << app().logText();
  EXPECT_NEAR(soughtIn(sought.front()), target, kNear);
}

// The scripted TV answers every seek and takes none: three clicks on the bar, the thumb springs
// back each time, and the page says once that the TV cannot seek the song (it said nothing before).
TEST_P(SeekBarPeerTest, ATvThatTakesNoSeekIsSaidOnceToCannotSeek) {
  const peertest::PageMedia media;
  const auto track = playASongOnTheTv(media, {"--ignore-seeks"});
  if (HasFailure() || IsSkipped()) return;
  const auto [x, fraction] = clickPoint(*track);
  const size_t offset = app().logText().size();
  // Longer than the show time a seek of a TV that answers at once is given.
  constexpr auto kJudged = std::chrono::seconds(8);
  for (int click = 0; click < 3; ++click) {
    SCOPED_TRACE(click);
    const size_t since = app().logText().size();
    session_.clickStep({"track", x, layout().volume.y, {}}, false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({"postAction Seek "}, peerlimits::kState, since))
        << "the click sent the TV no seek; see " << save("no-seek") << "; log:\n"
        << app().logText().substr(offset);
    std::this_thread::sleep_for(kJudged);
  }
  save("cannot-seek");
  EXPECT_EQ(linesSince(offset, {"cannot seek", "it plays on"}).size(), 1u)
      << "said once; log:\n" << app().logText().substr(offset);
  const auto at = tv().position();
  ASSERT_TRUE(at);
  EXPECT_LT(*at, fraction * media.songSeconds - kNear) << "it took no seek";
}

// A TV that answers every request 2 s late takes seconds to answer the song's SetAVTransportURI
// and Play: a click on the bar meanwhile is where the song starts there (it was lost: the seek
// reached a TV that stood stopped).
TEST_P(SeekBarPeerTest, ABarClickDuringASlowTvsStartIsWhereItPlays) {
  const peertest::PageMedia media;
  startSession(media, {"--answer-delay", "2"});
  if (HasFatalFailure() || IsSkipped()) return;
  clickSteps(layout().toTheMusic);
  if (HasFatalFailure()) return;
  const size_t offset = app().logText().size();
  clickSteps({layout().alphaRow, layout().playTo, layout().rendererRow});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({"setAVTransportURI"}, peerlimits::kState, offset)) << app().logText().substr(offset);
  session_.parkPointer();
  if (HasFatalFailure()) return;
  const auto track = waitForTrack(peerlimits::kState);
  ASSERT_TRUE(track) << "the control bar shows no progress bar; see " << save("no-track");
  const auto [x, fraction] = clickPoint(*track);
  const double target = fraction * media.songSeconds;
  const auto clicked = std::chrono::steady_clock::now();
  session_.clickStep({"track", x, layout().volume.y, {}}, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({kSliderSeek}, peerlimits::kState, offset)) << app().logText().substr(offset);
  const bool beforeThePlay = app().logText().find("postAction Play response", offset) == std::string::npos;
  const auto at = waitForPosition(
      [&](double seconds) {
        return seconds >= target - kNear && seconds <= target + kNear + peertest::secondsSince(clicked);
      },
      peerlimits::kPlaying);
  save("started-at-the-click");
  std::cout << "the bar was clicked " << (beforeThePlay ? "before" : "after") << " the song's Play was answered\n";
  EXPECT_TRUE(at) << kTvName << " plays at " << tv().position().value_or(-1) << ", not near " << target
                  << (beforeThePlay ? " (clicked before the Play was answered)" : "") << "; log:\n"
                  << app().logText().substr(offset);
}

// A song plays on the TV. A click on the thumb sends no seek; a drag of the thumb let go 40 points
// above the bar, and one let go below the window, each seek the TV once to where the thumb was let
// go.
TEST_P(SeekBarPeerTest, ADragSeeksTheTvWhereItIsLetGoAClickOnTheThumbDoesNot) {
  const peertest::PageMedia media;
  const auto track = playASongOnTheTv(media);
  if (HasFailure() || IsSkipped()) return;
  const int barY = layout().volume.y;

  // The click on the thumb: nothing is sent. The drag that follows shows it, as the one seek since.
  const size_t offset = app().logText().size();
  const auto playing = tv().position();
  ASSERT_TRUE(playing) << kTvName << " tells no position";
  ASSERT_TRUE(session_.screen().xdotool(
      {"mousemove", "--window", session_.window(), std::to_string(thumbAt(*track, *playing, media.songSeconds)),
       std::to_string(barY), "click", "1"},
      peerlimits::kAnswer))
      << "xdotool could not click";

  struct Drag {
    const char* name;
    double to;     // along the thumb's travel
    int releaseY;  // window points
  };
  const std::vector<Drag> drags = {
      {"let-go-above-the-bar", 0.75, barY - 40},
      {"let-go-below-the-window", 0.4, layout().window.height + 60},
  };
  size_t since = offset;
  for (const Drag& drag : drags) {
    SCOPED_TRACE(drag.name);
    const auto at = tv().position();
    ASSERT_TRUE(at) << kTvName << " tells no position";
    const double travel = track->right - track->left - kThumb;
    const int toX = static_cast<int>(std::lround(track->left + kThumb / 2 + travel * drag.to));
    const double target = (toX - track->left - kThumb / 2) / travel * media.songSeconds;
    const auto dragged = std::chrono::steady_clock::now();
    dragThumb(thumbAt(*track, *at, media.songSeconds), toX, drag.releaseY);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({"postAction Seek "}, peerlimits::kState, since))
        << "the drag sent the TV no seek; see " << save(std::string("no-seek-") + drag.name) << "; log:\n"
        << app().logText();
    const auto near = [&](double seconds) {
      return seconds >= target - kNear && seconds <= target + kNear + peertest::secondsSince(dragged);
    };
    const auto reached = waitForPosition(near, peerlimits::kState);
    save(drag.name);
    EXPECT_TRUE(reached && near(*reached))
        << kTvName << " plays at " << reached.value_or(-1) << ", not near " << target;
    EXPECT_EQ(linesSince(since, {kSeekRequest}).size(), 1u)
        << "one seek since the last one (the click on the thumb sent none); log:\n"
        << app().logText();
    since = app().logText().size();
  }
}

// A video plays on this computer, and its bars hide a few seconds in; the pointer brings them back
// and a click on the bar three quarters along seeks the video there, once.
TEST_P(SeekBarPeerTest, AClickOnTheBarOfAVideoPlayingHereSeeksItThere) {
  peertest::PageMedia media;
  media.videoSeconds = kLongVideo;
  startSession(media);
  if (HasFatalFailure() || IsSkipped()) return;
  clickSteps(layout().toTheMusic);
  if (HasFatalFailure()) return;
  clickSteps(layout().toTheVideo);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(playThePageHere());
  save("playing-here");

  // The pointer moves over the picture, which brings the bars back, and clicks on the bar at
  // once: they hide again 3 s after the pointer rests, and a click on hidden bars only brings
  // them back. On a busy machine they may have hidden before the click came: the pointer moves
  // again.
  const size_t offset = app().logText().size();
  const int middleX = layout().window.width / 2;
  const int middleY = layout().window.height / 3;
  double target = 0;
  bool sought = false;
  for (int attempt = 0; attempt < kClickAttempts && !sought; ++attempt) {
    for (int step = 0; step <= kPointerSteps; ++step) {
      ASSERT_TRUE(session_.screen().xdotool({"mousemove", "--window", session_.window(),
                                             std::to_string(middleX + step * kPointerStep), std::to_string(middleY)},
                                            peerlimits::kAnswer))
          << "xdotool could not move the pointer";
    }
    const auto track = waitForTrack(peerlimits::kScreen);
    ASSERT_TRUE(track) << "the bars did not come back; see " << save("no-track");
    const auto [x, fraction] = clickPoint(*track);
    target = fraction * media.videoSeconds;
    ASSERT_TRUE(session_.screen().xdotool({"mousemove", "--window", session_.window(), std::to_string(x),
                                           std::to_string(layout().volume.y), "click", "1"},
                                          peerlimits::kAnswer))
        << "xdotool could not click";
    sought = app().waitForLogLine({kSliderSeek}, peerlimits::kState, offset);
  }
  save("sought");
  ASSERT_TRUE(sought) << "the click sought nothing; log:\n" << app().logText();
  const auto lines = linesSince(offset, {kSliderSeek});
  ASSERT_EQ(lines.size(), 1u) << "log:\n" << app().logText();
  EXPECT_NEAR(soughtIn(lines.front()), target, kNear) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SeekBarPeerTest, ::testing::Values(&peertest::kPhonePage, &peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
