/*
 * Checks how a video item describes itself to two kinds of player. For a UPnP renderer the item
 * goes behind a fresh local path and is described in XML metadata; for a Cast receiver the
 * stream's own URL is handed over and nothing is registered. The registry of served items is
 * static state, so the fixture empties it before and after each test. The tests of both
 * descriptions build their item through asset() and vary its duration or the preview option.
 */
#include "app/youtube/YouTubeAsset.h"

#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/model/URLHelper.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The Cast test compares contentId with this exact text, so the URL must come back from parsing
// unchanged. The UPnP test searches the metadata for its host, so changing the host here means
// changing that check too.
constexpr const char* kStream = "https://media.example.test/videoplayback?itag=22&id=a&sig=x";

class YouTubeAssetTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    URLHelper::clearServedItems();
  }
  void TearDown() override {
    URLHelper::clearServedItems();
    AppTest::TearDown();
  }

  // The title holds an ampersand and angle brackets so that the UPnP test can see them escaped and
  // the Cast test can see them raw. The duration is text in seconds, and nullopt leaves it unset.
  static std::shared_ptr<YouTubeAsset> asset(std::optional<std::string> duration = "213") {
    auto item = std::make_shared<YouTubeAsset>("abc", *foundation::Url::parse(kStream), 10000000);
    item->setTitle("Tom & Jerry <live>");
    item->setDuration(std::move(duration));
    return item;
  }

  const foundation::Url base_ = *foundation::Url::parse("http://192.0.2.10:49152/");
};

TEST_F(YouTubeAssetTest, StartsAsAnUnknownVideoWithoutResolution) {
  YouTubeAsset item("abc", *foundation::Url::parse(kStream), 5);
  EXPECT_EQ(item.title(), "Unknown");
  EXPECT_EQ(item.type(), BAItemType::videoItem);
  EXPECT_FALSE(item.itemClass());
  EXPECT_FALSE(item.duration());
  EXPECT_FALSE(item.resolution());
  item.width = 1280;
  EXPECT_FALSE(item.resolution());  // a width alone is no resolution
  item.height = 720;
  EXPECT_EQ(item.resolution(), (graphics::Size{1280, 720}));
}

// The renderer gets a new served path for every description, always as MP4, whatever the
// transcoding choice; the served entry holds the item with a copy of the option.
TEST_F(YouTubeAssetTest, UPnPInfoRegistersANewMp4PathEachTime) {
  auto item = asset();
  for (auto transcoding : {Transcoding::auto_, Transcoding::off, Transcoding::on}) {
    auto option = std::make_shared<PreviewOption>();
    option->transcoding = transcoding;
    auto first = item->makeUPnPMediaInfo(option, base_);
    auto second = item->makeUPnPMediaInfo(option, base_);
    ASSERT_TRUE(first && second);
    EXPECT_THAT(first->url, MatchesRegex("http://192\\.0\\.2\\.10:49152/[0-9A-F-]{36}\\.mp4"));
    EXPECT_NE(first->url, second->url);
    // The base ends in a slash, so cutting one character less than its length keeps that slash: a
    // base of 24 characters is cut at 23 and leaves "/<id>.mp4", the form the registry is asked
    // for.
    auto entry = URLHelper::servedItem(first->url.substr(base_.absoluteString().size() - 1));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->item, item);
    EXPECT_NE(entry->option, option);
    EXPECT_EQ(entry->option->transcoding, transcoding);
    auto headers = URLHelper::httpHeaders(*entry->option, *item);
    EXPECT_EQ(headers["CONTENT-TYPE"], "video/mp4");
  }
}

TEST_F(YouTubeAssetTest, UPnPMetadataDescribesAnMp4VideoWithItsDuration) {
  struct Case {
    std::optional<std::string> duration;
    const char* didl;
  };
  // 213 is 3 * 60 + 33 and has no hour field; 3725 is 3600 + 2 * 60 + 5 and gains one. A missing,
  // non-numeric or negative duration falls back to zero instead of dropping the attribute.
  const Case cases[] = {
      {"213", "03:33"},
      {"3725", "01:02:05"},
      {std::nullopt, "00:00"},
      {"soon", "00:00"},
      {"-5", "00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.didl);
    auto info = asset(c.duration)->makeUPnPMediaInfo(std::make_shared<PreviewOption>(), base_);
    EXPECT_THAT(info->metaData, HasSubstr("<upnp:class>object.item.videoItem</upnp:class>"));
    EXPECT_THAT(info->metaData, HasSubstr("<dc:title>Tom &amp; Jerry &lt;live&gt;</dc:title>"));
    EXPECT_THAT(info->metaData, HasSubstr("protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=01;"));
    EXPECT_THAT(info->metaData, HasSubstr(std::string("duration=\"") + c.didl + "\""));
    EXPECT_THAT(info->metaData, HasSubstr(info->url));
    // The renderer must be sent to the served path, so the stream's own host may not appear
    // anywhere in the metadata.
    EXPECT_THAT(info->metaData, ::testing::Not(HasSubstr("media.example.test")));
  }
}

TEST_F(YouTubeAssetTest, CastInfoCarriesTheStreamItselfAndRegistersNothing) {
  struct Case {
    std::optional<std::string> duration;
    double seconds;
  };
  const Case cases[] = {{"213", 213}, {std::nullopt, 0}};
  for (const auto& c : cases) {
    auto item = asset(c.duration);
    item->setCookie(YouTubeAsset::Cookies{{"SID", "secret"}});
    // The null option and the unrelated base show that the Cast description needs neither.
    auto info = item->makeCastMediaInfo(nullptr, *foundation::Url::parse("http://10.9.9.9:1/"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->contentId, kStream);
    EXPECT_EQ(info->streamType, cast::StreamType::buffered);
    EXPECT_EQ(info->contentType, "video/mp4");
    ASSERT_TRUE(info->metadata);
    EXPECT_EQ(info->metadata->type, cast::MetadataType::movie);
    EXPECT_EQ(info->metadata->strings.at(cast::MediaMetadata::kTitle), "Tom & Jerry <live>");
    EXPECT_EQ(info->streamDuration, c.seconds);
  }
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
}

}  // namespace
