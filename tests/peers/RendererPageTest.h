#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerNetwork.h"

#include <gtest/gtest.h>

// The program clicked as a user would (on an X server) with a TV (gmediarender) on its network: the
// library's songs and video, their playback page, and the TV asked over UPnP for what it plays, as
// the user would look at it. The fixture the clicked renderer tests share; test thread only.
namespace peertest {

// Where the clicks land at one window size.
struct PageLayout {
  const char* name;
  WindowSize window;
  // Home → the library → its tab line → "Music": the two songs, Alpha above Beta.
  std::vector<Step> toTheMusic;
  Step alphaRow;
  Step betaRow;
  // From a page back to the library's list: the phone's back button; the tablet's column button,
  // which shows the list beside the page.
  std::vector<Step> backToTheList;
  // From the list to the first video's page: the tab line, "Videos", the video's tile.
  std::vector<Step> toTheVideo;
  Step playTo;
  Step thisComputerRow;
  Step rendererRow;
  Step settings;
  Step settingsDone;
  Step playPause;
  Step volume;
  // The resume prompt's "Resume playback".
  Step resume;
  // Parts that keep changing by themselves: the activity indicator, the control bar's row.
  std::vector<Region> changing;
};

extern const PageLayout kPhonePage;
extern const PageLayout kTabletPage;

// The commands the program sends the TV, as its log names each exchange.
inline constexpr const char* kTvCommands[] = {"postAction SetAVTransportURI ", "postAction Play ", "postAction Pause ",
                                              "postAction Stop ", "postAction Seek "};

inline constexpr const char* kTvName = "Test TV";

// What the user's home holds and how the program is set, for one session.
struct PageMedia {
  int songSeconds = 120;
  int videoSeconds = 90;
  int videoCount = 1;
  std::string videoSize = "160x90";
  // Videos are converted for the TV ("Transcoding: On", at the quickest quality), not sent as
  // they are.
  bool converted = false;
  // Peer namespaces on the LAN: the TV is in the first, the others are hosts of the test's own.
  int peers = 1;
};

class RendererPageTest : public ::testing::TestWithParam<const PageLayout*> {
 protected:
  // How far a position may lie from where it should be: a seek lands at a key frame or a block, a
  // little early, and the TV is asked once a second.
  static constexpr double kNear = 4;

  const PageLayout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  // The program beside gmediarender on an X server, with two songs ("Alpha", "Beta") and the
  // videos in the user's home, videos sent as they are unless `media` converts them, and the
  // tutorial seen before; the TV found. With `scriptedTv` the TV is our scripted one instead
  // (tests/peers/ScriptedTvMain.cpp), with these flags for its manners; its report goes to
  // scriptedTvReport().
  void startSession(const PageMedia& media = {}, const std::vector<std::string>& scriptedTv = {});
  std::filesystem::path scriptedTvReport() { return session_.network().workDir() / "scripted-tv.report"; }

  RunningApp& app() { return session_.app(); }
  void clickSteps(const std::vector<Step>& steps) { session_.clickSteps(steps); }
  std::filesystem::path save(const std::string& name) { return session_.save(name); }
  std::string servedPrefix() { return peertest::servedPrefix(app()); }
  RendererProbe& tv() { return *probe_; }
  const testsupport::PeerService& tvService() const { return tvService_; }
  // The TV started again under the same UUID, as when it is switched on again; waits until it
  // advertises.
  void restartTv();

  // Waits until the TV plays a file of the program whose metadata names `title` (any file of the
  // program when `title` is empty).
  Transport waitUntilPlaying(const std::string& title, const std::string& served);
  std::optional<double> waitForPosition(const std::function<bool(double)>& wanted, std::chrono::milliseconds limit) {
    return probe_->waitForPosition(wanted, limit);
  }

  // Alpha's page opened and the song sent to the TV, which plays it; the program has learnt that
  // it plays, and the TV is `playedTo` seconds in.
  std::optional<double> playAlphaOnTheTv(double playedTo);
  // The first video's page opened from the list of songs and sent to the TV, which plays it
  // `playedTo` seconds in; the program has learnt that it plays.
  std::optional<double> playTheVideoOnTheTv(double playedTo);

  // The open page sent to this computer from the play-to sheet; true once the page plays here.
  bool playThePageHere();

  // The commands the program sent the TV in its log since `offset`, one line each.
  std::vector<std::string> commandsSince(size_t offset);
  // The lines of the program's log since `offset` that hold every one of `parts`.
  std::vector<std::string> linesSince(size_t offset, const std::vector<std::string>& parts) const;

  ClickedSession session_{"renderer-page"};
  std::unique_ptr<RendererProbe> probe_;
  testsupport::PeerService tvService_;
};

}  // namespace peertest
