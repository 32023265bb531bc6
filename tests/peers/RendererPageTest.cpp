/*
 * Drives the running program through clicks at fixed window positions and judges the outcome from
 * two sides: what the TV answers through probe_, and what the program writes to its log.
 * startSession has to run first, because it launches the program, starts the TV and creates the
 * probe_ that the waiting methods dereference. The play methods then click from the library to a
 * page, send it to the TV or this computer, and wait for both sides to agree. Log offsets taken
 * before an action let later searches ignore what was logged earlier.
 */
#include "tests/peers/RendererPageTest.h"

#include "platform/foundation/Uuid.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <tuple>

namespace peertest {

namespace fs = std::filesystem;

// The values are matched to PageLayout's fields by position. Many neighbouring fields are all of
// type Step, so two entries in the wrong order still compile and the clicks land in the wrong
// place. The extern declarations in the header give these const objects external linkage, so other
// test sources can name them.
const PageLayout kPhonePage{"phone",
                            kPhoneWindow,
                            kPhoneToTheMusic,
                            {"alpha-row", 187, 150, {"GAScreen.music"}},
                            {"beta-row", 187, 210, {"GAScreen.music"}},
                            {{"back", 14, 20, {}}},
                            {{"tab-line", 76, 64, {}},
                             {"videos-tab", 93, 116, {"the grid of videos shows"}},
                             {"video-tile", 61, 221, {"GAScreen.video"}}},
                            {"play-to", 338, 638, {}},
                            {"this-computer-row", 187, 507, {}},
                            {"renderer-row", 187, 564, {}},
                            {"settings", 30, 638, {"GAScreen.settings"}},
                            {"settings-done", 14, 20, {"SettingsViewController did tap done button"}},
                            {"play-pause", 187, 645, {}},
                            {"volume", 348, 600, {}},
                            {"resume", 187, 366, {}},
                            kPhonePageChanging};

// The library is a column beside the page; a song's page fills the window once chosen, and sheets
// open as pop-overs above their buttons.
const PageLayout kTabletPage{"tablet",
                             kTabletWindow,
                             kTabletToTheMusic,
                             {"alpha-row", 160, 158, {"GAScreen.music"}},
                             {"beta-row", 160, 218, {"GAScreen.music"}},
                             {{"column", 28, 21, {}}},
                             {{"tab-line", 76, 64, {}},
                              {"videos-tab", 93, 109, {"the grid of videos shows"}},
                              {"video-tile", 52, 212, {"GAScreen.video"}}},
                             {"play-to", 902, 746, {}},
                             {"this-computer-row", 863, 638, {}},
                             {"renderer-row", 863, 694, {}},
                             {"settings", 122, 746, {"GAScreen.settings"}},
                             {"settings-done", 20, 21, {"SettingsViewController did tap done button"}},
                             {"play-pause", 512, 746, {}},
                             {"volume", 997, 702, {}},
                             {"resume", 512, 416, {}},
                             kTabletPageChanging};

// Media and settings are written before the launch, so the program finds them when it starts. A
// failed ASSERT leaves only this function, so a test should check for a fatal failure before it
// goes on.
void RendererPageTest::startSession(const PageMedia& media, const std::vector<std::string>& scriptedTv) {
  session_.prepare(media.peers);
  // A skip raised inside prepare returns only from prepare, so it has to be noticed here before
  // any files are made.
  if (IsSkipped()) return;
  const fs::path home = session_.home();
  // The title tag is what waitUntilPlaying later looks for in the TV's metadata. With the default
  // length, Alpha's source is "sine=frequency=440:duration=120".
  for (const auto& [file, title, tone] :
       {std::tuple{"alpha.mp3", "Alpha", "440"}, std::tuple{"beta.mp3", "Beta", "660"}}) {
    fs::create_directories(home / "Music");
    ASSERT_TRUE(testsupport::runFfmpeg(
        {"-f", "lavfi", "-i", std::string("sine=frequency=") + tone + ":duration=" + std::to_string(media.songSeconds),
         "-metadata", std::string("title=") + title, "-metadata", "artist=Band", (home / "Music" / file).string()}));
  }
  fs::create_directories(home / "Videos");
  for (int i = 0; i < media.videoCount; ++i) {
    // The first video has no number and the second is number 2: a count of 3 gives clip.mp4,
    // clip2.mp4 and clip3.mp4.
    const std::string name = i == 0 ? "clip.mp4" : "clip" + std::to_string(i + 1) + ".mp4";
    ASSERT_FALSE(testsupport::makeVideo(home / "Videos" / name, media.videoSize, media.videoSeconds).empty());
  }
  storeDefaults(home, media.converted ? R"({"NoShowTutorial": true, "Transcoding": "On", "VideoQuality": "Low"})"
                                      : R"({"NoShowTutorial": true, "Transcoding": "Off"})");

  session_.launch(layout().window, layout().changing);
  if (HasFatalFailure()) return;
  if (scriptedTv.empty()) {
    tvService_ = session_.network().startRenderer(kTvName, foundation::makeUuid());
    ASSERT_TRUE(tvService_.ready) << "gmediarender did not start";
  } else {
    // The port is fixed so that the description URL can be put together here, from the same
    // address and port that the command line passes.
    constexpr int kScriptedTvPort = 49160;
    tvService_.uuid = foundation::makeUuid();
    const std::string address = testsupport::PeerNetwork::peerAddress(0);
    std::vector<std::string> command{
        BMA_SCRIPTED_TV_BINARY, "--address", address, "--port",   std::to_string(kScriptedTvPort), "--uuid",
        tvService_.uuid,        "--name",    kTvName, "--report", scriptedTvReport().string()};
    // The caller's flags follow the fixed ones.
    command.insert(command.end(), scriptedTv.begin(), scriptedTv.end());
    tvService_.process = session_.network().runInPeer(command);
    tvService_.location = "http://" + address + ":" + std::to_string(kScriptedTvPort) + "/description.xml";
    // A missing process makes this false without waiting for the log.
    tvService_.ready = tvService_.process && tvService_.process->waitForLog("ready", peerlimits::kStart);
    ASSERT_TRUE(tvService_.ready) << "the scripted TV did not start";
  }
  probe_ = std::make_unique<RendererProbe>(session_.network(), tvService_.location);
  ASSERT_TRUE(probe_->ready()) << "no AVTransport control URL in " << tvService_.location;
  // The play-to sheet can only offer a TV the program has discovered, so the session is not ready
  // until this line is logged.
  ASSERT_TRUE(app().waitForLogLine({"device added", kTvName}, peerlimits::kFound)) << "the TV was not found";
}

// The UUID is copied first because the assignment replaces the whole of tvService_. The probe_ is
// not rebuilt and keeps the location it was given at the start.
void RendererPageTest::restartTv() {
  const std::string uuid = tvService_.uuid;
  tvService_ = session_.network().startRenderer(kTvName, uuid);
  ASSERT_TRUE(tvService_.ready) << "gmediarender did not start again";
}

Transport RendererPageTest::waitUntilPlaying(const std::string& title, const std::string& served) {
  return probe_->waitUntil(
      [&](const Transport& now) {
        // Searching backwards from index 0 can match only at the very start, so this is a prefix
        // test. State, URI and title must all hold in the same answer from the TV.
        return now.state == "PLAYING" && now.uri.rfind(served, 0) == 0 &&
               (title.empty() || now.metadata.find(title) != std::string::npos);
      },
      peerlimits::kPlaying);
}

// Returns nothing when a click fails. The later checks are EXPECTs, so a TV that does not play
// still leads to the remaining waits and the saved page, and the caller must test the result
// before using it.
std::optional<double> RendererPageTest::playAlphaOnTheTv(double playedTo) {
  clickSteps(layout().toTheMusic);
  if (HasFatalFailure()) return std::nullopt;
  clickSteps({layout().alphaRow, layout().playTo, layout().rendererRow});
  if (HasFatalFailure()) return std::nullopt;
  EXPECT_EQ(waitUntilPlaying("Alpha", servedPrefix()).state, "PLAYING") << "log:\n" << app().logText();
  const auto played = waitForPosition([&](double seconds) { return seconds >= playedTo; }, peerlimits::kPlaying);
  // Covers both a missing position and one that falls short of playedTo.
  EXPECT_TRUE(played && *played >= playedTo) << kTvName << " did not play on";
  EXPECT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kState)) << "the page never learnt it plays";
  save("alpha-playing");
  return played;
}

