#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The program clicked as a user would (on an X server) with "Transcoding: On": a video sent to the
// TV (gmediarender) is converted first, and the user pauses it meanwhile. The TV is sent nothing to
// play when the conversion ends (nor when the transcoding switch prepares it again), the toolbar
// shows play, and play then plays the video on the TV, not converted again. Judged at the TV, which
// answers for itself over UPnP, by the program's log and by the toolbar's play button on the
// screen.

namespace {

using namespace std::chrono_literals;
using peertest::kTvName;
using peertest::Region;
using peertest::Transport;

// A video whose conversion (at the quickest quality) lasts well beyond a click on pause, and
// longer than 10 s, from which the TV is shown the program's logo meanwhile.
constexpr int kVideoSeconds = 60;
constexpr const char* kVideoSize = "1280x720";
// After the conversion ended, the TV would have been sent the video within this.
constexpr auto kHeld = 15s;
// Play with the converted file ready: the TV fetches it and builds its pipeline, nothing is converted.
constexpr auto kPlaysWithTheFile = peerlimits::bound(15s);
constexpr auto kPoll = 250ms;
// The lines of the log that say the page sent the TV the converted video, that it converts it, that
// the pause was taken while the video was on its way, and that the finished conversion was held.
const std::vector<std::string> kVideoSent{"setAVTransportURI '", ".mp4'"};
const std::vector<std::string> kConverting{"converting videos/clip.mp4"};
const std::vector<std::string> kPausedOnItsWay{"paused while", "is on its way to " + std::string(kTvName)};
const std::vector<std::string> kHoldLogged{"is prepared: a pause holds its start"};

class PauseWhileConvertingPeerTest : public peertest::RendererPageTest {
 protected:
  // Whether the TV plays the program's video (not the logo) now.
  bool playsTheVideo(const Transport& now) {
    return now.state == "PLAYING" && now.uri.rfind(servedPrefix(), 0) == 0 && now.uri.ends_with(".mp4");
  }

  // Whether the TV played the program's video at any of its polls over `span`.
  bool videoPlayedDuring(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      if (playsTheVideo(tv().transport())) return true;
      std::this_thread::sleep_for(kPoll);
    }
    return false;
  }

  // The transcoding switch beside "Convert the video", under the status line while the video is
  // prepared for the TV.
  peertest::Step transcodeSwitch() const {
    if (std::string(layout().name) == "phone") return {"transcode-switch", 294, 82, {}};
    return {"transcode-switch", 619, 82, {}};
  }

  // The settings' "Video transcoding" row, then its "Off" (the list closes itself); the settings
  // fill the window at both sizes.
  std::vector<peertest::Step> transcodingOff() const {
    const int x = std::string(layout().name) == "phone" ? 187 : 512;
    return {{"transcoding-list", x, 453, {"did tap row 1 of section 1"}},
            {"transcoding-off", x, 211, {"SettingslistViewController did choose Off"}}};
  }

  // The first KiB of what the program serves at `uri` to the TV's side of the network, and the
  // whole length its answer names (Content-Range).
  std::pair<std::string, std::string> servedHead(const std::string& uri) {
    const std::string served = servedPrefix();
    if (uri.rfind(served, 0) != 0) return {};
    const auto path = uri.substr(served.size() - 1);
    const auto port = app().mediaServerPort(peerlimits::kAnswer);
    std::optional<std::string> answer;
    peertest::NamespaceThread peer(session_.network().peerNamespace(), [&] {
      answer = peertest::timedExchange(testsupport::PeerNetwork::kAppAddress, port.value_or(0),
                                       "GET " + path + " HTTP/1.1\r\nHost: " + testsupport::PeerNetwork::kAppAddress +
                                           "\r\nRange: bytes=0-1023\r\nConnection: close\r\n\r\n",
                                       peerlimits::kAnswer);
    });
    peer.join();
    if (!answer) return {};
    const auto headerEnd = answer->find("\r\n\r\n");
    if (headerEnd == std::string::npos) return {};
    const std::string head = answer->substr(0, headerEnd);
    std::string length;
    if (const auto range = head.find("/", head.find("Content-Range:")); range != std::string::npos) {
      length = head.substr(range + 1, head.find("\r\n", range) - range - 1);
    }
    return {answer->substr(headerEnd + 4), length};
  }

