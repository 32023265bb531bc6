/*
 * Feeds DIDL-Lite answers to UPnPItem and checks what comes out on three sides: the fields read
 * from the XML, the media information handed to renderers, and the pictures shown for an item.
 * Items come from whole fixture files through readPage, where they share the parsed document, or
 * from a single element through itemFrom, where the document dies at once. Photos that need
 * re-encoding enter the process-wide URLHelper register, so the test class clears it around each
 * test. The picture tests add a local HTTP server and pump the main queue until the answers
 * arrive.
 */
#include "app/model/UPnPItem.h"

#include "app/model/DIDLWriter.h"
#include "app/model/ImageLoading.h"
#include "app/model/URLHelper.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/webimage/ImageCache.h"
#include "platform/xml/Document.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Base handed to the media info calls for URLs on the local server. The tests compare the URLs
// built from it and do not fetch them.
const foundation::Url kBase = *foundation::Url::parse("http://192.0.2.10:51234/");

std::string fixture(const std::string& name) {
  return testsupport::readFixture("model", name);
}

// A Browse answer read as the browse client reads it: an item for each child of the DIDL-Lite
// root that has an id, all sharing the parsed document.
struct Page {
  std::vector<UPnPItemPtr> items;

  // The item with that id; a failure of the test when the answer gave none, so that a row whose
  // item was dropped never passes by checking nothing.
  UPnPItemPtr operator[](const std::string& id) const {
    for (const auto& item : items) {
      if (item->id() == id) return item;
    }
    ADD_FAILURE() << "no item " << id << " among the " << items.size() << " read";
    return nullptr;
  }
};

// Gives an empty page, not a test failure, when the text does not parse or the root has another
// name. Callers therefore have to check the count or look an item up by id.
Page readPage(std::string_view text) {
  Page page;
  auto parsed = xml::Document::parse(text);
  if (!parsed || parsed->root().name() != "DIDL-Lite") return page;
  // Moved into shared ownership because each item is given a share: the document then lives as
  // long as the last item of the page, beyond the end of this function.
  auto document = std::make_shared<const xml::Document>(std::move(*parsed));
  for (xml::Element child : document->root().children()) {
    // Elements without an id are dropped here and not by UPnPItem, which accepts such an element
    // and makes up an id for it.
    if (child.attribute("id")) page.items.push_back(std::make_shared<UPnPItem>(child, document));
  }
  return page;
}

// Opening tag with the dc, upnp and dlna prefixes declared, so that test elements can use them
// without declaring them. Whoever uses it has to append the closing tag.
constexpr const char* kDidlOpen =
    "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";

// One item read from its element's text at once; the document is gone when this returns.
UPnPItemPtr itemFrom(const std::string& itemXml) {
  auto document = xml::Document::parse(kDidlOpen + itemXml + "</DIDL-Lite>");
  EXPECT_TRUE(document) << itemXml;
  if (!document) return nullptr;
  // This constructor gets no share in the document, so the item must have taken over what it will
  // ever need, XML texts included, by the time it is built. Only the first child is read.
  return std::make_shared<UPnPItem>(*document->root().children().begin());
}

// The inner text goes in as raw XML, so the caller escapes what needs escaping. The default class
// makes a video; tests of the photo rules have to pass an image class.
std::string itemWith(const std::string& inner, const std::string& upnpClass = "object.item.videoItem") {
  return "<item id=\"i\" parentID=\"p\" restricted=\"1\"><dc:title>t</dc:title><upnp:class>" + upnpClass +
         "</upnp:class>" + inner + "</item>";
}

// Nothing is escaped here: a quote or ampersand inside a value must arrive as an entity, as in the
// codec parameters case. The attributes argument is a finished name and quoted value, placed
// before protocolInfo.
std::string res(const std::string& protocolInfo, const std::string& url, const std::string& attributes = "") {
  return "<res " + attributes + " protocolInfo=\"" + protocolInfo + "\">" + url + "</res>";
}

// Nullopt means that the item has no resource. A first resource whose text does not parse as a URL
// gives an empty string instead, so the two outcomes stay apart.
std::optional<std::string> urlOf(const UPnPItem& item) {
  if (item.resources.empty()) return std::nullopt;
  return item.resources.front()->mediaUrl.absoluteString();
}

// The register of served items belongs to the whole process, so it is emptied on both sides of a
// test; the checks of servedItemCount rely on starting from 0. AppTest is set up first and torn
// down last, which keeps its surroundings in place while the register is cleared.
class UPnPItemTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    URLHelper::clearServedItems();
  }
  void TearDown() override {
    URLHelper::clearServedItems();
    AppTest::TearDown();
  }
};

// Everything a browse screen and a renderer read from one item.
struct Expected {
  std::string id;
  std::string title;
  BAItemType type = BAItemType::item;
  // Leaving a field out of a row is a claim too: the default is nullopt, and expectItem compares
  // it, so the item must not have that value.
  std::optional<std::string> itemClass = {};
  std::optional<std::string> duration = {};
  std::optional<graphics::Size> resolution = {};
  std::optional<std::string> thumbnailUrl = {};
  std::optional<std::string> album = {}, artist = {}, genre = {}, date = {};
  std::vector<std::string> mimeTypes = {};  // of the resources, in order
  std::optional<std::string> url = {};      // of the first resource
};

void expectItem(const UPnPItemPtr& found, const Expected& e) {
  // A failed ASSERT leaves this function only, so the caller's loop goes on with its next row
  // after a dropped item.
  ASSERT_TRUE(found) << "item " << e.id << " was dropped";
  const UPnPItem& item = *found;
  EXPECT_EQ(item.id(), e.id);
  EXPECT_EQ(item.title(), e.title);
  EXPECT_EQ(item.type(), e.type);
  EXPECT_EQ(item.itemClass(), e.itemClass);
  EXPECT_EQ(item.duration(), e.duration);
  EXPECT_EQ(item.resolution(), e.resolution);
  EXPECT_EQ(item.thumbnailUrl, e.thumbnailUrl);
  EXPECT_EQ(item.album, e.album);
  EXPECT_EQ(item.artist, e.artist);
  EXPECT_EQ(item.genre, e.genre);
  EXPECT_EQ(item.date, e.date);
  // Comparing the collected list checks the number and the order of the resources in one step,
  // which a look at single entries would not.
  std::vector<std::string> mimeTypes;
  for (const auto& resource : item.resources) mimeTypes.push_back(resource->mimeType);
  EXPECT_EQ(mimeTypes, e.mimeTypes);
  EXPECT_EQ(urlOf(item), e.url);
}

