/*
 * Checks how a media item's HTTP headers are chosen, how the list of time-lapse asset ids is
 * matched and swapped, and which page language follows from the system's languages and region. The
 * table tests put each row through URLHelper and compare the answer. The id list and the locale
 * override outlive a single test, so whoever sets them must put them back: the fixture empties the
 * list, and the language test resets the locale after its last case.
 */
#include "app/model/URLHelper.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Locale.h"
#include "tests/model/FakeDevices.h"

namespace {

constexpr const char* kServer = "iOS/8.2 UPnP/1.0 Kelo-Mobile/1.0";
constexpr const char* kStreaming = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
constexpr const char* kImage = "DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0";

TEST(URLHelperHeadersTest, FourHeadersByTypeAndServedExtension) {
  struct Case {
    const char* title;
    BAItemType type;
    Transcoding transcoding;
    bool albumArt;
    const char* transferMode;
    const char* contentType;
  };
  // With transcoding off, the title's extension picks the content type whatever its case:
  // Track.M4A gives audio/mp4, while .ogg or a name with no dot falls back to audio/mpeg or
  // video/mp4. Turning it on changes the same IMG_0001.MOV from video/quicktime to video/mp4.
  // Automatic mode serves the .flac as audio/mpeg but leaves the .MOV as it is.
  const std::vector<Case> cases = {
      {"Track.flac", BAItemType::audioItem, Transcoding::auto_, false, "Streaming", "audio/mpeg"},
      {"Track.flac", BAItemType::audioItem, Transcoding::on, false, "Streaming", "audio/mpeg"},
      {"Track.M4A", BAItemType::audioItem, Transcoding::off, false, "Streaming", "audio/mp4"},
      {"Track.MP4", BAItemType::audioItem, Transcoding::off, false, "Streaming", "audio/mp4"},
      {"Take.Wav", BAItemType::audioItem, Transcoding::off, false, "Streaming", "audio/L16"},
      {"Take.aiff", BAItemType::audioItem, Transcoding::off, false, "Streaming", "audio/x-aiff"},
      {"Take.ogg", BAItemType::audioItem, Transcoding::off, false, "Streaming", "audio/mpeg"},
      {"IMG_0001.MOV", BAItemType::videoItem, Transcoding::auto_, false, "Streaming", "video/quicktime"},
      {"IMG_0001.MOV", BAItemType::videoItem, Transcoding::on, false, "Streaming", "video/mp4"},
      {"clip.mkv", BAItemType::videoItem, Transcoding::off, false, "Streaming", "video/mp4"},
      {"no dot", BAItemType::videoItem, Transcoding::off, false, "Streaming", "video/mp4"},
      {"IMG_0002.HEIC", BAItemType::imageItem, Transcoding::off, false, "Interactive", "image/jpeg"},
      {"Folder", BAItemType::container, Transcoding::auto_, false, "Interactive", "image/jpeg"},
      {"thing.mov", BAItemType::item, Transcoding::off, false, "Interactive", "image/jpeg"},
      // Album art is a JPEG, but the headers follow the item's type.
      {"Track.M4A", BAItemType::audioItem, Transcoding::off, true, "Streaming", "audio/mpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto item = fakes::item("i", c.title, c.type);
    PreviewOption option;
    option.transcoding = c.transcoding;
    option.isAlbumArt = c.albumArt;
    // Converted to std::string first, because == on two char pointers would compare addresses, not
    // text.
    bool streaming = std::string(c.transferMode) == "Streaming";
    const std::map<std::string, std::string> expected = {
        {"SERVER", kServer},
        {"CONTENTFEATURES.DLNA.ORG", streaming ? kStreaming : kImage},
        {"TRANSFERMODE.DLNA.ORG", c.transferMode},
        {"CONTENT-TYPE", c.contentType},
    };
    EXPECT_EQ(URLHelper::httpHeaders(option, *item), expected);
  }
}

// DLNA's JPEG profiles go by the size of the picture served; a picture larger than the largest
// profile names none, so that a TV decides by the picture.
TEST(URLHelperHeadersTest, APicturesProfileGoesByItsSize) {
  struct Case {
    graphics::Size size;
    std::string features;
  };
  // Width and height each have their own limit, and the picture is not turned to fit: 640x480 is
  // still small, but 480x640 is medium because its height passes 480. One pixel over is enough to
  // move up, as 1024x769 does, and at 4097x3000 the width alone drops the profile.
  const std::vector<Case> cases = {
      {{120, 80}, "DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{640, 480}, "DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{641, 480}, "DLNA.ORG_PN=JPEG_MED;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{480, 640}, "DLNA.ORG_PN=JPEG_MED;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{1024, 768}, "DLNA.ORG_PN=JPEG_MED;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{1024, 769}, "DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{1440, 1080}, "DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{4096, 4096}, "DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{4097, 3000}, "DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {{8660, 5774}, "DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
  };
  auto photo = fakes::item("p", "IMG_0003.JPG", BAItemType::imageItem);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.size.width)) + "x" + std::to_string(int(c.size.height)));
    auto headers = URLHelper::httpHeaders(PreviewOption(), *photo, c.size);
    EXPECT_EQ(headers["CONTENTFEATURES.DLNA.ORG"], c.features);
    EXPECT_EQ(headers.size(), 4u);
  }
  EXPECT_EQ(URLHelper::httpHeaders(PreviewOption(), *photo)["CONTENTFEATURES.DLNA.ORG"], kImage)
      << "a size not known keeps the large profile";
}

