/*
 * Exercises the shared record of what is playing: replacing and clearing it, telling observers,
 * and working out the current position. Each test sets records on the one process-wide center and
 * reads back either what observers and a recorder saw or the position after the main queue's clock
 * was moved by hand. Because the center outlives a test, the fixture resets it after each one.
 */
#include "platform/media/NowPlayingInfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace {

using media::NowPlayingInfo;
using media::NowPlayingInfoCenter;
using media::NowPlayingInfoRecorder;

// The virtual clock lets a test skip 30 s without waiting. It has to be on before a record is set,
// because the position is counted from that moment.
class NowPlayingInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { NowPlayingInfoCenter::shared().resetForTesting(); }
};

// Rate and duration are optional so that a case can leave them out, which differs from giving 0.
NowPlayingInfo song(double elapsed, std::optional<double> rate, std::optional<double> duration) {
  NowPlayingInfo info;
  info.title = "Song";
  info.elapsedPlaybackTime = elapsed;
  info.playbackRate = rate;
  info.playbackDuration = duration;
  return info;
}

TEST_F(NowPlayingInfoTest, ASetReplacesTheWholeRecordAndObserversSeeEachChangeInOrder) {
  auto& center = NowPlayingInfoCenter::shared();
  NowPlayingInfoRecorder recorder;
  std::vector<std::string> seen;
  std::optional<NowPlayingInfoCenter::ObserverToken> late;
  const auto token = center.addObserver([&] {
    seen.push_back(center.nowPlayingInfo() ? center.nowPlayingInfo()->title : "<none>");
    // Added while being told: first called for the next change.
    if (!late) late = center.addObserver([&] { seen.push_back("late"); });
  });

  NowPlayingInfo first;
  first.title = "One";
  first.artist = "Artist";
  first.albumTitle = "Album";
  first.artwork = graphics::Image::solid({4, 4}, graphics::Color{1, 0, 0, 1}, true);
  center.setNowPlayingInfo(first);
  const auto afterFirst = center.revision();
  NowPlayingInfo second;
  second.title = "Two";
  center.setNowPlayingInfo(second);
  center.removeObserver(token);
  center.clearNowPlayingInfo();

  EXPECT_EQ(seen, (std::vector<std::string>{"One", "Two", "late", "late"}));
  EXPECT_GT(center.revision(), afterFirst);
  EXPECT_FALSE(center.nowPlayingInfo());
  // The recorder was made before the first change, so it holds one entry per change, the clearing
  // included as an empty one. The size is asserted first because the lines below index into the
  // list.
  ASSERT_EQ(recorder.records().size(), 3u);
  ASSERT_TRUE(recorder.records()[0]);
  EXPECT_EQ(recorder.records()[0]->artist, "Artist");
  ASSERT_TRUE(recorder.records()[0]->artwork);
  EXPECT_EQ(recorder.records()[0]->artwork->pixelSize(), (graphics::Size{4, 4}));
  ASSERT_TRUE(recorder.records()[1]);
  // Nothing of the first record survives into the second.
  EXPECT_EQ(recorder.records()[1]->artist, "");
  EXPECT_FALSE(recorder.records()[1]->artwork);
  EXPECT_FALSE(recorder.records()[2]);
}

TEST_F(NowPlayingInfoTest, ThePositionMovesOnAtTheRateOnTheMainQueueClock) {
  struct Case {
    const char* name;
    NowPlayingInfo info;
    double advance;
    std::optional<double> expected;
  };
  NowPlayingInfo noElapsed;
  noElapsed.title = "No position";
  // The expected position is elapsed + rate * advance, held between 0 and the duration: 190 + 30 =
  // 220 becomes 200 with a duration and stays 220 without; 3 - 5 = -2 becomes 0.
  const Case cases[] = {
      {"playing", song(10, 1.0, 200), 5, 15},
      {"paused", song(10, 0.0, 200), 5, 10},
      {"no rate counts as paused", song(10, std::nullopt, 200), 5, 10},
      {"double speed", song(10, 2.0, 200), 5, 20},
      {"stops at the duration", song(190, 1.0, 200), 30, 200},
      {"no duration: no limit", song(190, 1.0, std::nullopt), 30, 220},
      {"rewinding stops at 0", song(3, -1.0, 200), 5, 0},
      {"no elapsed time", noElapsed, 5, std::nullopt},
  };
  auto& center = NowPlayingInfoCenter::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is not set back between cases, so each set must restart the count from the current
    // time.
    center.setNowPlayingInfo(c.info);
    dispatch::main().advance(c.advance);
    EXPECT_EQ(center.currentElapsedTime(), c.expected);
  }
  center.clearNowPlayingInfo();
  EXPECT_EQ(center.currentElapsedTime(), std::nullopt);
}

TEST_F(NowPlayingInfoTest, ARecorderStopsListeningWhenItGoes) {
  auto& center = NowPlayingInfoCenter::shared();
  {
    // The inner scope ends the recorder's life while the center lives on.
    NowPlayingInfoRecorder recorder;
    center.setNowPlayingInfo(song(1, 1.0, 10));
    EXPECT_EQ(recorder.records().size(), 1u);
  }
  center.setNowPlayingInfo(song(2, 1.0, 10));  // would touch the gone recorder
  EXPECT_EQ(center.nowPlayingInfo()->elapsedPlaybackTime, 2);
}

}  // namespace