// A res taken as the thumbnail leaves the resource list: item 1290 has one, so its MIME types are
// just the video and the subtitles. Item 1293 shows that the type follows the class and not the
// resource: a playlistItem stays a plain item although its resource is audio.
TEST_F(UPnPItemTest, ReadsTheAnswersOfCommonMediaServers) {
  using T = BAItemType;
  const std::string mini = "http://198.18.0.2:8200";
  const std::string gerbera = "http://198.18.0.3:49152/content/media/object_id/";
  struct Case {
    const char* fixture;
    Expected expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"minidlna_browse.xml", {.id = "64$2", .title = "Holidays", .type = T::container, .itemClass = "storageFolder"}},
      {"minidlna_browse.xml", {.id = "1$7$0", .title = "Night Drive", .type = T::container, .itemClass = "musicAlbum",
                               .thumbnailUrl = mini + "/AlbumArt/3-27.jpg", .artist = "The Examples"}},
      {"minidlna_browse.xml", {.id = "64$2$0", .title = "Highway & Lights", .type = T::audioItem,
                               .itemClass = "musicTrack", .duration = "0:03:25.000",
                               .thumbnailUrl = mini + "/AlbumArt/27-31.jpg", .album = "Night Drive",
                               .artist = "The Examples", .genre = "Synthwave", .date = "2019-01-01",
                               .mimeTypes = {"audio/mpeg"}, .url = mini + "/MediaItems/31.mp3"}},
      {"minidlna_browse.xml", {.id = "64$2$1", .title = "Beach walk", .type = T::videoItem, .itemClass = "videoItem",
                               .duration = "0:01:52.360", .resolution = graphics::Size{1920, 1080},
                               .date = "2023-08-12T17:41:09", .mimeTypes = {"video/mp4", "text/srt"},
                               .url = mini + "/MediaItems/44.mp4"}},
      {"minidlna_browse.xml", {.id = "64$2$2", .title = "IMG_2041", .type = T::imageItem, .itemClass = "photo",
                               .resolution = graphics::Size{4032, 3024}, .thumbnailUrl = mini + "/Thumbnails/45.jpg",
                               .date = "2023-08-12T18:02:55", .mimeTypes = {"image/jpeg"},
                               .url = mini + "/MediaItems/45.jpg"}},
      {"minidlna_browse.xml", {.id = "64$2$3", .title = "Old camcorder tape", .type = T::videoItem,
                               .itemClass = "videoItem", .duration = "1:02:05.040",
                               .resolution = graphics::Size{720, 576}, .mimeTypes = {"video/mpeg"},
                               .url = mini + "/MediaItems/46.mpg"}},
      {"gerbera_browse.xml", {.id = "812", .title = "Series", .type = T::container, .itemClass = "container"}},
      // The thumbnail res wins over the album art that comes before it.
      {"gerbera_browse.xml", {.id = "1290", .title = "The Long Road", .type = T::videoItem, .itemClass = "movie",
                              .duration = "01:48:12.400", .resolution = graphics::Size{1920, 804},
                              .thumbnailUrl = gerbera + "1290/res_id/1/rh/6/ext/file.jpg", .genre = "Drama",
                              .date = "2021-04-30", .mimeTypes = {"video/x-matroska", "text/srt"},
                              .url = gerbera + "1290/res_id/0/ext/file.mkv"}},
      {"gerbera_browse.xml", {.id = "1291", .title = "Morning Raga", .type = T::audioItem, .itemClass = "musicTrack",
                              .duration = "00:07:31.213", .album = "Ragas at Dawn", .artist = "Example Ensemble",
                              .genre = "World", .mimeTypes = {"audio/flac"},
                              .url = gerbera + "1291/res_id/0/ext/file.flac"}},
      {"gerbera_browse.xml", {.id = "1292", .title = "Lighthouse.png", .type = T::imageItem, .itemClass = "imageItem",
                              .resolution = graphics::Size{1600, 1200}, .mimeTypes = {"image/png"},
                              .url = gerbera + "1292/res_id/0/ext/file.png"}},
      {"gerbera_browse.xml", {.id = "1293", .title = "Playlist", .type = T::item, .itemClass = "playlistItem",
                              .mimeTypes = {"audio/x-mpegurl"}, .url = gerbera + "1293/res_id/0/ext/file.m3u"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.expected.id);
    auto page = readPage(fixture(c.fixture));
    expectItem(page[c.expected.id], c.expected);
  }
}

// A fault costs the part it is in and not the whole item. Without a title the item is called
// "unname", without a class it is a plain item even with a video/mp4 resource, and a res lacking
// its protocolInfo or its text is left out while the item stays.
TEST_F(UPnPItemTest, CarelessAnswersStillGiveItemsAsFarAsTheyCanBeRead) {
  using T = BAItemType;
  const std::string host = "http://198.18.0.2:8200";
  // clang-format off
  const std::vector<Expected> cases = {
      {.id = "no-title", .title = "unname", .type = T::audioItem, .itemClass = "musicTrack",
       .mimeTypes = {"audio/mpeg"}, .url = host + "/MediaItems/1.mp3"},
      {.id = "no-class", .title = "Mystery", .type = T::item, .mimeTypes = {"video/mp4"},
       .url = host + "/MediaItems/2.mp4"},
      {.id = "markup-title", .title = "<b>Bold</b> & \"quoted\" 'n' \xE2\x98\xBA", .type = T::videoItem,
       .itemClass = "videoItem"},
      {.id = "element-in-title", .title = "Part one of two", .type = T::videoItem, .itemClass = "videoItem"},
      {.id = "cdata-title", .title = "Tom & Jerry <live>", .type = T::videoItem, .itemClass = "videoItem"},
      {.id = "res-without-protocolInfo", .title = "No protocolInfo", .type = T::videoItem, .itemClass = "videoItem"},
      {.id = "res-without-text", .title = "No URL", .type = T::videoItem, .itemClass = "videoItem"},
      // Out-of-range values are kept as the server wrote them where they are only shown, and
      // dropped where they would have to be numbers.
      {.id = "huge-and-negative", .title = "Out of range", .type = T::videoItem, .itemClass = "videoItem",
       .duration = "-1:00:00.000", .resolution = graphics::Size{-1920, -1080},
       .mimeTypes = {"video/mp4", "video/mp4"}, .url = host + "/MediaItems/5.mp4"},
      {.id = "zero-resolution", .title = "Nothing to see", .type = T::imageItem, .itemClass = "photo",
       .resolution = graphics::Size{0, 0}, .mimeTypes = {"image/jpeg"}, .url = host + "/MediaItems/7.jpg"},
      {.id = "non-http-urls", .title = "Only one of these is fetched", .type = T::videoItem, .itemClass = "videoItem",
       .mimeTypes = {"video/mp4"}, .url = "HTTPS://198.18.0.2:8201/MediaItems/8.mp4"},
      {.id = "pretty-printed", .title = "Indented", .type = T::audioItem, .itemClass = "musicTrack",
       .thumbnailUrl = host + "/AlbumArt/9.jpg", .mimeTypes = {"audio/mpeg"}, .url = host + "/MediaItems/9.mp3"},
  };
  // clang-format on
  auto page = readPage(fixture("odd_items.xml"));
  EXPECT_EQ(page.items.size(), cases.size());  // the element without id is no item
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    expectItem(page[c.id], c);
  }
  // The rows compare no duration or resolution of a second resource, so this one is looked at by
  // itself. The size check comes first because the index 1 below needs it.
  auto huge = page["huge-and-negative"];
  ASSERT_TRUE(huge && huge->resources.size() == 2);
  EXPECT_EQ(huge->resources[1]->duration, "99999999:59:59.999");
  EXPECT_EQ(huge->resources[1]->resolution, std::nullopt);
}

TEST_F(UPnPItemTest, WholeAnswersGiveOneItemPerChildWithAnId) {
  struct Case {
    const char* fixture;
    size_t items;
  };
  // readPage is all or nothing: it looks at the children only once the whole text has parsed. That
  // is why the truncated answer counts 0 and not the items before the cut.
  for (const auto& c : {Case{"minidlna_browse.xml", 6}, Case{"gerbera_browse.xml", 5}, Case{"hearthbox_browse.xml", 5},
                        Case{"odd_items.xml", 11}, Case{"truncated_browse.xml", 0}}) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(readPage(fixture(c.fixture)).items.size(), c.items);
  }
}