  // The toolbar's play/pause button as it shows now, the pointer moved away from it (the X server
  // draws the pointer into the pixels).
  std::optional<std::string> playButton() {
    session_.parkPointer();
    const auto& button = layout().playPause;
    return session_.screen().region(session_.window(), Region{button.x - 16, button.y - 16, 32, 32});
  }
  // Opens the video, sends it to the TV and clicks pause while it converts. Returns where the log
  // stood before the send and before the pause; fails fatally when the conversion ended first.
  std::pair<size_t, size_t> pauseWhileConverting(std::optional<std::string>* playShown = nullptr) {
    clickSteps(layout().toTheMusic);
    if (HasFatalFailure()) return {};
    clickSteps(layout().toTheVideo);
    if (HasFatalFailure()) return {};
    // Nothing plays yet: the toolbar shows play.
    if (playShown) {
      *playShown = playButton();
      if (!*playShown) ADD_FAILURE() << "the screen could not be read";
    }
    const size_t sent = app().logText().size();
    clickSteps({layout().playTo, layout().rendererRow});
    if (HasFatalFailure()) return {};
    if (!app().waitForLogLine(kConverting, peerlimits::kState, sent)) {
      ADD_FAILURE() << "log:\n" << app().logText();
      return {};
    }
    const size_t paused = app().logText().size();
    session_.clickStep(layout().playPause, false);
    if (HasFatalFailure()) return {};
    if (!app().waitForLogLine(kPausedOnItsWay, peerlimits::kState, paused)) {
      ADD_FAILURE() << "log:\n" << app().logText().substr(paused);
      return {};
    }
    if (!linesSince(sent, kVideoSent).empty()) {
      ADD_FAILURE() << "the conversion ended before the click on pause; log:\n" << app().logText();
    }
    return {sent, paused};
  }

  // Waits for the end of the preparation begun after `since`: the page either sends the video or
  // holds it. Returns whether the TV played the video during the following while.
  bool playedAfterThePreparation(size_t since) {
    const auto deadline = std::chrono::steady_clock::now() + peerlimits::kConverted;
    while (linesSince(since, kVideoSent).empty() && linesSince(since, kHoldLogged).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPoll);
    }
    return videoPlayedDuring(kHeld);
  }

  // Play, with the preparation held: the TV plays the video.
  void playAndExpectTheVideo(size_t since) {
    session_.clickStep(layout().playPause, false);
    if (HasFatalFailure()) return;
    const auto now =
        tv().waitUntil([&](const Transport& transport) { return playsTheVideo(transport); }, kPlaysWithTheFile);
    save("playing");
    EXPECT_TRUE(playsTheVideo(now)) << kTvName << " does not play the video after play; log:\n"
                                    << app().logText().substr(since);
    EXPECT_NE(now.metadata.find("clip"), std::string::npos) << now.metadata;
    EXPECT_EQ(linesSince(0, kConverting).size(), 1u) << "converted again; log:\n" << app().logText();
  }
};

// The video converts for the TV and the user pauses it: when the conversion ends the TV is sent
// nothing (no video, no Pause it would refuse) and the toolbar shows play; play then plays the
// video on the TV with the file converted once.
TEST_P(PauseWhileConvertingPeerTest, APauseWhileTheVideoConvertsHoldsItsStart) {
  startSession({.videoSeconds = kVideoSeconds, .videoSize = kVideoSize, .converted = true});
  if (HasFatalFailure() || IsSkipped()) return;
  std::optional<std::string> playShown;
  const auto [sent, paused] = pauseWhileConverting(&playShown);
  if (HasFailure()) return;
  save("paused-while-converting");

  const bool played = playedAfterThePreparation(paused);
  save("held");
  EXPECT_FALSE(played) << kTvName << " plays the video the user paused; log:\n" << app().logText();
  EXPECT_EQ(linesSince(paused, kPausedOnItsWay).size(), 1u) << "the pause was not taken as one on the way";
  EXPECT_EQ(linesSince(paused, kHoldLogged).size(), 1u) << "the finished conversion was not held";
  EXPECT_EQ(linesSince(paused, kVideoSent).size(), 0u) << "the video was sent";
  EXPECT_EQ(peertest::countIn(app().logText().substr(paused), "postAction Pause "), 0u)
      << "a Pause went to a TV that held nothing to pause";
  EXPECT_TRUE(playButton() == playShown) << "the toolbar does not show play";
  if (HasFailure()) return;

  playAndExpectTheVideo(paused);
}

