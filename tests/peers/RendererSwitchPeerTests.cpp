#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Songs of the user's library sent to gmediarender by a user's clicks on the real program (on an X
// server): a song playing on one renderer switched to another goes on there from where it was, and
// a FLAC song goes to a renderer that takes FLAC as its own file. Each step is judged at the
// renderers, which answer for themselves over UPnP.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;
using peertest::RendererProbe;
using peertest::Transport;
using testsupport::PeerNetwork;

constexpr const char* kFirstName = "Test TV";
constexpr const char* kSecondName = "Second TV";
// Long enough to play on through the switch.
constexpr int kSongSeconds = 120;
// How far the song has played on the first renderer before the switch: far more than a renderer
// may land before a seek target, and more than a busy machine needs for the switch.
constexpr double kPlayedBeforeSwitch = 20;
// How far before the first renderer's position the second may go on: a seek lands at a key frame
// or a block boundary, a little early.
constexpr double kNear = 4;

using peertest::Step;

// Where the clicks land at one window size.
struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → its tab line → "Music": the songs' titles, in their order.
  std::vector<Step> toTheMusic;
  // The first song's row (each run has one song), opening its page.
  Step songRow;
  Step playTo;
  // The play-to sheet's rows with one renderer found, and with two (each renderer in the order it
  // was found).
  Step onlyRendererRow;
  Step firstRendererRow;
  Step secondRendererRow;
  // Parts that keep changing by themselves (the activity indicator, the control bar's row); a
  // step's screen has settled when the rest has.
  std::vector<Region> changing;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    peertest::kPhoneToTheMusic,
                    {"song-row", 187, 150, {"GAScreen.music"}},
                    {"play-to", 338, 638, {}},
                    {"renderer-row", 187, 564, {}},
                    {"first-renderer-row", 187, 507, {}},
                    {"second-renderer-row", 187, 564, {}},
                    peertest::kPhonePageChanging};

// The song's page fills the window once it is chosen in the library's column; the play-to sheet
// opens as a pop-over above its button.
const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     peertest::kTabletToTheMusic,
                     {"song-row", 160, 158, {"GAScreen.music"}},
                     {"play-to", 902, 746, {}},
                     {"renderer-row", 863, 694, {}},
                     {"first-renderer-row", 863, 637, {}},
                     {"second-renderer-row", 863, 694, {}},
                     peertest::kTabletPageChanging};

// A song of `kSongSeconds` with a title and an artist, at `file` in the user's Music folder.
void makeSong(const fs::path& home, const std::string& file, const std::string& title) {
  const fs::path song = home / "Music" / file;
  fs::create_directories(song.parent_path());
  ASSERT_TRUE(
      testsupport::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(kSongSeconds),
                              "-metadata", "title=" + title, "-metadata", "artist=Band", song.string()}));
}

class RendererSwitchPeerTest : public ::testing::Test {
 protected:
  void TearDown() override { session_.end(); }

  // `renderers` gmediarenders beside the program on an X server, the songs of `media` in the user's
  // home before the start, the window found and the tutorial closed. The renderers are found one
  // after the other, so that the play-to sheet lists them in the order they were started. Skips
  // where the peers cannot run.
  void startSession(int renderers, const std::function<void(const fs::path& home)>& media, const Layout& layout) {
    session_.prepare(renderers);
    if (IsSkipped()) return;
    media(session_.home());
    if (HasFatalFailure()) return;

    session_.launch(layout.window, layout.changing);
    if (HasFatalFailure()) return;
    for (int peer = 0; peer < renderers; ++peer) {
      const char* name = peer == 0 ? kFirstName : kSecondName;
      const auto renderer = session_.network().startRenderer(name, foundation::makeUuid(), peer);
      ASSERT_TRUE(renderer.ready) << "gmediarender " << name << " did not start";
      probes_.push_back(std::make_unique<RendererProbe>(session_.network(), renderer.location));
      ASSERT_TRUE(probes_.back()->ready()) << "no AVTransport control URL in " << renderer.location;
      ASSERT_TRUE(app().waitForLogLine({"device added", name}, peerlimits::kFound)) << name << " was not found";
    }
    session_.skipTutorial(layout.window.skipTutorial);
    if (HasFatalFailure()) return;
    save(layout.window.skipTutorial.name);
  }