TEST_F(UPnPItemTest, ResourcesFollowTheProtocolInfo) {
  // The fourth field carries both marks: JPEG_TN makes a res the thumbnail, and DLNA.ORG_CI=1
  // makes a resource count as converted. The first res with a URL takes the thumbnail place; a
  // second one finds it taken and becomes an ordinary resource, which is then reported as
  // converted.
  const std::string tn = "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_CI=1";
  // Album art gives way to a thumbnail res whichever of them comes first in the item. Among
  // several album art elements the first one decides, even when it is empty, so a good one after
  // it is not used.
  const std::string art = "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://198.18.0.2/art.jpg</upnp:albumArtURI>";
  struct Case {
    const char* name;
    std::string inner;
    std::optional<std::string> thumbnailUrl;
    std::vector<std::string> urls;
    std::optional<std::string> mimeType;  // of the first resource
    bool converted;                       // of the first resource
  };
  // The protocolInfo is split at colons and blank fields are dropped; fewer than three left means
  // no resource. The third one, up to its first semicolon, is the MIME type. With an empty second
  // field, "http-get", "video/mp4" and the DLNA text remain: the DLNA text is now third, so its
  // part before the semicolon is taken as the MIME type, and with no fourth field the resource is
  // not converted.
  const std::vector<Case> cases = {
      {"a thumbnail res becomes the thumbnail",
       res(tn, "http://h/t1.jpg") + res("http-get:*:image/jpeg:*", "http://h/m.jpg"),
       "http://h/t1.jpg",
       {"http://h/m.jpg"},
       "image/jpeg",
       false},
      {"a second thumbnail res is a resource",
       res(tn, "http://h/t1.jpg") + res(tn, "http://h/t2.jpg"),
       "http://h/t1.jpg",
       {"http://h/t2.jpg"},
       "image/jpeg",
       true},
      {"a thumbnail res without URL leaves the thumbnail open",
       "<res protocolInfo=\"" + tn + "\"/>" + res(tn, "http://h/t2.jpg"),
       "http://h/t2.jpg",
       {},
       {},
       false},
      {"the thumbnail res wins over earlier album art",
       art + res(tn, "http://h/t.jpg"),
       "http://h/t.jpg",
       {},
       {},
       false},
      {"the thumbnail res wins over later album art", res(tn, "http://h/t.jpg") + art, "http://h/t.jpg", {}, {}, false},
      {"album art alone", art, "http://198.18.0.2/art.jpg", {}, {}, false},
      {"only the first album art counts", "<upnp:albumArtURI/>" + art, {}, {}, {}, false},
      {"converted after a profile",
       res("http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_CI=1", "http://h/c.mp4"),
       {},
       {"http://h/c.mp4"},
       "video/mp4",
       true},
      {"not converted",
       res("http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0", "http://h/o.mp4"),
       {},
       {"http://h/o.mp4"},
       "video/mp4",
       false},
      {"three fields", res("http-get:*:video/mp4", "http://h/3.mp4"), {}, {"http://h/3.mp4"}, "video/mp4", false},
      {"codec parameters",
       res("http-get:*:video/mp4;codecs=&quot;avc1.64001F&quot;:*", "http://h/p.mp4"),
       {},
       {"http://h/p.mp4"},
       "video/mp4",
       false},
      // The blank field is dropped, so what follows moves up a place.
      {"empty second field",
       res("http-get::video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_CI=1", "http://h/e.mp4"),
       {},
       {"http://h/e.mp4"},
       "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC",
       false},
      // Only the fourth field is looked at for the marks, from its first letter to its last.
      {"marks in a fifth field",
       res("http-get:*:image/jpeg:DLNA.ORG_OP=01:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_CI=1", "http://h/5.jpg"),
       {},
       {"http://h/5.jpg"},
       "image/jpeg",
       false},
      {"converted first, then a colon",
       res("http-get:*:video/mp4: DLNA.ORG_CI=1 :", "http://h/f.mp4"),
       {},
       {"http://h/f.mp4"},
       "video/mp4",
       true},
      {"thumbnail mark at the end",
       res("http-get:*:image/jpeg:JPEG_TN", "http://h/e.jpg"),
       "http://h/e.jpg",
       {},
       {},
       false},
      {"two fields", res("http-get:*", "http://h/2.mp4"), {}, {}, {}, false},
      {"blank fields", res("http-get: : :video/mp4", "http://h/b.mp4"), {}, {}, {}, false},
      {"no protocolInfo", "<res>http://h/n.mp4</res>", {}, {}, {}, false},
      {"document order kept",
       res("http-get:*:video/mp4:*", "http://h/1.mp4") + res("http-get:*:video/mp4:DLNA.ORG_CI=1", "http://h/2.mp4") +
           res("http-get:*:video/webm:*", "http://h/3.webm"),
       {},
       {"http://h/1.mp4", "http://h/2.mp4", "http://h/3.webm"},
       "video/mp4",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = itemFrom(itemWith(c.inner));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->thumbnailUrl, c.thumbnailUrl);
    std::vector<std::string> urls;
    for (const auto& resource : item->resources) urls.push_back(resource->mediaUrl.absoluteString());
    EXPECT_EQ(urls, c.urls);
    // The URL comparison above has already reported a missing resource; testing for an empty list
    // here just keeps front() from being called on it.
    if (c.mimeType && !item->resources.empty()) {
      EXPECT_EQ(item->resources.front()->mimeType, *c.mimeType);
      EXPECT_EQ(item->resources.front()->isConverted, c.converted);
    }
  }
}

TEST_F(UPnPItemTest, AResolutionIsTwoWholeNumbersAroundALowerCaseX) {
  struct Case {
    const char* text;
    std::optional<graphics::Size> resolution;
  };
  // The text is split at each lower-case x, the parts are trimmed and blank ones dropped, and
  // exactly two whole numbers must remain. "1920xx1080" leaves 1920 and 1080, but "0x1920x1080"
  // leaves three parts and gives nothing. One sign is accepted, so +640 is 640 while --1 and +-1
  // fail. Zero and negative sizes are kept as read, so users of the value must cope with them. A
  // number that overflows makes the whole resolution absent.
  const std::vector<Case> cases = {
      {"1920x1080", graphics::Size{1920, 1080}},
      {"1920X1080", std::nullopt},
      {"1920 x 1080", graphics::Size{1920, 1080}},  // the parts are trimmed
      {"1920xx1080", graphics::Size{1920, 1080}},   // blank parts are dropped
      {"x1080", std::nullopt},
      {"1920x", std::nullopt},
      {"1920x1080x2", std::nullopt},
      {"+640x480", graphics::Size{640, 480}},
      {"-1x-1", graphics::Size{-1, -1}},
      {"--1x1", std::nullopt},
      {"+-1x1", std::nullopt},
      {"0x0", graphics::Size{0, 0}},
      {"1920.5x1080", std::nullopt},
      {"0x1920x1080", std::nullopt},
      {"99999999999999999999x1080", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto item = itemFrom(
        itemWith(res("http-get:*:video/mp4:*", "http://h/v.mp4", "resolution=\"" + std::string(c.text) + "\"")));
    // Holds for the unreadable texts too: a bad resolution costs the resource that one value and
    // nothing else.
    ASSERT_TRUE(item && item->resources.size() == 1);
    EXPECT_EQ(item->resources.front()->resolution, c.resolution);
  }
}

TEST_F(UPnPItemTest, TheClassTextGivesTypeAndClassWord) {
  using T = BAItemType;
  struct Case {
    std::optional<std::string> classText;
    BAItemType type;
    std::optional<std::string> itemClass;
  };
  // The class word is the last part between dots that is not blank, trimmed. The type comes from
  // words sought in the whole text, case-sensitively and in a fixed order: a container wins over
  // music, and video wins over music in musicVideoClip. A match inside a longer word counts, so
  // "x.phphoto" is an image with the class word "phphoto".
  const std::vector<Case> cases = {
      {"object.container.album.musicAlbum", T::container, "musicAlbum"},  // container before music
      {"object.item.videoItem.movie", T::videoItem, "movie"},
      {"object.item.videoItem.videoBroadcast", T::videoItem, "videoBroadcast"},
      {"object.item.audioItem.musicTrack", T::audioItem, "musicTrack"},
      {"object.item.audioItem.audioBook", T::audioItem, "audioBook"},
      {"object.item.imageItem.photo", T::imageItem, "photo"},
      {"object.item.textItem", T::item, "textItem"},
      {"object.item.Audio", T::item, "Audio"},  // case-sensitive
      {"object.item.videoItem.musicVideoClip", T::videoItem, "musicVideoClip"},
      {" object . item . imageItem ", T::imageItem, "imageItem"},
      // Words found anywhere, whole: at either end, after a false start, not when cut short.
      {"photo", T::imageItem, "photo"},
      {"x.phphoto", T::imageItem, "phphoto"},
      {"object.item.audi", T::item, "audi"},
      {"object.cont.ainer.movi", T::item, "movi"},
      {"vidvideo.musmusic", T::videoItem, "musmusic"},
      {"mu", T::item, "mu"},
      {". .", T::item, std::nullopt},
      {"", T::item, std::nullopt},
      {std::nullopt, T::item, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.classText.value_or("(no class)"));
    // An empty text still writes the element, while nullopt leaves it out. Both must end alike, as
    // a plain item without a class word.
    std::string inner = c.classText ? "<upnp:class>" + *c.classText + "</upnp:class>" : "";
    auto item = itemFrom("<item id=\"c\"><dc:title>t</dc:title>" + inner + "</item>");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type(), c.type);
    EXPECT_EQ(item->itemClass(), c.itemClass);
  }
}

