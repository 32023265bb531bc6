#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// A photo's page on a phone-sized window with one TV found; the user opens the play-to sheet and
// rests the pointer on its first row. Then a speaker appears on the network: the row under the
// pointer stays where it is while the pointer rests there, and once the pointer leaves the sheet
// the speaker is listed below the TV and can be chosen. Judged by the window's pixels around the
// rows and by the app's log (what the speaker was sent).

namespace {

using namespace std::chrono_literals;
using peertest::Region;
using peertest::Step;

constexpr const char* kTvName = "Living Room TV";
constexpr const char* kSpeakerName = "Kitchen Speaker";

// The sheet of this computer and one TV above its cancel box along the window's bottom: its two
// rows (57 points each, this computer's centred at 507).
constexpr Region kRows{8, 480, 359, 110};
// The strip above them, where a taller sheet's first row comes.
constexpr Region kAbove{8, 424, 359, 50};
const Step kPlayTo{"play-to", 338, 638, {}};
// With three rows, the third (the speaker's) where the second row was.
const Step kSpeakerRow{"speaker-row", 187, 564, {}};

class PlayToSheetPeerTest : public ::testing::Test {
 protected:
  void TearDown() override { session_.end(); }

  peertest::ClickedSession session_{"play-to-sheet"};
};

TEST_F(PlayToSheetPeerTest, ARendererThatAppearsIsListedWithoutMovingTheRowUnderThePointer) {
  session_.prepare(2);
  if (IsSkipped()) return;
  ASSERT_TRUE(peertest::fillPicturesAndVideos(session_.home(), "640x480", "320x180", 4));
  peertest::storeDefaults(session_.home(), R"({"NoShowTutorial": true})");
  session_.launch(peertest::kPhoneWindow, peertest::kPhonePageChanging);
  if (HasFatalFailure()) return;
  const auto tv = session_.network().startRenderer(kTvName, foundation::makeUuid(), 0);
  ASSERT_TRUE(tv.ready) << "gmediarender " << kTvName << " did not start";
  ASSERT_TRUE(session_.app().waitForLogLine({"device added", kTvName}, peerlimits::kFound)) << "the TV was not found";
  ASSERT_TRUE(session_.app().waitUntilSettled(400ms, peerlimits::kScreen)) << "home never settled";
  session_.clickSteps(peertest::kPhoneToThePhoto);
  if (HasFatalFailure()) return;
  session_.clickStep(kPlayTo);
  if (HasFatalFailure()) return;

  // The hand rests on the sheet's first row (this computer).
  const std::string window = session_.window();
  ASSERT_TRUE(session_.screen().xdotool({"mousemove", "--window", window, "187", "507"}, peerlimits::kAnswer));
  ASSERT_TRUE(session_.app().waitUntilSettled(400ms, peerlimits::kScreen));
  const auto rows = session_.screen().region(window, kRows);
  const auto above = session_.screen().region(window, kAbove);
  ASSERT_TRUE(rows && above) << "the window's pixels could not be read";
  session_.save("sheet-open");

  const auto speaker = session_.network().startRenderer(kSpeakerName, foundation::makeUuid(), 1);
  ASSERT_TRUE(speaker.ready) << "gmediarender " << kSpeakerName << " did not start";
  ASSERT_TRUE(session_.app().waitForLogLine({"device added", kSpeakerName}, peerlimits::kFound))
      << "the speaker was not found";
  ASSERT_TRUE(session_.app().waitUntilSettled(400ms, peerlimits::kScreen));
  const auto resting = session_.save("speaker-found-pointer-resting");
  EXPECT_EQ(session_.screen().region(window, kRows), rows) << "the rows moved under the resting pointer; see "
                                                           << resting;

  // The pointer leaves the sheet (up over the photo): the speaker's row comes below the TV's, the
  // sheet growing upwards.
  ASSERT_TRUE(session_.screen().xdotool({"mousemove", "--window", window, "187", "200"}, peerlimits::kAnswer));
  bool grown = false;
  const auto deadline = std::chrono::steady_clock::now() + peerlimits::kScreen;
  while (!grown && std::chrono::steady_clock::now() < deadline) {
    grown = session_.screen().region(window, kAbove) != above;
    if (!grown) std::this_thread::sleep_for(100ms);
  }
  const auto listed = session_.save("speaker-listed");
  ASSERT_TRUE(grown) << "the sheet never listed the speaker; see " << listed;
  ASSERT_TRUE(session_.app().waitUntilSettled(400ms, peerlimits::kScreen));

  // Its row is the speaker's: chosen, the photo goes to it (gmediarender takes the photo's URL
  // but, playing no pictures, reports no transport for it: the app's log says what was sent).
  const std::size_t before = session_.app().logText().size();
  session_.clickStep(kSpeakerRow);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(session_.app().waitForLogLine({kSpeakerName, "setAVTransportURI"}, peerlimits::kScreen, before))
      << "the speaker was sent nothing; log:\n"
      << session_.app().logText().substr(before);
}

}  // namespace