  void clickSteps(const std::vector<Step>& steps) { session_.clickSteps(steps); }
  fs::path save(const std::string& name) { return session_.save(name); }
  peertest::RunningApp& app() { return session_.app(); }

  // Waits until renderer `peer` plays the item whose metadata names `title`.
  Transport waitUntilPlaying(int peer, const std::string& title) {
    return probes_.at(peer)->waitUntil(
        [&](const Transport& now) { return now.state == "PLAYING" && now.metadata.find(title) != std::string::npos; },
        peerlimits::kPlaying);
  }

  std::optional<double> waitForPosition(int peer, const std::function<bool(double)>& wanted,
                                        std::chrono::milliseconds limit) {
    return probes_.at(peer)->waitForPosition(wanted, limit);
  }
  std::string servedPrefix() { return peertest::servedPrefix(app()); }

  // A song playing on the first renderer, switched to the second with the play-to sheet: the first
  // stops and the second goes on within a few seconds of where the first was, not from 0:00. A
  // renderer still TRANSITIONING when the app seeks it ignores that seek.
  void aSongGoesOnWhereItWasOnTheNextRenderer(const Layout& layout) {
    startSession(
        2, [](const fs::path& home) { makeSong(home, "tune.mp3", "Tune"); }, layout);
    if (HasFatalFailure() || IsSkipped()) return;
    clickSteps(layout.toTheMusic);
    if (HasFatalFailure()) return;
    clickSteps({layout.songRow, layout.playTo, layout.firstRendererRow});
    if (HasFatalFailure()) return;
    ASSERT_EQ(waitUntilPlaying(0, "Tune").state, "PLAYING") << "log:\n" << app().logText();
    const auto played = waitForPosition(
        0, [](double seconds) { return seconds >= kPlayedBeforeSwitch; }, peerlimits::kPlaying);
    ASSERT_TRUE(played && *played >= kPlayedBeforeSwitch) << kFirstName << " did not play on";
    ASSERT_TRUE(app().waitForLogLine({"get state PLAYING"}, peerlimits::kState)) << "the app never learnt it plays";
    save("first-playing");

    clickSteps({layout.playTo});
    if (HasFatalFailure()) return;
    const auto before = probes_[0]->position();
    ASSERT_TRUE(before) << kFirstName << " tells no position";
    const auto switched = std::chrono::steady_clock::now();
    clickSteps({layout.secondRendererRow});
    if (HasFatalFailure()) return;

    EXPECT_EQ(probes_[0]->waitFor("STOPPED", peerlimits::kState).state, "STOPPED") << kFirstName << " plays on";
    const auto second = waitUntilPlaying(1, "Tune");
    ASSERT_EQ(second.state, "PLAYING") << "log:\n" << app().logText();
    const auto playing = std::chrono::steady_clock::now();
    // The app learns that the second plays, sees where, and seeks again when it is far before.
    const auto there = waitForPosition(
        1, [&](double seconds) { return seconds >= *before - kNear; }, peerlimits::kState);
    const double elapsed = peertest::secondsSince(switched);
    const double sincePlaying = peertest::secondsSince(playing);
    save("second-playing");
    ASSERT_TRUE(there) << kSecondName << " tells no position";
    EXPECT_GE(*there, *before - kNear) << kFirstName << " was at " << *before << " s; log:\n" << app().logText();
    // Played from 0:00 since it first said PLAYING, it could be at most `sincePlaying` seconds in.
    // (The time since the click is no bound: a busy machine may take longer than the song had
    // played to stop the first and start the second.)
    EXPECT_GT(*there, sincePlaying) << kSecondName << " started from the beginning: at " << *there << " s, "
                                    << sincePlaying << " s after it said PLAYING; " << kFirstName << " was at "
                                    << *before << " s; log:\n"
                                    << app().logText();
    EXPECT_LE(*there, *before + elapsed + kNear) << "beyond where the song could be";
  }