TEST_F(UPnPItemTest, TextsAreDecodedAndLastAsLongAsTheItemWhateverBecomesOfTheAnswer) {
  // One element gathers the forms of text a reader has to undo: entities, a numeric character
  // reference, CDATA, an element inside a text, and blanks around the class and the URLs. The
  // attribute values hold entities as well.
  const std::string element =
      "<item id=\"a&amp;b\"><dc:title>Tom &amp; Jerry &lt;live&gt; &#x263A;</dc:title>"
      "<upnp:class> object.item.audioItem.musicTrack </upnp:class>"
      "<upnp:album>Part <i>one</i> &amp; two</upnp:album><upnp:artist><![CDATA[A & B]]></upnp:artist>"
      "<upnp:genre>&quot;Jazz&quot;</upnp:genre><dc:date>2020</dc:date>"
      "<upnp:albumArtURI> http://h/art.jpg?a=1&amp;b=2 </upnp:albumArtURI>" +
      res("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", " http://h/song.mp3?x=1&amp;y=2 ", "duration=\"0:01:00\"") +
      "</item>";
  struct Case {
    const char* name;
    std::function<UPnPItemPtr()> read;
  };
  const std::vector<Case> cases = {
      // Only the item holds the page's document once this returns.
      {"from a page",
       [&] {
         auto items = readPage(kDidlOpen + element + "</DIDL-Lite>").items;
         return items.empty() ? nullptr : items.front();
       }},
      // The element's own document dies right after.
      {"from an element alone", [&] { return itemFrom(element); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = c.read();
    ASSERT_TRUE(item);
    // What the answer was parsed from is gone; overwrite freed memory before reading the item.
    std::vector<std::string> litter(64, std::string(4096, 'x'));
    EXPECT_EQ(item->id(), "a&b");
    EXPECT_EQ(item->title(), "Tom & Jerry <live> \xE2\x98\xBA");
    EXPECT_EQ(item->type(), BAItemType::audioItem);
    EXPECT_EQ(item->itemClass(), "musicTrack");
    EXPECT_EQ(item->album, "Part one & two");  // joined across the element inside it
    EXPECT_EQ(item->artist, "A & B");
    EXPECT_EQ(item->genre, "\"Jazz\"");
    EXPECT_EQ(item->date, "2020");
    EXPECT_EQ(item->thumbnailUrl, "http://h/art.jpg?a=1&b=2");
    // The same object seen through its MusicItem base: album() must answer with what the album
    // field holds.
    const MusicItem& tags = *item;
    EXPECT_EQ(tags.album(), "Part one & two");
    ASSERT_EQ(item->resources.size(), 1u);
    EXPECT_EQ(item->resources.front()->mediaUrl.absoluteString(), "http://h/song.mp3?x=1&y=2");
    EXPECT_EQ(item->duration(), "0:01:00");
    // The item's XML has to parse on its own, outside the answer it was cut from, and decode to
    // the same title. A prefix without its declaration or a lost escape would show here.
    auto alone = xml::Document::parse(item->didl());
    ASSERT_TRUE(alone) << item->didl();
    EXPECT_EQ(alone->root().firstChild("title").text(), item->title());
    // The XML text keeps the escaped ampersand where mediaUrl gave the bare one. It gets embedded
    // in other XML, where a bare ampersand would not parse.
    EXPECT_THAT(item->resources.front()->xml(), HasSubstr("x=1&amp;y=2"));
  }
}

TEST_F(UPnPItemTest, AResourceUrlIsParsedWhenFirstUsedAndOneThatDoesNotParseOffersNothing) {
  struct Case {
    const char* name;
    std::string written;  // in the answer
    std::string text;     // as read
    bool parses;
  };
  // The first column is XML and the second what it decodes to, so the angle brackets are escaped
  // in one and bare in the other. Both bad URLs are well-formed XML, and it is the URL parser that
  // turns them down.
  const std::vector<Case> cases = {
      {"a URL", "http://198.18.0.2:8200/MediaItems/1.mp4", "http://198.18.0.2:8200/MediaItems/1.mp4", true},
      {"a malformed escape", "http://198.18.0.2:8200/MediaItems/%zz.mp4", "http://198.18.0.2:8200/MediaItems/%zz.mp4",
       false},
      {"a character outside the URI set", "http://198.18.0.2:8200/a&lt;b&gt;.mp4", "http://198.18.0.2:8200/a<b>.mp4",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = itemFrom(itemWith(res("http-get:*:video/mp4:*", c.written)));
    ASSERT_TRUE(item && item->resources.size() == 1);
    const ResourceUrl& url = item->resources.front()->mediaUrl;
    EXPECT_EQ(url.text(), c.text);  // kept as written, not parsed yet

    // The first use may come from several threads at once; all see the same outcome.
    constexpr int kThreads = 4;
    // Given its full size before the threads start: each thread writes its own element, so no lock
    // is needed, and the vector must not grow while they hold places in it.
    std::vector<std::string> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Counting up and then spinning until all four have arrived makes the first calls overlap.
        // Without it the first thread could be done before the last one starts, and the race would
        // go untested.
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        seen[t] = url.absoluteString();
      });
    }
    for (auto& thread : threads) thread.join();
    // A text that does not parse gives every thread an empty string and not the text as written,
    // so it cannot be passed on as a URL by mistake.
    for (const auto& text : seen) EXPECT_EQ(text, c.parses ? c.text : "");
    EXPECT_EQ(url.isValid(), c.parses);

    // Starts as a text that neither outcome can produce, so a callback that did not come before
    // getPreviewUrl returned would fail the comparison either way.
    std::optional<std::string> preview = "not called";
    item->getPreviewUrl(nullptr, [&](std::optional<foundation::Url> previewUrl, std::shared_ptr<media::PlayerItem>) {
      preview = previewUrl ? std::optional(previewUrl->absoluteString()) : std::nullopt;
    });
    EXPECT_EQ(preview, c.parses ? std::optional(c.text) : std::nullopt);
    // The option is null in both calls, so nothing but the URL decides. A resource that cannot be
    // opened must give no media info at all, rather than one with an empty URL.
    EXPECT_EQ(item->makeUPnPMediaInfo(nullptr, kBase) != nullptr, c.parses);
    EXPECT_EQ(item->makeCastMediaInfo(nullptr, kBase).has_value(), c.parses);
  }
}

TEST_F(UPnPItemTest, AnElementWithoutIdGetsAFreshUuidEachTimeItIsRead) {
  const std::string element = "<item><dc:title>anonymous</dc:title></item>";
  auto first = itemFrom(element);
  auto second = itemFrom(element);
  ASSERT_TRUE(first && second);
  // Asks for upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, so a lower-case id
  // would fail.
  const std::regex uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  EXPECT_TRUE(std::regex_match(first->id(), uuid)) << first->id();
  EXPECT_NE(first->id(), second->id());
  // An id attribute that is there but empty is kept as it is; the made-up id is for a missing
  // attribute.
  EXPECT_EQ(itemFrom("<item id=\"\"/>")->id(), "");
  EXPECT_EQ(itemFrom("<item id=\"\"/>")->title(), "unname");
}

