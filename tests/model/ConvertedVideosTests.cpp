#include "app/model/ConvertedVideos.h"

#include "platform/dispatch/MainQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Use = ConvertedVideos::Use;

// Conversions the test ends itself: each start is recorded with its output and its end.
struct FakeConverter {
  struct Run {
    fs::path output;
    std::function<void(bool)> ended;
    bool cancelled = false;
    bool over = false;
    double progress = 0.25;
  };

  ConvertedVideos::Start start() {
    return [this](const fs::path& output, std::function<void(bool)> ended) {
      auto run = std::make_shared<Run>(Run{output, std::move(ended)});
      runs.push_back(run);
      return ConvertedVideos::Conversion{[run] { run->cancelled = true; }, [run] { return run->progress; }};
    };
  }

  // Ends run `index` as a conversion does: a complete file under the output's name on success,
  // nothing on failure. The table hears of it on the main queue.
  void end(size_t index, bool success) {
    if (success) testsupport::writeFile(runs[index]->output, "converted " + std::to_string(index));
    runs[index]->over = true;
    runs[index]->ended(success);
    dispatch::main().runUntilIdle();
  }

  // Every conversion ends, as a real one does once stopped; then the runs are forgotten.
  void endAll() {
    for (size_t index = 0; index < runs.size(); ++index) {
      if (!runs[index]->over) end(index, false);
    }
    runs.clear();
  }

  std::vector<std::shared_ptr<Run>> runs;
};

// What a preparation heard through its completion.
struct Heard {
  std::vector<bool> ends;
  ConvertedVideos::Completion completion() {
    return [this](bool success) { ends.push_back(success); };
  }
};

ConvertedVideos::Key key(const std::string& item, Quality quality = Quality::low, int orientation = 0) {
  return {item, "/videos/" + item + "|1000|1", quality, orientation, false};
}

class ConvertedVideosTest : public testsupport::AppTest {
 protected:
  void TearDown() override {
    converter_.endAll();
    AppTest::TearDown();
  }

  ConvertedVideos table_;
  FakeConverter converter_;
};

// A second preparation meets the first one's conversion in one of its states: the same item with
// the same settings reuses a finished file, joins one under way and converts anew after a failure;
// another item or changed settings always convert anew. No partial or failed file is handed out.
TEST_F(ConvertedVideosTest, ASecondPreparationReusesJoinsOrConvertsAnew) {
  enum class First { finished, underWay, failed };
  struct Case {
    const char* name;
    ConvertedVideos::Key second;
    First first;
    Use expected;
  };
  const auto same = key("videos/clip.mov");
  const auto otherItem = key("videos/other.mov");
  const auto otherQuality = key("videos/clip.mov", Quality::high);
  const auto turned = key("videos/clip.mov", Quality::low, 3);
  auto rewritten = same;
  rewritten.source = "/videos/videos/clip.mov|2000|2";
  auto timelapse = same;
  timelapse.timelapse = true;
  const Case cases[] = {
      {"same item, same settings, finished", same, First::finished, Use::reused},
      {"same item, same settings, under way", same, First::underWay, Use::joined},
      {"same item, same settings, failed", same, First::failed, Use::started},
      {"other item, same settings, finished", otherItem, First::finished, Use::started},
      {"other item, same settings, under way", otherItem, First::underWay, Use::started},
      {"other item, same settings, failed", otherItem, First::failed, Use::started},
      {"same item, other quality, finished", otherQuality, First::finished, Use::started},
      {"same item, other quality, under way", otherQuality, First::underWay, Use::started},
      {"same item, other quality, failed", otherQuality, First::failed, Use::started},
      {"same item, turned, finished", turned, First::finished, Use::started},
      {"same item, turned, under way", turned, First::underWay, Use::started},
      {"same item, turned, failed", turned, First::failed, Use::started},
      {"same item rewritten, finished", rewritten, First::finished, Use::started},
      {"same item as a time-lapse, finished", timelapse, First::finished, Use::started},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    converter_.endAll();
    table_.clear();
    Heard first;
    auto firstTicket = table_.hold(same);
    ASSERT_EQ(table_.obtain(firstTicket, converter_.start(), first.completion()), Use::started);
    ASSERT_EQ(converter_.runs.size(), 1u);
    EXPECT_FALSE(table_.finishedFile(same)) << "a conversion under way is not handed out";
    if (c.first == First::finished) converter_.end(0, true);
    if (c.first == First::failed) converter_.end(0, false);
    if (c.first == First::failed) {
      EXPECT_FALSE(table_.finishedFile(same)) << "a failed conversion is not handed out";
    }

    Heard second;
    auto secondTicket = table_.hold(c.second);
    EXPECT_EQ(table_.obtain(secondTicket, converter_.start(), second.completion()), c.expected);
    EXPECT_EQ(converter_.runs.size(), c.expected == Use::started ? 2u : 1u) << "conversions started";

    switch (c.expected) {
      case Use::reused:
        EXPECT_EQ(table_.finishedFile(c.second), converter_.runs[0]->output);
        EXPECT_TRUE(second.ends.empty()) << "a reused file needs no completion";
        break;
      case Use::joined:
        EXPECT_EQ(table_.progress(secondTicket), 0.25) << "the joined conversion's progress";
        converter_.end(0, true);
        EXPECT_EQ(first.ends, std::vector<bool>{true});
        EXPECT_EQ(second.ends, std::vector<bool>{true}) << "the joined conversion's end";
        EXPECT_EQ(table_.finishedFile(c.second), converter_.runs[0]->output);
        break;
      case Use::started:
        EXPECT_FALSE(table_.finishedFile(c.second)) << "not before its own conversion ends";
        converter_.end(1, true);
        EXPECT_EQ(second.ends, std::vector<bool>{true});
        EXPECT_EQ(table_.finishedFile(c.second), converter_.runs[1]->output);
        EXPECT_NE(converter_.runs[1]->output, converter_.runs[0]->output) << "a file of its own";
        if (c.first == First::finished && c.second != same) {
          EXPECT_EQ(table_.finishedFile(same), converter_.runs[0]->output) << "the first file stays";
        }
        break;
    }
    EXPECT_FALSE(converter_.runs[0]->cancelled);
    table_.letGo(firstTicket);
    table_.letGo(secondTicket);
    dispatch::main().runUntilIdle();
  }
}