bool RendererPageTest::playThePageHere() {
  // Taken before the clicks, so that a "playing" line logged earlier, such as when the TV took the
  // song, does not count as playing here.
  const size_t started = app().logText().size();
  session_.clickStep(layout().playTo);
  if (HasFatalFailure()) return false;
  session_.clickStep(layout().thisComputerRow, false);
  if (HasFatalFailure()) return false;
  const bool playing = app().waitForLogLine({"stateChanged: playing"}, peerlimits::kPlaying, started);
  EXPECT_TRUE(playing) << "nothing plays here; log:\n" << app().logText();
  return playing;
}

// Goes by way of the song list because the steps to the video start from there.
std::optional<double> RendererPageTest::playTheVideoOnTheTv(double playedTo) {
  clickSteps(layout().toTheMusic);
  if (HasFatalFailure()) return std::nullopt;
  clickSteps(layout().toTheVideo);
  if (HasFatalFailure()) return std::nullopt;
  clickSteps({layout().playTo, layout().rendererRow});
  if (HasFatalFailure()) return std::nullopt;
  // Every generated file name starts with "clip", so this match does not tell one video from
  // another.
  EXPECT_EQ(waitUntilPlaying("clip", servedPrefix()).state, "PLAYING") << "log:\n" << app().logText();
  const auto played = waitForPosition([&](double seconds) { return seconds >= playedTo; }, peerlimits::kPlaying);
  EXPECT_TRUE(played && *played >= playedTo) << kTvName << " did not play on";
  EXPECT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kState)) << "the page never learnt it plays";
  save("video-playing");
  return played;
}