  // A FLAC song sent to gmediarender, which lists FLAC among the types it takes: the renderer plays
  // the song's own file, announced and served under the type the renderer lists, and nothing is
  // exported.
  void aFlacSongPlaysOnTheRendererFromItsOwnFile(const Layout& layout) {
    startSession(
        1, [](const fs::path& home) { makeSong(home, "gamma.flac", "Gamma Flac"); }, layout);
    if (HasFatalFailure() || IsSkipped()) return;
    clickSteps(layout.toTheMusic);
    if (HasFatalFailure()) return;
    clickSteps({layout.songRow, layout.playTo, layout.onlyRendererRow});
    if (HasFatalFailure()) return;
    const auto transport = waitUntilPlaying(0, "Gamma Flac");
    save("flac-playing");
    ASSERT_EQ(transport.state, "PLAYING") << "log:\n" << app().logText();
    const std::string served = servedPrefix();
    ASSERT_EQ(transport.uri.rfind(served, 0), 0u) << transport.uri << " is not on the app's server " << served;
    EXPECT_NE(transport.metadata.find("http-get:*:audio/x-flac:"), std::string::npos) << transport.metadata;

    // What the renderer fetches is the song's file itself, under FLAC's type.
    const auto path = transport.uri.substr(served.size() - 1);
    const auto port = app().mediaServerPort(peerlimits::kAnswer);
    std::optional<std::string> answer;
    peertest::NamespaceThread peer(session_.network().peerNamespace(), [&] {
      answer = peertest::timedExchange(
          PeerNetwork::kAppAddress, port.value_or(0),
          "GET " + path + " HTTP/1.1\r\nHost: " + PeerNetwork::kAppAddress + "\r\nConnection: close\r\n\r\n",
          peerlimits::kAnswer);
    });
    peer.join();
    ASSERT_TRUE(answer) << "GET " << path;
    const auto headerEnd = answer->find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << answer->substr(0, 200);
    const std::string head = answer->substr(0, headerEnd);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_NE(head.find("audio/x-flac"), std::string::npos) << head;
    const auto song = testsupport::readFile(session_.network().workDir() / "home" / "Music" / "gamma.flac");
    EXPECT_TRUE(answer->compare(headerEnd + 4, std::string::npos, song) == 0)
        << "the body is not the song's file (" << answer->size() - headerEnd - 4 << " bytes, the file " << song.size()
        << ")";
    const auto log = app().logText();
    for (const char* fault : {"cannot send", "destURL", "export of"}) {
      EXPECT_EQ(log.find(fault), std::string::npos) << fault << "; log:\n" << log;
    }
  }

  const Layout* layout_ = &kPhone;
  peertest::ClickedSession session_{"renderer-switch"};
  std::vector<std::unique_ptr<RendererProbe>> probes_;
};

TEST_F(RendererSwitchPeerTest, ASongSwitchedToAnotherRendererGoesOnWhereItWas) {
  aSongGoesOnWhereItWasOnTheNextRenderer(kPhone);
}

TEST_F(RendererSwitchPeerTest, ASongSwitchedToAnotherRendererGoesOnWhereItWasInATabletSizedWindow) {
  aSongGoesOnWhereItWasOnTheNextRenderer(kTablet);
}

TEST_F(RendererSwitchPeerTest, AFlacSongPlaysOnARendererThatTakesFlac) {
  aFlacSongPlaysOnTheRendererFromItsOwnFile(kPhone);
}

TEST_F(RendererSwitchPeerTest, AFlacSongPlaysOnARendererThatTakesFlacInATabletSizedWindow) {
  aFlacSongPlaysOnTheRendererFromItsOwnFile(kTablet);
}

}  // namespace
