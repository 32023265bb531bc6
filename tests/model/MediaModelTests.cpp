/*
 * Checks what media items hand to renderers and how they are published under a local URL: a folder
 * that has no media, a logo image, and items of different types and titles. The media info calls
 * and registerServedItem put entries into a table held by URLHelper, and the tests read them back
 * by the returned path. That table is static, so the fixture empties it around each test and the
 * counts start at zero. The last two tests cover plain constants and use neither the fixture nor
 * the table.
 */
#include "app/model/FolderItem.h"
#include "app/model/LogoItem.h"
#include "app/model/URLHelper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/model/BARenderState.h"
#include "app/model/DeviceNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/xml/Document.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::HasSubstr;

const foundation::Url kBase = *foundation::Url::parse("http://192.0.2.10:51234/");

class MediaModelTest : public testsupport::AppTest {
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

// A minimal item to drive the extension rule.
class TitledItem : public FolderItem {
 public:
  TitledItem(std::string title, BAItemType type) : FolderItem("id", std::move(title), type) {}
};

TEST_F(MediaModelTest, FolderAnswersEveryMediaRequestWithNothingAtOnce) {
  auto folder = std::make_shared<FolderItem>("0", "Root");
  auto option = std::make_shared<PreviewOption>();
  bool dataDone = false, urlDone = false, prepared = false;
  folder->getData(option, [&](foundation::ByteSourcePtr data) {
    dataDone = true;
    EXPECT_EQ(data, nullptr);
  });
  folder->getPreviewUrl(option, [&](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem> player) {
    urlDone = true;
    EXPECT_FALSE(url);
    EXPECT_EQ(player, nullptr);
  });
  folder->prepare(option, nullptr, [&](bool ready) { prepared = ready; });
  EXPECT_TRUE(dataDone && urlDone && prepared) << "completions run before the call returns";
  EXPECT_EQ(folder->makeUPnPMediaInfo(option, kBase), nullptr);
  EXPECT_FALSE(folder->makeCastMediaInfo(option, kBase));
  // Being asked for media info must leave no entry behind, since a folder has nothing to serve.
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
  EXPECT_EQ(folder->type(), BAItemType::container);
}

TEST_F(MediaModelTest, LogoRegistersAFreshPathEachTime) {
  auto logo = std::make_shared<LogoItem>();
  auto option = std::make_shared<PreviewOption>();
  auto first = logo->makeUPnPMediaInfo(option, kBase);
  auto second = logo->makeUPnPMediaInfo(option, kBase);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->url, second->url);
  EXPECT_EQ(URLHelper::servedItemCount(), 2u);
  // The path is an upper-case version 4 UUID: the third group starts with the version digit 4 and
  // the fourth with a variant digit, 8, 9, A or B.
  std::regex served(R"(http://192\.0\.2\.10:51234/[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.jpg)");
  EXPECT_TRUE(std::regex_match(first->url, served)) << first->url;
  // The base URL ends in a slash and the table's paths start with one, so one character less is
  // cut off. The base has 24 characters, and substr(23) keeps its slash.
  auto entry = URLHelper::servedItem(first->url.substr(kBase.absoluteString().size() - 1));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->item, logo);
}

TEST_F(MediaModelTest, LogoDescribesOneJpegResourceToRenderers) {
  auto logo = std::make_shared<LogoItem>();
  auto info = logo->makeUPnPMediaInfo(std::make_shared<PreviewOption>(), kBase);
  ASSERT_TRUE(info);
  auto document = xml::Document::parse(info->metaData);
  ASSERT_TRUE(document) << info->metaData;
  auto item = document->root().firstChild("item");
  EXPECT_EQ(item.attribute("id"), "transcoding");
  EXPECT_EQ(item.firstChild("class").text(), "object.item.imageItem");
  auto resources = 0;
  // Looping over all children finds a second resource too, which firstChild would hide.
  for (auto child : item.children()) {
    if (child.localName() != "res") continue;
    ++resources;
    EXPECT_THAT(std::string(child.attribute("protocolInfo").value_or("")), HasSubstr("http-get:*:image/jpeg:DLNA.ORG_OP=01;"));
    EXPECT_EQ(child.text(), info->url);
  }
  EXPECT_EQ(resources, 1);
}

TEST_F(MediaModelTest, LogoCastTitleIsAlwaysTheLocalizedTranscoding) {
  auto logo = std::make_shared<LogoItem>();
  // A title set by a caller must not reach the renderer; without this line the test could not tell
  // a fixed title from the item's own.
  logo->setTitle("Something else");
  auto info = logo->makeCastMediaInfo(std::make_shared<PreviewOption>(), kBase);
  ASSERT_TRUE(info && info->metadata);
  EXPECT_EQ(info->metadata->type, cast::MetadataType::photo);
  EXPECT_EQ(info->metadata->strings.at(cast::MediaMetadata::kTitle), "Transcoding");
  EXPECT_EQ(info->contentType, "image/jpeg");
  EXPECT_EQ(info->streamType, cast::StreamType::buffered);
  EXPECT_EQ(info->streamDuration, 0);
}