// The video converts for the TV, the user pauses it, then turns the transcoding switch off: the
// video is prepared again, unconverted, and the pause still holds it. The TV stays stopped, sent
// nothing to play; play then plays the video there.
TEST_P(PauseWhileConvertingPeerTest, APauseHoldsTheVideoThroughTheTranscodingSwitch) {
  startSession({.videoSeconds = kVideoSeconds, .videoSize = kVideoSize, .converted = true});
  if (HasFatalFailure() || IsSkipped()) return;
  const auto [sent, paused] = pauseWhileConverting();
  if (HasFailure()) return;

  const size_t switched = app().logText().size();
  session_.clickStep(transcodeSwitch());
  if (HasFatalFailure()) return;
  const bool played = playedAfterThePreparation(switched);
  save("held-through-the-switch");
  EXPECT_FALSE(played) << kTvName << " plays the video the user paused; log:\n" << app().logText().substr(paused);
  EXPECT_EQ(tv().transport().state, "STOPPED") << "the switch stopped the logo, and nothing was sent since";
  EXPECT_EQ(linesSince(switched, {"starts again: the pause still holds it"}).size(), 1u);
  EXPECT_EQ(linesSince(switched, kHoldLogged).size(), 1u) << "the new preparation was not held";
  EXPECT_EQ(linesSince(paused, kVideoSent).size(), 0u) << "the video was sent";
  if (HasFailure()) return;

  playAndExpectTheVideo(paused);
}

// The video converts for the TV, the user pauses it, and once the converted file waits for play the
// user turns transcoding off in the settings: the video is prepared again as the settings now say,
// still held, and play sends the TV the video's own file, not the file converted before.
TEST_P(PauseWhileConvertingPeerTest, ASettingChangedWhileTheStartIsHeldIsWhatPlaySends) {
  startSession({.videoSeconds = kVideoSeconds, .videoSize = kVideoSize, .converted = true});
  if (HasFatalFailure() || IsSkipped()) return;
  const auto [sent, paused] = pauseWhileConverting();
  if (HasFailure()) return;
  ASSERT_TRUE(app().waitForLogLine(kHoldLogged, peerlimits::kConverted, paused))
      << "the finished conversion was not held; log:\n"
      << app().logText().substr(paused);

  const size_t changed = app().logText().size();
  clickSteps({layout().settings});
  if (HasFatalFailure()) return;
  clickSteps(transcodingOff());
  if (HasFatalFailure()) return;
  clickSteps({layout().settingsDone});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app().waitForLogLine({"starts again: the pause still holds it"}, peerlimits::kState, changed))
      << "the changed setting did not prepare the video again; log:\n"
      << app().logText().substr(changed);
  ASSERT_TRUE(app().waitForLogLine(kHoldLogged, peerlimits::kState, changed))
      << "the new preparation was not held; log:\n"
      << app().logText().substr(changed);
  save("held-with-the-new-setting");
  EXPECT_EQ(linesSince(paused, kVideoSent).size(), 0u) << "the video was sent";
  if (HasFailure()) return;

  session_.clickStep(layout().playPause, false);
  if (HasFatalFailure()) return;
  const auto now =
      tv().waitUntil([&](const peertest::Transport& transport) { return playsTheVideo(transport); }, kPlaysWithTheFile);
  save("playing");
  ASSERT_TRUE(playsTheVideo(now)) << kTvName << " does not play the video after play; log:\n"
                                  << app().logText().substr(changed);
  const auto original = testsupport::readFile(session_.home() / "Videos" / "clip.mp4");
  const auto [head, length] = servedHead(now.uri);
  EXPECT_EQ(length, std::to_string(original.size())) << "the TV was not sent the video's own file";
  EXPECT_EQ(head, original.substr(0, head.size()));
  EXPECT_FALSE(head.empty());
  EXPECT_EQ(linesSince(0, kConverting).size(), 1u) << "converted again; log:\n" << app().logText();
}

INSTANTIATE_TEST_SUITE_P(Sizes, PauseWhileConvertingPeerTest,
                         ::testing::Values(&peertest::kPhonePage, &peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