TEST_F(UPnPItemTest, TagsComeFromTheFirstElementOfEachNameAndServeAsMusicTags) {
  // The first element of a name decides even when it has no text: the artist is an empty string
  // and "Later" is not used. Genre has no element and is nullopt, so a reader can tell an empty
  // tag from an absent one.
  auto item =
      itemFrom(itemWith("<upnp:album>First</upnp:album><upnp:album>Second</upnp:album><upnp:artist></upnp:artist>"
                        "<upnp:artist>Later</upnp:artist><dc:date>2020-02-02</dc:date><dc:date>1999-01-01</dc:date>",
                        "object.item.audioItem.musicTrack"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->album, "First");
  EXPECT_EQ(item->artist, "");  // present, though empty
  EXPECT_EQ(item->genre, std::nullopt);
  EXPECT_EQ(item->date, "2020-02-02");
  const MusicItem& tags = *item;
  EXPECT_EQ(tags.album(), "First");
  EXPECT_EQ(tags.artist(), "");
  EXPECT_EQ(tags.genre(), std::nullopt);
}

TEST_F(UPnPItemTest, XmlTextsAreTheServersElementsAndStandOnTheirOwn) {
  const std::string answer = fixture("minidlna_browse.xml");
  auto page = readPage(answer);
  // minidlna's res elements come back exactly as sent.
  for (const char* id : {"64$2$0", "64$2$1", "64$2$2"}) {
    SCOPED_TRACE(id);
    auto item = page[id];
    ASSERT_TRUE(item);
    for (const auto& resource : item->resources) {
      // Searched for in the raw answer, so even a changed blank or quote would fail. A res that
      // used a prefix would get a declaration added and no longer match; the cases further down
      // cover that.
      EXPECT_NE(answer.find(resource->xml()), std::string::npos) << resource->xml();
      EXPECT_THAT(resource->xml(), StartsWith("<res "));
    }
    EXPECT_THAT(item->didl(), StartsWith("<item id=\""));
    auto alone = xml::Document::parse(item->didl());
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->root().attribute("id"), item->id());
    // The prefixes the item uses are declared on it, as they were on the answer's root.
    EXPECT_THAT(item->didl(), HasSubstr("xmlns:dc=\"http://purl.org/dc/elements/1.1/\""));
    EXPECT_THAT(item->didl(), HasSubstr("xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""));
  }
  EXPECT_THAT(page["64$2$0"]->didl(), HasSubstr("xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\""));

  struct Case {
    const char* name;
    std::string element;
    const char* declaration;  // expected in the res start tag
  };
  // The declaration moves closer from row to row: on the root, on the item, on the res. The text
  // of the res must parse alone in each of them, so a declaration found further out has to be
  // written onto the res, and one already there must be left as it is.
  const std::vector<Case> cases = {
      {"declared on the root only", res("http-get:*:video/mp4:*", "http://h/v.mp4", "dlna:profileID=\"AVC\""),
       "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\""},
      {"declared on the item", res("http-get:*:video/mp4:*", "http://h/v.mp4", "x:flag=\"1\""),
       "xmlns:x=\"urn:example:x\""},
      {"declared on the res itself",
       res("http-get:*:video/mp4:*", "http://h/v.mp4", "xmlns:y=\"urn:example:y\" y:flag=\"1\""),
       "xmlns:y=\"urn:example:y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = itemFrom("<item id=\"n\" xmlns:x=\"urn:example:x\"><upnp:class>object.item.videoItem</upnp:class>" +
                         c.element + "</item>");
    ASSERT_TRUE(item && item->resources.size() == 1);
    const auto& text = item->resources.front()->xml();
    // Cutting at the first closing bracket limits the search to the start tag. A declaration
    // further inside would not cover the attributes of the res.
    EXPECT_THAT(text.substr(0, text.find('>')), HasSubstr(c.declaration));
    // Searching from both ends meets at one place only if the declaration occurs once. Twice in
    // one tag would be a repeated attribute, which is not well-formed XML.
    EXPECT_EQ(text.find(c.declaration), text.rfind(c.declaration)) << text;
    EXPECT_TRUE(xml::Document::parse(text)) << text;
  }
}

TEST_F(UPnPItemTest, TextsSerialisedLaterEqualThoseSerialisedAtOnceFromAnyThread) {
  const std::string answer = fixture("minidlna_browse.xml") + fixture("gerbera_browse.xml");
  // The reference texts, taken while the documents were still alive. Their order is part of the
  // comparison: minidlna before gerbera, and for each item its own XML followed by that of its
  // resources. The threads below have to push in the same order.
  std::vector<std::string> eager;
  for (const char* name : {"minidlna_browse.xml", "gerbera_browse.xml"}) {
    auto document = xml::Document::parse(fixture(name));
    ASSERT_TRUE(document);
    for (xml::Element child : document->root().children()) {
      // Built without a share in the document and read while the document is still there, unlike
      // the items below, which bring their share with them.
      UPnPItem item(child);
      eager.push_back(item.didl());
      for (const auto& resource : item.resources) eager.push_back(resource->xml());
    }
  }
  // The pages' documents now live only in their items.
  std::vector<UPnPItemPtr> items = readPage(fixture("minidlna_browse.xml")).items;
  for (const auto& item : readPage(fixture("gerbera_browse.xml")).items) items.push_back(item);

  constexpr int kThreads = 4;
  // One list for each thread, all made before the first thread starts, so the threads share
  // nothing but the items.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();  // all start together
      for (const auto& item : items) {
        // The threads walk the same items in the same order, so several may ask for a text that
        // has not been made yet. Whichever comes first, each must see the complete text.
        seen[t].push_back(item->didl());
        for (const auto& resource : item->resources) seen[t].push_back(resource->xml());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Looking at every thread's list, and not just at one, catches a thread that read a half-made
  // text.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], eager) << "thread " << t;
}

TEST_F(UPnPItemTest, AServersItemIsHandedToRenderersWithItsOwnResource) {
  auto page = readPage(fixture("minidlna_browse.xml"));
  auto original = std::make_shared<PreviewOption>();
  // Lets the photo through untouched: at 4032x3024 it exceeds the 1080p of a fresh option and
  // would be served by the local server instead.
  original->outResolution = TVResolution::original;
  struct Case {
    const char* id;
    PreviewOptionPtr option;
    const char* upnpClass;
  };
  // The renderer is told the broad class and not the server's own: the song is a musicTrack in the
  // answer and goes out as a plain audioItem.
  const std::vector<Case> cases = {
      {"64$2$0", std::make_shared<PreviewOption>(), "object.item.audioItem"},
      {"64$2$1", std::make_shared<PreviewOption>(), "object.item.videoItem"},
      {"64$2$2", original, "object.item.imageItem"},  // a photo that needs no re-encoding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto item = page[c.id];
    ASSERT_TRUE(item);
    auto info = item->makeUPnPMediaInfo(c.option, kBase);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url, urlOf(*item));
    // The expected text comes from the same writer, so this line checks which values are passed in
    // and not how the XML looks. The parse below covers the form.
    EXPECT_EQ(info->metaData,
              makeDIDLMetadataWithRes(item->id(), c.upnpClass, item->title(), item->resources.front()->xml(),
                                      item->date, item->album, item->artist, item->genre, item->thumbnailUrl));
    auto document = xml::Document::parse(info->metaData);
    ASSERT_TRUE(document) << info->metaData;
    EXPECT_EQ(document->root().firstChild("item").firstChild("title").text(), item->title());
  }
  // Nothing was registered, because the renderer fetches these three from the media server itself.
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);

  auto song = xml::Document::parse(page["64$2$0"]->makeUPnPMediaInfo(nullptr, kBase)->metaData);
  ASSERT_TRUE(song);
  auto element = song->root().firstChild("item");
  // The artist goes out twice, as artist and as creator, so a renderer that reads just one of them
  // still finds the name.
  EXPECT_EQ(element.firstChild("artist").text(), "The Examples");
  EXPECT_EQ(element.firstChild("creator").text(), "The Examples");
  EXPECT_EQ(element.firstChild("albumArtURI").text(), "http://198.18.0.2:8200/AlbumArt/27-31.jpg");

  // Album art that is no web URL is not passed on for the renderer to open.
  auto local = itemFrom(itemWith("<upnp:albumArtURI>file:///etc/hosts</upnp:albumArtURI>" +
                                 res("http-get:*:video/mp4:*", "http://198.18.0.2/v.mp4")));
  ASSERT_TRUE(local);
  auto info = local->makeUPnPMediaInfo(nullptr, kBase);
  // The unusable art costs the item nothing else: the video itself is still handed over.
  ASSERT_TRUE(info);
  EXPECT_THAT(info->metaData, Not(HasSubstr("albumArtURI")));
  EXPECT_THAT(info->metaData, Not(HasSubstr("file:")));
}

TEST_F(UPnPItemTest, APhotoTooLargeForTheTvIsServedReEncodedByTheLocalServer) {
  auto page = readPage(fixture("minidlna_browse.xml"));
  auto photo = page["64$2$2"];  // 4032 x 3024
  ASSERT_TRUE(photo);
  auto option = std::make_shared<PreviewOption>();  // 1080p
  auto info = photo->makeUPnPMediaInfo(option, kBase);
  ASSERT_TRUE(info);
  // Captures the 36 characters between the slash and the extension. The register is asked by path,
  // so the lookup below puts the slash and the extension back on.
  const std::regex served(R"(^http://192\.0\.2\.10:51234/([0-9A-F-]{36})\.jpg$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(info->url, match, served)) << info->url;
  auto entry = URLHelper::servedItem("/" + match[1].str() + ".jpg");
  ASSERT_TRUE(entry);
  // The entry holds the item itself, from which the local server can later get the picture.
  EXPECT_EQ(entry->item, photo);
  EXPECT_NE(entry->option, option);  // a private copy
  // The photo has a date and a thumbnail in the answer, yet the seven values at the end are
  // absent: what is described here is the re-encoded JPEG under its new URL, not the server's
  // resource.
  EXPECT_EQ(info->metaData, makeDIDLMetadata(photo->id(), "object.item.imageItem", photo->title(), "image/jpeg", "*",
                                             info->url, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt));

  auto cast = photo->makeCastMediaInfo(option, kBase);
  ASSERT_TRUE(cast);
  EXPECT_THAT(cast->contentId, StartsWith("http://192.0.2.10:51234/"));
  // Each hand-over registers an entry of its own, even for the same photo with the same option.
  // The two calls therefore give two URLs, and the count at the end is 2.
  EXPECT_NE(cast->contentId, info->url);  // registered anew
  EXPECT_EQ(cast->contentType, "image/jpeg");
  EXPECT_EQ(cast->streamType, cast::StreamType::buffered);
  EXPECT_EQ(cast->streamDuration, 0);
  ASSERT_TRUE(cast->metadata);
  EXPECT_EQ(cast->metadata->type, cast::MetadataType::photo);
  EXPECT_EQ(cast->metadata->strings.at(cast::MediaMetadata::kTitle), "IMG_2041");
  EXPECT_EQ(URLHelper::servedItemCount(), 2u);
}

TEST_F(UPnPItemTest, ItemsWithoutResourcesGiveRenderersNothing) {
  auto page = readPage(fixture("odd_items.xml"));
  auto folder = readPage(fixture("minidlna_browse.xml"))["64$2"];
  auto zoomed = std::make_shared<PreviewOption>();
  // A zoomed view is what would send a photo to the local server. With no resource there is
  // nothing to re-encode, so this option too must give nothing and leave the register empty.
  zoomed->zoom = 2;
  auto photo = itemFrom(itemWith("", "object.item.imageItem.photo"));
  for (const auto& item : {page["res-without-text"], page["markup-title"], folder, photo}) {
    ASSERT_TRUE(item);
    SCOPED_TRACE(item->id());
    for (const auto& option : {std::make_shared<PreviewOption>(), zoomed}) {
      EXPECT_FALSE(item->makeUPnPMediaInfo(option, kBase));
      EXPECT_FALSE(item->makeCastMediaInfo(option, kBase));
    }
    // The callback has to come exactly once and before getPreviewUrl returns, even with nothing to
    // offer; a caller waiting for it would otherwise wait for good.
    int calls = 0;
    item->getPreviewUrl(nullptr, [&](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem> player) {
      ++calls;
      EXPECT_FALSE(url);
      EXPECT_FALSE(player);
    });
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
}

TEST_F(UPnPItemTest, OnlyTurnedCroppedOrOversizedPhotosNeedTheLocalServer) {
  // Gives a photo with one resource. The argument is the whole attribute, not just its value, so
  // an empty string makes a photo of unknown size.
  auto photo = [](const std::string& resolution) {
    return itemFrom(
        itemWith(res("http-get:*:image/jpeg:*", "http://h/p.jpg", resolution), "object.item.imageItem.photo"));
  };
  struct Case {
    const char* name;
    UPnPItemPtr item;
    std::function<void(PreviewOption&)> change;
    bool needed;
  };
  // A video is left alone even at 3840x2160, since re-encoding is for pictures. For photos one
  // side at the limit is enough: 1000x1080 is needed, 1919x1079 is not. A photo of unknown size
  // does not exceed. Choosing the original resolution lifts the size rule but not the other one: a
  // turned photo is served locally all the same.
  const std::vector<Case> cases = {
      {"video", itemFrom(itemWith(res("http-get:*:video/mp4:*", "http://h/v.mp4", "resolution=\"3840x2160\""))),
       [](PreviewOption&) {}, false},
      {"larger than 1080p", photo("resolution=\"4032x3024\""), [](PreviewOption&) {}, true},
      {"as high as 1080p", photo("resolution=\"1000x1080\""), [](PreviewOption&) {}, true},
      {"smaller than 1080p", photo("resolution=\"1919x1079\""), [](PreviewOption&) {}, false},
      {"smaller than 4K", photo("resolution=\"3839x2159\""),
       [](PreviewOption& o) { o.outResolution = TVResolution::ultraHD; }, false},
      {"larger than 720p", photo("resolution=\"1600x1200\""),
       [](PreviewOption& o) { o.outResolution = TVResolution::HD; }, true},
      {"Original", photo("resolution=\"4032x3024\""),
       [](PreviewOption& o) { o.outResolution = TVResolution::original; }, false},
      {"no resolution", photo(""), [](PreviewOption&) {}, false},
      {"zoomed", photo("resolution=\"100x100\""), [](PreviewOption& o) { o.zoom = 2; }, true},
      {"cropped", photo("resolution=\"100x100\""),
       [](PreviewOption& o) {
         o.startPoint = {0.25, 0};
       },
       true},
      {"turned, Original", photo("resolution=\"100x100\""),
       [](PreviewOption& o) {
         o.imgOri = graphics::ImageOrientation::left;
         o.outResolution = TVResolution::original;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.item);
    // Starts at 1080p, so the rows that leave the output resolution alone are judged against that
    // limit.
    PreviewOption option;
    c.change(option);
    EXPECT_EQ(c.item->needsLocalServing(option), c.needed);
  }
}

TEST_F(UPnPItemTest, CastInformationDescribesTheFirstResource) {
  auto mini = readPage(fixture("minidlna_browse.xml"));
  auto gerbera = readPage(fixture("gerbera_browse.xml"));
  auto odd = readPage(fixture("odd_items.xml"));
  auto original = std::make_shared<PreviewOption>();
  // Keeps the large photo from being re-encoded, so that one expectation fits all rows: the
  // content id is the server's own URL.
  original->outResolution = TVResolution::original;
  struct Case {
    UPnPItemPtr item;
    cast::MetadataType kind;
    const char* contentType;
    double duration;
  };
  // Durations become whole seconds: 0:03:25.000 is 3 * 60 + 25 = 205, and 1:02:05.040 is 3600 +
  // 120 + 5 = 3725, with the fraction dropped.
  const std::vector<Case> cases = {
      {mini["64$2$0"], cast::MetadataType::musicTrack, "audio/mpeg", 205},
      {mini["64$2$3"], cast::MetadataType::movie, "video/mpeg", 3725},
      {mini["64$2$2"], cast::MetadataType::photo, "image/jpeg", 0},
      {gerbera["1293"], cast::MetadataType::movie, "audio/x-mpegurl", 0},     // a plain item
      {odd["huge-and-negative"], cast::MetadataType::movie, "video/mp4", 0},  // a negative duration is none
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.item);
    SCOPED_TRACE(c.item->id());
    auto info = c.item->makeCastMediaInfo(original, kBase);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->contentId, urlOf(*c.item));
    EXPECT_EQ(info->streamType, cast::StreamType::buffered);
    EXPECT_EQ(info->contentType, c.contentType);
    EXPECT_EQ(info->streamDuration, c.duration);
    ASSERT_TRUE(info->metadata);
    EXPECT_EQ(info->metadata->type, c.kind);
    EXPECT_EQ(info->metadata->strings.at(cast::MediaMetadata::kTitle), c.item->title());
  }
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
}

TEST_F(UPnPItemTest, PreviewUrlIsTheFirstResourceWhateverTheOptionAndPreparingIsImmediate) {
  auto page = readPage(fixture("gerbera_browse.xml"));
  auto movie = page["1290"];
  ASSERT_TRUE(movie);
  auto transcoding = std::make_shared<PreviewOption>();
  transcoding->transcoding = Transcoding::on;
  // The option asks for transcoding and names the subtitle type. Neither may draw the choice away
  // from the first resource, which is the video.
  transcoding->protocolInfo = "http-get:*:text/srt:*";
  for (const auto& option : {PreviewOptionPtr(), std::make_shared<PreviewOption>(), transcoding}) {
    std::vector<std::optional<std::string>> urls;
    movie->getPreviewUrl(option, [&](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem> player) {
      urls.push_back(url ? std::optional(url->absoluteString()) : std::nullopt);
      EXPECT_FALSE(player);
    });
    // Comparing with a list of one also checks that the callback came once, and before the call
    // returned.
    EXPECT_EQ(urls, (std::vector<std::optional<std::string>>{urlOf(*movie)}));
  }
  std::vector<bool> prepared;
  // There is nothing to get ready for a server's item, so the answer is true at once, whatever the
  // option asks for.
  movie->prepare(transcoding, nullptr, [&](bool ready) { prepared.push_back(ready); });
  EXPECT_EQ(prepared, std::vector<bool>{true});
}

// A picture with detail everywhere, so that JPEG quality shows in the size.
graphics::Image noisyImage(int width, int height) {
  // Four bytes for each pixel, so a row takes width * 4 bytes, which is also the row length passed
  // on below.
  std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4));
  // The fixed seed gives the same picture in each run, so the encoded sizes compared later do not
  // vary by chance.
  std::mt19937 random(7);
  // Every fourth byte is the alpha value and stays at 255, so the picture is opaque; the others
  // take the low eight bits of the next random number.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(random());
  return *graphics::Image::fromRGBA(width, height, pixels, width * 4);
}