TEST_F(MediaModelTest, LogoDataIsTheSameJpegForEveryOption) {
  auto logo = std::make_shared<LogoItem>();
  std::vector<uint8_t> plain, turned;
  auto option = std::make_shared<PreviewOption>();
  logo->getData(option, [&](foundation::ByteSourcePtr data) {
    ASSERT_TRUE(data);
    plain = data->readAll();
  });
  option->zoom = 3;
  option->imgOri = graphics::ImageOrientation::right;
  option->outResolution = TVResolution::HD;
  logo->getData(option, [&](foundation::ByteSourcePtr data) {
    ASSERT_TRUE(data);
    turned = data->readAll();
  });
  // Guards the two index accesses below. A JPEG stream begins with the bytes FF D8.
  ASSERT_GT(plain.size(), 2u);
  EXPECT_EQ(plain[0], 0xFF);
  EXPECT_EQ(plain[1], 0xD8) << "a JPEG";
  EXPECT_EQ(plain, turned);
}

TEST_F(MediaModelTest, ServedPathExtensionFollowsTypeAndTranscoding) {
  struct Case {
    const char* title;
    BAItemType type;
    Transcoding transcoding;
    bool albumArt;
    const char* extension;
  };
  // With transcoding off, the title's own extension is kept, case included. Set to on, it gives
  // mp3 for audio and mp4 for video, while auto_ converts the M4A and the HEIC but leaves the MOV
  // alone. Album art is jpg even for a video. Containers and plain items get none, nor does a
  // title without a dot or with its only dot before a slash.
  const std::vector<Case> cases = {
      {"Track.M4A", BAItemType::audioItem, Transcoding::off, false, "M4A"},
      {"Track.M4A", BAItemType::audioItem, Transcoding::auto_, false, "mp3"},
      {"Track.M4A", BAItemType::audioItem, Transcoding::on, false, "mp3"},
      {"IMG_0001.MOV", BAItemType::videoItem, Transcoding::auto_, false, "MOV"},
      {"IMG_0001.MOV", BAItemType::videoItem, Transcoding::on, false, "mp4"},
      {"IMG_0002.HEIC", BAItemType::imageItem, Transcoding::off, false, "HEIC"},
      {"IMG_0002.HEIC", BAItemType::imageItem, Transcoding::auto_, false, "jpg"},
      {"IMG_0001.MOV", BAItemType::videoItem, Transcoding::auto_, true, "jpg"},
      {"Folder.x", BAItemType::container, Transcoding::off, false, ""},
      {"Readme.txt", BAItemType::item, Transcoding::off, false, ""},
      {"no dot", BAItemType::videoItem, Transcoding::off, false, ""},
      {"dir.d/name", BAItemType::videoItem, Transcoding::off, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto item = std::make_shared<TitledItem>(c.title, c.type);
    PreviewOption option;
    option.transcoding = c.transcoding;
    option.isAlbumArt = c.albumArt;
    EXPECT_EQ(URLHelper::mediaExtension(option, *item), c.extension);
    auto path = URLHelper::registerServedItem(item, option);
    // A path is a slash, 36 UUID characters, a dot and the extension, so the dot sits at index 37
    // and the extension starts at 38. With no extension the path ends at the dot, and substr(38)
    // of its 38 characters is an empty string, not an exception.
    EXPECT_EQ(path.substr(38), c.extension) << path;
    EXPECT_EQ(path[37], '.');
  }
}

TEST_F(MediaModelTest, ServedEntryKeepsAPrivateCopyOfTheOption) {
  auto item = std::make_shared<TitledItem>("a.jpg", BAItemType::imageItem);
  PreviewOption option;
  option.startPosition = 10;
  auto path = URLHelper::registerServedItem(item, option);
  // Changing the caller's option after registration must not alter what will be served, so the
  // entry has to hold 10 and not 99.
  option.startPosition = 99;
  auto entry = URLHelper::servedItem(path);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->option->startPosition, 10);
  // The lookup needs the whole path; one character less finds nothing.
  EXPECT_FALSE(URLHelper::servedItem(path.substr(0, path.size() - 1)));
  URLHelper::clearServedItems();
  EXPECT_FALSE(URLHelper::servedItem(path));
}

TEST(RenderStateTest, RawValuesNameOnlyTheKnownStates) {
  EXPECT_EQ(renderStateFromRaw(5), BARenderState::fileError);
  EXPECT_EQ(renderStateFromRaw(-1), BARenderState::interrupted);
  // These values lie next to known ones: 4 and 6 around 5, and -2 just below -1.
  for (int raw : {4, 6, -2}) EXPECT_EQ(renderStateFromRaw(raw), std::nullopt) << raw;
}

TEST(DeviceNotificationsTest, TheStoppedNameHasThreePs) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  int heard = 0, twoPs = 0;
  // Both spellings are written out here and not taken from the constant, so correcting the
  // constant's spelling makes the test fail. Delivery on the posting thread lets the counts be
  // read right after the post.
  auto token = center.addObserver(nullptr, "RendererStoppped", foundation::NotificationCenter::Delivery::postingThread,
                                  [&](const foundation::Notification&) { ++heard; });
  auto other = center.addObserver(nullptr, "RendererStopped", foundation::NotificationCenter::Delivery::postingThread,
                                  [&](const foundation::Notification&) { ++twoPs; });
  center.post(kRendererStoppedNotification);
  // The center outlives this test and the observers hold references to its local counters, so both
  // must be removed before the function returns.
  center.removeObserver(token);
  center.removeObserver(other);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(twoPs, 0);
}

}  // namespace