namespace {

// The lines of the log since `offset` for which `keep` holds.
template <typename Keep>
std::vector<std::string> logLinesSince(const std::string& log, size_t offset, const Keep& keep) {
  std::vector<std::string> found;
  // substr throws when the offset lies beyond the end, so such an offset yields no lines instead.
  // An offset in the middle of a line returns the rest of that line as the first one.
  std::istringstream lines(offset < log.size() ? log.substr(offset) : std::string());
  for (std::string line; std::getline(lines, line);) {
    if (keep(line)) found.push_back(line);
  }
  return found;
}

}  // namespace

std::vector<std::string> RendererPageTest::commandsSince(size_t offset) {
  return logLinesSince(app().logText(), offset, [](const std::string& line) {
    // A line is kept once however many commands it matches. The space ending each command keeps a
    // longer action name with the same beginning from matching.
    return std::any_of(std::begin(kTvCommands), std::end(kTvCommands),
                       [&](const char* command) { return line.find(command) != std::string::npos; });
  });
}

std::vector<std::string> RendererPageTest::linesSince(size_t offset, const std::vector<std::string>& parts) const {
  return logLinesSince(session_.app().logText(), offset, [&](const std::string& line) {
    // With no parts this holds for every line, so the whole log since the offset comes back.
    return std::all_of(parts.begin(), parts.end(),
                       [&](const std::string& part) { return line.find(part) != std::string::npos; });
  });
}

}  // namespace peertest