// Adds a web server that offers one small picture under two paths. Since the picture is the same,
// a test tells which one was fetched from the path of the request, not from the pixels.
class UPnPItemImageTest : public UPnPItemTest {
 protected:
  void SetUp() override {
    UPnPItemTest::SetUp();
    // The cache belongs to the process. A picture left by an earlier test could be answered
    // without a request and upset the request counts.
    webimage::ImageCache::shared().clearMemory();
    // At 5 by 3 pixels it is easy to tell from a placeholder: the tests know a downloaded picture
    // by this size.
    png_ = graphics::Image::solid({5, 3}, {0, 0, 1, 1}, true).pngData().value();
    testsupport::FixtureResponse picture;
    picture.body.assign(png_.begin(), png_.end());
    picture.headers.emplace_back("Content-Type", "image/png");
    for (const char* path : {"/thumb.png", "/photo.png"}) server_.route("GET", path, picture);
  }
  void TearDown() override {
    // Lets the cache finish its disk work before the app folders go away.
    std::atomic<bool> drained{false};
    webimage::ImageCache::shared().queryImage("", [&](std::optional<graphics::Image>) { drained = true; });
    // The callback refers to the local flag, so waiting here also keeps that flag in scope while
    // the query is outstanding.
    dispatch::main().runUntil([&] { return drained.load(); });
    webimage::ImageCache::shared().clearMemory();
    UPnPItemTest::TearDown();
  }