// A conversion that no preparation waits for any more stops, unless a preparation of the same item
// and settings holds it again in the same turn of the main queue (a page that cancels and prepares
// again); a preparation that lets go hears nothing more.
TEST_F(ConvertedVideosTest, AConversionStopsWhenNobodyWaitsForIt) {
  struct Case {
    const char* name;
    bool holdAgain;
    bool cancelled;
  };
  const Case cases[] = {
      {"let go", false, true},
      {"cancelled and prepared again at once", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    converter_.endAll();
    table_.clear();
    Heard first;
    auto ticket = table_.hold(key("videos/clip.mov"));
    ASSERT_EQ(table_.obtain(ticket, converter_.start(), first.completion()), Use::started);
    table_.letGo(ticket);
    ConvertedVideos::TicketPtr again;
    if (c.holdAgain) again = table_.hold(key("videos/clip.mov"));
    dispatch::main().runUntilIdle();
    EXPECT_EQ(converter_.runs[0]->cancelled, c.cancelled);
    EXPECT_TRUE(first.ends.empty());
    if (c.cancelled) {
      // The stopped conversion's own end comes later and changes nothing.
      converter_.end(0, false);
      EXPECT_EQ(table_.size(), 0u);
      EXPECT_TRUE(first.ends.empty());
      continue;
    }
    Heard second;
    EXPECT_EQ(table_.obtain(again, converter_.start(), second.completion()), Use::joined);
    converter_.end(0, true);
    EXPECT_EQ(second.ends, std::vector<bool>{true});
    EXPECT_TRUE(first.ends.empty());
  }
}

// At most the bound's number of finished files are kept: the least recently used one goes, with
// its file, and is converted anew when asked for again.
TEST_F(ConvertedVideosTest, KeepsABoundedNumberOfFiles) {
  ConvertedVideos table(2);
  auto convert = [&](const std::string& item) {
    Heard heard;
    auto ticket = table.hold(key(item));
    const auto use = table.obtain(ticket, converter_.start(), heard.completion());
    if (use == Use::started) converter_.end(converter_.runs.size() - 1, true);
    return use;
  };
  ASSERT_EQ(convert("a"), Use::started);
  ASSERT_EQ(convert("b"), Use::started);
  ASSERT_EQ(convert("a"), Use::reused);  // "b" is now the least recently used
  ASSERT_EQ(convert("c"), Use::started);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.finishedFile(key("a")));
  EXPECT_TRUE(table.finishedFile(key("c")));
  EXPECT_FALSE(table.finishedFile(key("b")));
  EXPECT_FALSE(fs::exists(converter_.runs[1]->output)) << "the dropped file is deleted";
  EXPECT_EQ(convert("b"), Use::started);
}

// A file deleted behind the table's back is not handed out, and is converted anew.
TEST_F(ConvertedVideosTest, AFileDeletedElsewhereIsConvertedAnew) {
  Heard heard;
  auto ticket = table_.hold(key("a"));
  ASSERT_EQ(table_.obtain(ticket, converter_.start(), heard.completion()), Use::started);
  converter_.end(0, true);
  fs::remove(converter_.runs[0]->output);
  EXPECT_FALSE(table_.finishedFile(key("a")));
  auto again = table_.hold(key("a"));
  EXPECT_EQ(table_.obtain(again, converter_.start(), heard.completion()), Use::started);
  table_.letGo(again);
}

// The run's end (or the next start): conversions under way stop, files go, and nobody waiting
// hears of it.
TEST_F(ConvertedVideosTest, ClearStopsConversionsAndDeletesFiles) {
  Heard finished;
  Heard underWay;
  ASSERT_EQ(table_.obtain(table_.hold(key("a")), converter_.start(), finished.completion()), Use::started);
  converter_.end(0, true);
  ASSERT_EQ(table_.obtain(table_.hold(key("b")), converter_.start(), underWay.completion()), Use::started);
  table_.clear();
  EXPECT_EQ(table_.size(), 0u);
  EXPECT_FALSE(fs::exists(converter_.runs[0]->output));
  EXPECT_TRUE(converter_.runs[1]->cancelled);
  // A conversion that completed just before it was stopped leaves no file either.
  converter_.end(1, true);
  EXPECT_FALSE(fs::exists(converter_.runs[1]->output));
  EXPECT_TRUE(underWay.ends.empty());
  EXPECT_FALSE(table_.finishedFile(key("a")));
}

}  // namespace
