/*
 * Checks which URL a HearthboxItem hands out when its DIDL-Lite element offers the original file
 * next to converted copies. Items come from the browse fixture, loaded into page_ before each
 * test, or from itemWith, which builds the XML for a hand-written list of forms; both go through
 * readPage. previewUrl drives the callback-based call and returns the answer shortened by nameOf,
 * so the tables can state results such as "movie/720.mp4". The logger and URLHelper's served items
 * are global state, reset around each test.
 */
#include "app/model/HearthboxItem.h"

#include "app/model/MediaItemHelpers.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/xml/Document.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const foundation::Url kBase = *foundation::Url::parse("http://192.0.2.10:51234/");
// Must match the item's log text exactly: with a stale wording, the checks that expect this line
// to be absent would pass without proving anything.
constexpr const char* kNoPlayableUrl = "--found no playable url--";
constexpr const char* kMedia = "http://198.18.0.4:5001/media/";

std::string fixture(const std::string& name) { return testsupport::readFixture("model", name); }

// The PC server's answer read as the browse client reads it.
std::vector<std::shared_ptr<HearthboxItem>> readPage(std::string_view text) {
  std::vector<std::shared_ptr<HearthboxItem>> items;
  auto parsed = xml::Document::parse(text);
  if (!parsed) return items;
  // The parsed document moves into shared ownership before an element is taken from it, so that
  // the elements and the pointer handed to each item belong to the same document.
  auto document = std::make_shared<const xml::Document>(std::move(*parsed));
  for (xml::Element child : document->root().children()) {
    if (child.attribute("id")) items.push_back(std::make_shared<HearthboxItem>(child, document));
  }
  return items;
}

// One form of the media: a converted copy unless `converted` is false.
struct Form {
  std::string name;  // the URL's last part
  std::optional<int> width;
  std::string mimeType = "video/mp4";
  bool converted = true;
};

// Builds a one-item page from the forms, in the given order, and returns the item, or null after a
// recorded failure. Strings are pasted into the XML without escaping, so names and types must not
// contain markup characters.
std::shared_ptr<HearthboxItem> itemWith(const std::vector<Form>& forms, const std::string& upnpClass) {
  std::string text =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"x\"><dc:title>x</dc:title><upnp:class>" +
      upnpClass + "</upnp:class>";
  for (const auto& form : forms) {
    text += "<res";
    if (form.width)
      text += " resolution=\"" + std::to_string(*form.width) + "x" + std::to_string(*form.width / 2) + "\"";
    // DLNA.ORG_CI is the DLNA conversion indicator: 1 marks a converted copy, 0 the file itself.
    // This flag, not the order or the width, tells the two apart in the cases below.
    text += " protocolInfo=\"http-get:*:" + form.mimeType +
            ":DLNA.ORG_OP=01;DLNA.ORG_CI=" + (form.converted ? "1" : "0") + "\">" + kMedia + form.name + "</res>";
  }
  text += "</item></DIDL-Lite>";
  auto items = readPage(text);
  EXPECT_EQ(items.size(), 1u);
  return items.empty() ? nullptr : items.front();
}

std::string nameOf(const foundation::Url& url) {
  const auto& text = url.absoluteString();
  return text.rfind(kMedia, 0) == 0 ? text.substr(std::string(kMedia).size()) : text;
}

PreviewOptionPtr optionWith(Transcoding transcoding, Quality quality, std::string protocolInfo,
                            TVResolution resolution = TVResolution::fullHD) {
  auto option = std::make_shared<PreviewOption>();
  option->transcoding = transcoding;
  option->quality = quality;
  option->protocolInfo = std::move(protocolInfo);
  option->outResolution = resolution;
  return option;
}

class HearthboxItemTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // a fresh log under this test's folders
    URLHelper::clearServedItems();
    for (const auto& item : readPage(fixture("hearthbox_browse.xml"))) page_[item->id()] = item;
  }
  void TearDown() override {
    URLHelper::clearServedItems();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  std::string log() const { return testsupport::readFile(advancedLogger.logFilePath()); }

  // The URL a player gets; the completion must run exactly once before the call returns.
  static std::optional<std::string> previewUrl(HearthboxItem& item, const PreviewOptionPtr& option) {
    // Collecting the answers in a vector makes a second call visible, where a single variable
    // would just be overwritten. An answer without a URL is stored as nullopt and so still counts
    // as one answer.
    std::vector<std::optional<std::string>> answers;
    item.getPreviewUrl(option, [&](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem> player) {
      EXPECT_FALSE(player);
      answers.push_back(url ? std::optional(nameOf(*url)) : std::nullopt);
    });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::nullopt : answers.front();
  }

  std::map<std::string, std::shared_ptr<HearthboxItem>> page_;
};

// Under Auto the original wins if the target lists its type, otherwise a copy the target lists is
// chosen by quality; On goes to the copies first; Off stays with the original. Where nothing
// suits, the original is still handed out and the no-playable line is logged. Photos go by the
// output resolution alone.
TEST_F(HearthboxItemTest, PlayersGetTheFormThatSuitsTheOptionAndTheTarget) {
  const std::string any = "http-get:*:*/*:*";
  // Lists audio/mpeg as well, so the same target accepts the movie's MP4 copies and the song's MP3
  // copy, but neither original.
  const std::string mp4 = "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC,http-get:*:audio/mpeg:*";
  const std::string mkv = "http-get:*:video/x-matroska:*,http-get:*:video/mp4:*";
  struct Case {
    const char* name;
    const char* id;
    PreviewOptionPtr option;
    std::optional<std::string> url;
    bool noPlayableLogged;
  };
  const std::vector<Case> cases = {
      {"Auto, the target plays the file", "hb-movie", optionWith(Transcoding::auto_, Quality::high, mkv),
       "movie/original.mkv", false},
      {"Auto, the target names no type", "hb-movie", optionWith(Transcoding::auto_, Quality::high, any),
       "movie/original.mkv", true},
      {"Auto, only copies play, High", "hb-movie", optionWith(Transcoding::auto_, Quality::high, mp4), "movie/2160.mp4",
       false},
      {"Auto, only copies play, Medium", "hb-movie", optionWith(Transcoding::auto_, Quality::middle, mp4),
       "movie/1080.mp4", false},
      {"Auto, only copies play, Low", "hb-movie", optionWith(Transcoding::auto_, Quality::low, mp4), "movie/720.mp4",
       false},
      {"On, although the file plays", "hb-movie", optionWith(Transcoding::on, Quality::low, mkv), "movie/720.mp4",
       false},
      {"On, no copy plays", "hb-movie", optionWith(Transcoding::on, Quality::high, any), "movie/original.mkv", true},
      {"Off, the file plays", "hb-movie", optionWith(Transcoding::off, Quality::high, mkv), "movie/original.mkv",
       false},
      {"Off, played anyway", "hb-movie", optionWith(Transcoding::off, Quality::high, mp4), "movie/original.mkv", true},
      {"song, Auto, the copy plays", "hb-song", optionWith(Transcoding::auto_, Quality::high, mp4), "song/320.mp3",
       false},
      {"song, Auto, nothing plays", "hb-song", optionWith(Transcoding::auto_, Quality::low, any), "song/original.flac",
       true},
      {"photo at 1080p", "hb-photo", optionWith(Transcoding::on, Quality::low, any), "photo/1080.jpg", false},
      {"photo at 4K", "hb-photo", optionWith(Transcoding::on, Quality::low, any, TVResolution::ultraHD),
       "photo/2160.jpg", false},
      {"photo at 720p, no third copy", "hb-photo", optionWith(Transcoding::on, Quality::low, any, TVResolution::HD),
       "photo/original.jpg", false},
      {"photo at Original", "hb-photo", optionWith(Transcoding::on, Quality::low, any, TVResolution::original),
       "photo/original.jpg", false},
      {"no option", "hb-movie", nullptr, "movie/original.mkv", true},
      {"no resource", "hb-missing", optionWith(Transcoding::auto_, Quality::high, mp4), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = page_[c.id];
    // page_[c.id] inserts a null pointer for an id that the fixture lacks, so a wrong id stops the
    // test here rather than crashing in previewUrl.
    ASSERT_TRUE(item);
    // Starts a fresh log for each case; otherwise the line logged by the second case would still
    // be there when the third expects none.
    advancedLogger.shutdown();
    EXPECT_EQ(previewUrl(*item, c.option), c.url);
    if (c.noPlayableLogged) {
      EXPECT_THAT(log(), HasSubstr(kNoPlayableUrl));
    } else {
      EXPECT_THAT(log(), Not(HasSubstr(kNoPlayableUrl)));
    }
  }
}

TEST_F(HearthboxItemTest, EveryResourceIsLoggedAndAMissingOneIsAnError) {
  auto movie = page_["hb-movie"];
  ASSERT_TRUE(movie);
  previewUrl(*movie, optionWith(Transcoding::auto_, Quality::high, "http-get:*:video/x-matroska:*"));
  auto text = log();
  EXPECT_THAT(text, HasSubstr("--resources: 0 http://198.18.0.4:5001/media/movie/original.mkv video/x-matroska "
                              "3840x2160 false"));
  EXPECT_THAT(text, HasSubstr("--resources: 3 http://198.18.0.4:5001/media/movie/720.mp4 video/mp4 1280x720 true"));

  auto missing = page_["hb-missing"];
  ASSERT_TRUE(missing);
  previewUrl(*missing, std::make_shared<PreviewOption>());
  EXPECT_THAT(log(), HasSubstr("not item resource hb-missing Gone.mp4"));
}

// Candidates are the converted copies whose type the target lists, ordered widest first. Low takes
// the last, Medium the one before it and High the third from the end, each stopping at the first
// when the list is short. With widths 3840, 1920, 1280 and 720 that gives 1920 for High, 1280 for
// Medium and 720 for Low, so the 3840 copy is not reached.
TEST_F(HearthboxItemTest, QualityCountsFromTheSmallestSupportedCopy) {
  struct Case {
    const char* name;
    std::vector<Form> forms;
    std::optional<std::string> high, medium, low;  // the chosen copy; absent: no candidate
  };
  const std::vector<Case> cases = {
      {"three copies", {{"a", 3840}, {"b", 1920}, {"c", 1280}}, "a", "b", "c"},
      {"two copies", {{"b", 1920}, {"c", 1280}}, "b", "b", "c"},
      {"four copies", {{"a", 3840}, {"b", 1920}, {"c", 1280}, {"d", 720}}, "b", "c", "d"},
      {"server order does not matter", {{"c", 1280}, {"a", 3840}, {"b", 1920}}, "a", "b", "c"},
      {"a copy without resolution sorts last", {{"n", std::nullopt}, {"c", 1280}, {"a", 3840}}, "a", "c", "n"},
      {"the file itself is no candidate", {{"o", 3840, "video/mp4", false}, {"c", 1280}}, "c", "c", "c"},
      {"copies of types the target lacks are no candidates",
       {{"w", 3840, "video/webm"}, {"b", 1920}, {"c", 1280}},
       "b",
       "b",
       "c"},
      {"codec parameters do not count", {{"p", 1920, "video/mp4;codecs=avc1"}}, "p", "p", "p"},
      {"no candidate", {{"w", 3840, "video/webm"}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = itemWith(c.forms, "object.item.videoItem");
    ASSERT_TRUE(item);
    for (auto [quality, expected] :
         {std::pair{Quality::high, c.high}, std::pair{Quality::middle, c.medium}, std::pair{Quality::low, c.low}}) {
      auto [index, hadCandidates] = item->resourceIndexForQuality(
          *optionWith(Transcoding::on, quality, "http-get:*:video/mp4:*,http-get:*:audio/mpeg:*"));
      EXPECT_EQ(hadCandidates, expected.has_value());
      if (!expected) {
        // With no candidate the index is -1, which must not be used as a subscript, so the loop
        // goes on to the next quality.
        EXPECT_EQ(index, -1);
        continue;
      }
      ASSERT_TRUE(index >= 0 && static_cast<size_t>(index) < item->resources.size()) << index;
      EXPECT_EQ(nameOf(item->resources[static_cast<size_t>(index)]->mediaUrl), *expected);
    }
  }
}

// The copies are ranked by width and picked by place: first for 4K, second for 1080p, third for
// 720p, with the original as the fallback. A resolution is not compared with a copy's size: with
// copies 1920 and 1280 wide, 1080p gives the 1280 one.
TEST_F(HearthboxItemTest, PhotoCopiesArePickedByPositionAmongTheWidest) {
  struct Case {
    const char* name;
    std::vector<Form> forms;
    TVResolution resolution;
    std::string expected;
  };
  const Form original{"o", 6000, "image/jpeg", false};
  const std::vector<Case> cases = {
      {"1080p takes the second widest", {original, {"a", 3840}, {"b", 1920}}, TVResolution::fullHD, "b"},
      {"1080p with only a 4K copy", {original, {"a", 3840}}, TVResolution::fullHD, "o"},
      {"1080p where the copies are 1080p and 720p", {original, {"b", 1920}, {"c", 1280}}, TVResolution::fullHD, "c"},
      {"4K", {{"b", 1920}, original, {"a", 3840}}, TVResolution::ultraHD, "a"},
      {"720p", {original, {"a", 3840}, {"b", 1920}, {"c", 1280}}, TVResolution::HD, "c"},
      {"Original", {{"a", 3840}, original}, TVResolution::original, "o"},
      {"Original without the file itself", {{"a", 3840}, {"b", 1920}}, TVResolution::original, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = itemWith(c.forms, "object.item.imageItem.photo");
    ASSERT_TRUE(item);
    // The copies here keep Form's default type video/mp4 although the target lists image/jpeg
    // alone, so these cases also show that photos are picked without a type check.
    auto option = optionWith(Transcoding::auto_, Quality::high, "http-get:*:image/jpeg:*", c.resolution);
    EXPECT_EQ(nameOf(item->mediaUrlForResolution(*option)), c.expected);
    EXPECT_EQ(previewUrl(*item, option), c.expected);
  }
}

// The same option makes previewUrl choose movie/720.mp4 (On and Low with an MP4 target), whereas
// both descriptions for renderers carry the first resource, the original.
TEST_F(HearthboxItemTest, RenderersAreToldAboutTheFirstResourceLikeForAnyServer) {
  auto movie = page_["hb-movie"];
  ASSERT_TRUE(movie);
  auto option = optionWith(Transcoding::on, Quality::low, "http-get:*:video/mp4:*");
  auto info = movie->makeUPnPMediaInfo(option, kBase);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, std::string(kMedia) + "movie/original.mkv");
  EXPECT_THAT(info->metaData, HasSubstr(movie->resources.front()->xml()));
  auto cast = movie->makeCastMediaInfo(option, kBase);
  ASSERT_TRUE(cast);
  EXPECT_EQ(cast->contentId, std::string(kMedia) + "movie/original.mkv");
  EXPECT_EQ(cast->contentType, "video/x-matroska");
  EXPECT_EQ(cast->streamDuration, 2530);
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
  EXPECT_FALSE(isLocalItem(*movie));
  EXPECT_TRUE(isHearthboxItem(*movie));
  // The thumbnail res of the photo is its thumbnail, not one of its forms.
  EXPECT_EQ(page_["hb-photo"]->thumbnailUrl, std::string(kMedia) + "photo/thumb.jpg");
  // The original and the 2160 and 1080 copies remain as forms, which is why 720p, which wants a
  // third copy, falls back to the original in the first table.
  EXPECT_EQ(page_["hb-photo"]->resources.size(), 3u);
}

}  // namespace