  std::vector<uint8_t> png_;
  testsupport::HttpFixtureServer server_;
};

TEST_F(UPnPItemImageTest, PhotoDataIsTheCachedPictureFittedAndEncodedForTheOption) {
  // Photo and video name the same picture, so only their type can explain why the video gets no
  // data later on. The server has no route for this path: the data has to come from the cache.
  auto photo = itemFrom(itemWith(res("http-get:*:image/jpeg:*", server_.url("/cached.jpg")), "object.item.imageItem"));
  auto video = itemFrom(itemWith(res("http-get:*:video/mp4:*", server_.url("/cached.jpg"))));
  ASSERT_TRUE(photo && video);
  // Returns what getData answered, or null. The list is read as soon as the call returns, so an
  // answer that came later would count as none and fail the size check.
  auto dataOf = [](UPnPItem& item, const PreviewOptionPtr& option) {
    std::vector<foundation::ByteSourcePtr> answers;
    item.getData(option, [&](foundation::ByteSourcePtr data) { answers.push_back(std::move(data)); });
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? nullptr : answers.front();
  };
  auto option = std::make_shared<PreviewOption>();
  option->outResolution = TVResolution::HD;
  EXPECT_FALSE(dataOf(*photo, option));  // not cached: the server redirects to the media server instead

  // Stored under the resource's URL, which is what getData must look it up by. The picture has
  // 1600x1200 pixels, the starting point for the sizes below.
  webimage::ImageCache::shared().store(noisyImage(1600, 1200), server_.url("/cached.jpg"), false);
  EXPECT_FALSE(dataOf(*video, option));

  struct Case {
    const char* name;
    std::function<void(PreviewOption&)> change;
    graphics::Size pixels;
  };
  // Fitting 1600x1200 into 1280x720 scales by 720 / 1200 = 0.6 and gives 960x720. The right half
  // is cut out first, as 800x1200, and the same factor makes it 480x720. A quarter of each side is
  // 400x300, which fits already and is left at that size.
  const std::vector<Case> cases = {
      {"fitted to 720p", [](PreviewOption&) {}, {960, 720}},
      {"right half",
       [](PreviewOption& o) {
         o.startPoint = {0.5, 0};
       },
       {480, 720}},
      {"Original", [](PreviewOption& o) { o.outResolution = TVResolution::original; }, {1600, 1200}},
      {"a framed part smaller than the TV is never enlarged",
       [](PreviewOption& o) {
         o.endPoint = {0.25, 0.25};
       },
       {400, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row changes its own copy, so a crop set by one row does not reach the next.
    auto changed = std::make_shared<PreviewOption>(*option);
    c.change(*changed);
    auto data = dataOf(*photo, changed);
    ASSERT_TRUE(data);
    auto bytes = data->readAll();
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], 0xFF);  // JPEG
    EXPECT_EQ(bytes[1], 0xD8);
    auto image = graphics::Image::decode(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelSize(), c.pixels);
  }

  std::vector<size_t> sizes;
  // Picture and size stay the same and just the quality differs, so growing byte counts show that
  // the choice reaches the encoder.
  for (Quality quality : {Quality::low, Quality::middle, Quality::high}) {
    auto changed = std::make_shared<PreviewOption>(*option);
    changed->quality = quality;
    auto data = dataOf(*photo, changed);
    ASSERT_TRUE(data);
    sizes.push_back(data->size());
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[1], sizes[2]);
}