class TimelapseTest : public ::testing::Test {
 protected:
  // Runs even after a failed expectation, so the next test can rely on starting with an empty
  // list.
  void TearDown() override { URLHelper::setTimelapseAssetIds({}); }
};

TEST_F(TimelapseTest, ExactIdMatchAgainstTheCurrentList) {
  auto lapse = fakes::item("A/L0/001");
  EXPECT_FALSE(URLHelper::isTimelapse(*lapse)) << "empty list";
  // The matching id stands second, so looking at the first entry alone would not pass.
  URLHelper::setTimelapseAssetIds({"B/L0/001", "A/L0/001"});
  EXPECT_TRUE(URLHelper::isTimelapse(*lapse));
  EXPECT_FALSE(URLHelper::isTimelapse(*fakes::item("a/l0/001"))) << "case-sensitive";
  EXPECT_FALSE(URLHelper::isTimelapse(*fakes::item("A/L0"))) << "no prefix match";
  URLHelper::setTimelapseAssetIds({"C"});
  EXPECT_FALSE(URLHelper::isTimelapse(*lapse)) << "a refill replaces the list";
  EXPECT_EQ(URLHelper::timelapseAssetIds(), std::vector<std::string>{"C"});
}

TEST_F(TimelapseTest, ReadersSeeOnlyWholeLists) {
  const std::vector<std::string> small = {"x"};
  // Shares no element with small and differs in length, so a mixture of the two cannot equal
  // either.
  const std::vector<std::string> large = {"a", "b", "c", "d", "e", "f", "g", "h"};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) URLHelper::setTimelapseAssetIds(i % 2 ? small : large);
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    auto seen = URLHelper::timelapseAssetIds();
    // An empty list is no error: the reader may get here before the writer's first store.
    if (!seen.empty() && seen != small && seen != large) ++torn;
  }
  // The loop ends on stop, not on the thread's end, so the join is still needed; destroying a
  // joinable std::thread ends the program.
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST(WebLanguageTest, PageLanguageFromPreferredLanguageAndRegion) {
  struct Case {
    std::vector<std::string> languages;
    std::optional<std::string> region;
    int index;
    const char* code;
  };
  // Number and code are checked separately because they can diverge: pt-PT has the number 15 yet
  // the code enu. Chinese needs its script in the tag, so zh-TW lands on 4 and enu. The first
  // language decides, as ja before de shows, and with no language at all the region GB does not
  // select 3.
  const std::vector<Case> cases = {
      {{"en-GB"}, "GB", 3, "eng"},       {{"en-US"}, "US", 4, "enu"},
      {{"en-AU"}, "AU", 2, "ena"},       {{"en"}, std::nullopt, 4, "enu"},
      {{"pt-PT"}, "PT", 15, "enu"},      {{"pt-BR"}, "BR", 14, "ptb"},
      {{"pt"}, std::nullopt, 14, "ptb"}, {{"zh-Hant-TW"}, "TW", 19, "cht"},
      {{"zh-Hans-CN"}, "CN", 18, "chs"}, {{"zh-TW"}, "TW", 4, "enu"},
      {{"sv-SE"}, "SE", 17, "enu"},      {{"cs-CZ"}, "CZ", 0, "enu"},
      {{"DE-at"}, "AT", 1, "deu"},       {{"es-MX"}, "MX", 6, "esp"},
      {{"fr-CA"}, "CA", 8, "fra"},       {{"ja", "de"}, "JP", 10, "jpn"},
      {{"pl"}, "PL", 13, "plk"},         {{"ru"}, "RU", 16, "rus"},
      {{"fi-FI"}, "FI", 4, "enu"},       {{}, "GB", 4, "enu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages.empty() ? "<none>" : c.languages.front());
    foundation::Locale::setOverride(c.languages, c.region);
    EXPECT_EQ(URLHelper::webLanguage(), c.index);
    EXPECT_EQ(URLHelper::webLanguageCode(), c.code);
  }
  // The loop uses EXPECT, which does not leave the test, so a failing case still reaches this
  // reset.
  foundation::Locale::reset();
}

}  // namespace