TEST_F(UPnPItemImageTest, ThumbnailsComeFromTheServerOrTheFolderImage) {
  struct Case {
    const char* name;
    std::string item;
    std::optional<std::string> requested;  // the path fetched; absent: no answer, the cell keeps its placeholder
  };
  // A photo without a thumbnail falls back to its own picture; a video does not, as its resource
  // is no picture. The last row has a picture that could be fetched, yet asks for nothing: a
  // thumbnail URL that cannot be used does not lead to the fallback.
  const std::vector<Case> cases = {
      {"server thumbnail",
       itemWith("<upnp:albumArtURI>" + server_.url("/thumb.png") + "</upnp:albumArtURI>" +
                res("http-get:*:video/mp4:*", server_.url("/video.mp4"))),
       "/thumb.png"},
      {"photo without thumbnail",
       itemWith(res("http-get:*:image/png:*", server_.url("/photo.png")), "object.item.imageItem"), "/photo.png"},
      {"video without thumbnail", itemWith(res("http-get:*:video/mp4:*", server_.url("/video.mp4"))), std::nullopt},
      {"thumbnail that is no web URL",
       itemWith("<upnp:albumArtURI>file:///etc/hosts</upnp:albumArtURI>" +
                    res("http-get:*:image/png:*", server_.url("/photo.png")),
                "object.item.imageItem"),
       std::nullopt},
  };
  // Running total over the rows, since the server counts for the whole test. The two rows that
  // fetch use different paths, so the cache cannot hide the second request.
  size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = itemFrom(c.item);
    ASSERT_TRUE(item);
    std::vector<std::optional<graphics::Image>> answers;
    item->loadThumbnail({100, 100}, [&](std::optional<graphics::Image> image) { answers.push_back(std::move(image)); });
    EXPECT_TRUE(answers.empty());  // nothing over the placeholder while loading
    if (c.requested) {
      ASSERT_TRUE(dispatch::main().runUntil([&] { return !answers.empty(); }));
      // Runs what is still queued before the answers are counted, so that a second answer would be
      // noticed.
      dispatch::main().runUntilIdle();
      ASSERT_EQ(answers.size(), 1u);
      ASSERT_TRUE(answers.front());
      EXPECT_EQ(answers.front()->pixelSize(), (graphics::Size{5, 3}));
      ASSERT_EQ(server_.requestCount(), ++requests);
      EXPECT_EQ(server_.requests().back().path, *c.requested);
      // The download has to name the browser user agent, not the one the client would send by
      // itself.
      EXPECT_EQ(server_.requests().back().header("User-Agent"), kBrowserUserAgent);
    } else {
      // Gives a late answer or request the chance to appear; without this the checks below would
      // pass simply because nothing had run yet.
      dispatch::main().runUntilIdle();
      EXPECT_TRUE(answers.empty());
      EXPECT_EQ(server_.requestCount(), requests);
    }
  }

  auto folder = readPage(fixture("minidlna_browse.xml"))["64$2"];
  ASSERT_TRUE(folder);
  std::vector<std::optional<graphics::Image>> answers;
  // A container has nothing to download and gets the app's folder image, so the answer must be
  // there as soon as the call returns, without the main queue running.
  folder->loadThumbnail({100, 100}, [&](std::optional<graphics::Image> image) { answers.push_back(std::move(image)); });
  ASSERT_EQ(answers.size(), 1u);  // before returning
  ASSERT_TRUE(answers.front() && URLHelper::defaultFolderImage());
  EXPECT_EQ(answers.front()->pixelSize(), URLHelper::defaultFolderImage()->pixelSize());
}

// A cell reused before the download ends cancels the request: the transfer stops and the old
// item's picture is never answered.
TEST_F(UPnPItemImageTest, ACancelledThumbnailIsNeverAnswered) {
  testsupport::FixtureResponse stalled;
  stalled.body.assign(png_.begin(), png_.end());
  stalled.headers.emplace_back("Content-Type", "image/png");
  // Stalls before the first byte of the body, so the request arrives but cannot finish. The cancel
  // below is then sure to meet a transfer under way.
  stalled.stallAfter = 0;
  server_.route("GET", "/stalled.png", stalled);
  auto item = itemFrom(itemWith("<upnp:albumArtURI>" + server_.url("/stalled.png") + "</upnp:albumArtURI>" +
                                res("http-get:*:video/mp4:*", server_.url("/video.mp4"))));
  ASSERT_TRUE(item);
  int answers = 0;
  PictureRequest request = item->loadThumbnail({100, 100}, [&](std::optional<graphics::Image>) { ++answers; });
  ASSERT_TRUE(request);
  // Cancelling before the server has seen the request might stop it from being sent, and the test
  // would prove nothing about a running transfer.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return server_.requestCount() == 1; }));
  request.cancel();
  // An answer already posted to the main queue would run here and be counted.
  dispatch::main().runUntilIdle();
  EXPECT_EQ(answers, 0);
}

TEST_F(UPnPItemImageTest, PreviewImagesAreDownloadedWithProgress) {
  struct Case {
    const char* name;
    std::string item;
    bool image;
  };
  // The wrong choice leads to a path without a route: a video that loaded its resource, or a photo
  // that loaded its album art, would end without a picture. The last two rows must complete as
  // well, with no image, so that the screen is not left waiting.
  const std::vector<Case> cases = {
      {"video: its thumbnail",
       itemWith("<upnp:albumArtURI>" + server_.url("/thumb.png") + "</upnp:albumArtURI>" +
                res("http-get:*:video/mp4:*", server_.url("/missing.mp4"))),
       true},
      {"photo: its picture, not its thumbnail",
       itemWith("<upnp:albumArtURI>" + server_.url("/missing.png") + "</upnp:albumArtURI>" +
                    res("http-get:*:image/png:*", server_.url("/photo.png")),
                "object.item.imageItem"),
       true},
      {"not found", itemWith(res("http-get:*:image/png:*", server_.url("/missing.png")), "object.item.imageItem"),
       false},
      {"no web URL", itemWith("<upnp:albumArtURI>file:///etc/hosts</upnp:albumArtURI>"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = itemFrom(c.item);
    ASSERT_TRUE(item);
    std::vector<double> progress;
    std::vector<std::optional<graphics::Image>> completions;
    item->loadPreviewImage(
        nullptr, [&](double fraction) { progress.push_back(fraction); },
        [&](std::optional<graphics::Image> image) { completions.push_back(std::move(image)); });
    ASSERT_TRUE(dispatch::main().runUntil([&] { return !completions.empty(); }));
    // Lets a second completion or a late progress report come in before they are checked.
    dispatch::main().runUntilIdle();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions.front().has_value(), c.image);
    if (c.image) {
      EXPECT_EQ(completions.front()->pixelSize(), (graphics::Size{5, 3}));
      ASSERT_FALSE(progress.empty());
      // Even a picture this small must report progress, and the last report has to be 1.0, so a
      // progress bar ends full.
      EXPECT_EQ(progress.back(), 1.0);
      for (double fraction : progress) EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
    }
  }
}

// The preview screen shows it until playback starts: the app's placeholder, never a black frame.
TEST_F(UPnPItemImageTest, WithoutAnythingToDownloadThePreviewIsThePlaceholderInTheMediasShape) {
  struct Case {
    const char* name;
    std::string item;
    graphics::Size points;
  };
  auto video = [](const std::string& resolution) {
    return itemWith(res("http-get:*:video/mp4:*", "http://198.18.0.2/v.mp4", resolution));
  };
  // The shape is the resolution if both sides can be used, and 16x9 otherwise. A width of 9999 is
  // still taken and 10000 is not; zero and negative sides are turned down as well. The limit keeps
  // a server's odd numbers from asking for a huge picture.
  const std::vector<Case> cases = {
      {"no resolution", video(""), {16, 9}},
      {"its resolution", video("resolution=\"1280x720\""), {1280, 720}},
      {"just below the limit", video("resolution=\"9999x1\""), {9999, 1}},
      {"zero sides", video("resolution=\"0x0\""), {16, 9}},
      {"a negative side", video("resolution=\"-5x10\""), {16, 9}},
      {"too wide", video("resolution=\"10000x10\""), {16, 9}},
      {"photo without resource", itemWith("", "object.item.imageItem"), {16, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = itemFrom(c.item);
    ASSERT_TRUE(item);
    std::vector<std::optional<graphics::Image>> completions;
    // No progress callback is given: with nothing to download there is no progress to report, and
    // null must be accepted.
    item->loadPreviewImage(nullptr, nullptr,
                           [&](std::optional<graphics::Image> image) { completions.push_back(std::move(image)); });
    ASSERT_EQ(completions.size(), 1u);  // before returning
    ASSERT_TRUE(completions.front());
    EXPECT_EQ(completions.front()->size(), c.points);
    // Two pixels to the point in both directions: 16x9 points are 32x18 pixels.
    EXPECT_EQ(completions.front()->pixelSize(), (graphics::Size{c.points.width * 2, c.points.height * 2}));
    const auto pixels = completions.front()->rgbaData();
    bool allBlack = true;
    // Steps from pixel to pixel over four bytes, looks at red, green and blue but not at alpha,
    // and stops at the first one that is not black. Without any pixels allBlack would stay true,
    // so an empty picture fails too.
    for (size_t at = 0; at + 3 < pixels.size() && allBlack; at += 4) {
      allBlack = pixels[at] == 0 && pixels[at + 1] == 0 && pixels[at + 2] == 0;
    }
    EXPECT_FALSE(allBlack);
  }
}

}  // namespace
