/*
 * Checks what a local file becomes for a renderer: its description by name, the bytes handed out,
 * its thumbnail, and the UPnP and cast descriptions that point to it. The media files are shared
 * by the suite, while URLHelper's table of served items is global state that is cleared around
 * each test. The description tests follow one path: the item makes a description, the URL in it is
 * cut down to a path, and that path must lead back to the same item in the table. Results are
 * captured by reference in callbacks, which works because the item is expected to answer before
 * its call returns.
 */
#include "app/model/DemoThumbFactory.h"
#include "app/model/LocalDemoItem.h"
#include "app/model/LocalFileItem.h"
#include "app/model/URLHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/media/MediaProbe.h"
#include "platform/xml/Document.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The trailing slash matters: servedPathOf cuts this whole prefix off a URL and puts a single
// slash back in front.
const foundation::Url kBaseUrl = *foundation::Url::parse("http://127.0.0.1:8080/");

// Reads the whole file into memory, so it suits the small fixtures but must not be used on
// huge.mp4.
std::vector<uint8_t> bytesOf(const fs::path& file) {
  auto text = testsupport::readFile(file);
  return {text.begin(), text.end()};
}

// Files made on first use and kept for the suite; each test gets fresh app folders and an empty
// served-item table.
class LocalFileItemTest : public testsupport::AppTest {
 protected:
  // The recipes that capture m may run long after this function has returned. That works because m
  // refers to the folder object owned by the static media_, not to a local.
  static void SetUpTestSuite() {
    media_ = std::make_unique<testsupport::MediaFolder>();
    auto& m = *media_;
    m.add("clip.mp4", [](const fs::path& f) { testsupport::makeVideo(f, "64x48", 2.0); });
    // The ampersand is there for the DIDL test, where the title has to be escaped in XML and come
    // back unchanged. Copying clip.mp4 keeps its two seconds and avoids a second encoding.
    m.add("Tom & Jerry.mp4", [&m](const fs::path& f) { fs::copy_file(m("clip.mp4"), f); });
    m.add("clip.mov", [](const fs::path& f) { testsupport::makeVideo(f, "64x48", 2.0); });
    m.add("tone.mp3", [](const fs::path& f) { testsupport::makeAudio(f); });
    m.add("photo.PNG", [](const fs::path& f) { testsupport::makePicture(f, "160x120"); });
    // At 32x32 the cover differs in size from the other pictures and the video, so a thumbnail of
    // that size must come from the cover.
    m.add("cover.png", [](const fs::path& f) { testsupport::makePicture(f, "32x32"); });
    m.add("song.mp3", [&m](const fs::path& f) { testsupport::makeSongWithCover(f, m("cover.png")); });
    // The contents of this and the next two files do not match a real document or picture, so
    // whatever is said about them comes from the extension. fake.jpg goes further: it is treated
    // as a photo and then cannot be decoded.
    m.add("notes.pdf", [](const fs::path& f) { testsupport::writeFile(f, "%PDF-1.4 not really a document"); });
    m.add("notes.xyz", [](const fs::path& f) { testsupport::writeFile(f, "plain bytes"); });
    m.add("fake.jpg", [](const fs::path& f) { testsupport::writeFile(f, "not a picture"); });
    // A directory with a video's name: the path exists and its extension fits, yet there are no
    // bytes to serve.
    m.add("folder.mp4", [](const fs::path& f) { fs::create_directories(f); });
    // A sparse file far larger than memory would allow reading whole.
    m.add("huge.mp4", [](const fs::path& f) {
      // resize_file needs an existing file, so an empty one is written first. The part added by
      // growing it reads as zeros, which the check of the file's tail relies on.
      testsupport::writeFile(f, "");
      fs::resize_file(f, kHugeSize);
    });
  }
  // Releases the folder at the end of the suite instead of leaving it to static destruction, whose
  // order across source files is not defined.
  static void TearDownTestSuite() { media_.reset(); }

  // The served-item table does not belong to the fixture. It is cleared here so that entry counts
  // start from zero, and again in TearDown so that no entry of this test reaches the next one.
  void SetUp() override {
    AppTest::SetUp();
    URLHelper::clearServedItems();
  }
  void TearDown() override {
    URLHelper::clearServedItems();
    AppTest::TearDown();
  }

  static fs::path file(const std::string& name) { return (*media_)(name); }
  // Builds a new item on each call, even for the same name; the check that ids differ depends on
  // this. Names that were never added stand for missing files.
  static std::shared_ptr<LocalFileItem> item(const std::string& name) {
    return std::make_shared<LocalFileItem>(foundation::Url::fileUrl(file(name)));
  }

  // Passes the item a copy of the option, so the caller's own option stays as it was and can be
  // reused. The callback writes to locals of this function, so a late answer would touch dead
  // variables; the call count guards that rule. A null result means the item has nothing to serve.
  static foundation::ByteSourcePtr dataOf(LocalFileItem& item, const PreviewOption& option) {
    foundation::ByteSourcePtr result;
    int calls = 0;
    item.getData(std::make_shared<PreviewOption>(option), [&](foundation::ByteSourcePtr data) {
      result = std::move(data);
      ++calls;
    });
    EXPECT_EQ(calls, 1) << "getData completes once, before it returns";
    return result;
  }

  // Works like dataOf. The count tells an answer without an image apart from no answer at all,
  // since both leave the result empty.
  static std::optional<graphics::Image> thumbnailOf(LocalFileItem& item) {
    std::optional<graphics::Image> result;
    int calls = 0;
    item.loadPreviewImage(std::make_shared<PreviewOption>(), nullptr, [&](std::optional<graphics::Image> image) {
      result = std::move(image);
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    return result;
  }

  // 256 x 2^30 is 274,877,906,944 bytes. The ULL suffix is needed because the shift would overflow
  // a 32-bit int.
  static constexpr uint64_t kHugeSize = 256ULL << 30;  // more than any machine could hold
  static std::unique_ptr<testsupport::MediaFolder> media_;
};

std::unique_ptr<testsupport::MediaFolder> LocalFileItemTest::media_;

// The missing.mp4 row separates the two sources of information: type, resolution and MIME type
// follow from the name alone, while the duration needs the file and falls back to "00:00". A photo
// has no duration at all, which is not the same as zero.
TEST_F(LocalFileItemTest, DescribesTheFileByItsName) {
  struct Case {
    std::string name;
    BAItemType type;
    std::optional<std::string> duration;
    std::optional<graphics::Size> resolution;
    std::string mimeType;
  };
  const std::optional<graphics::Size> hd = graphics::Size{1280, 720};
  const Case cases[] = {
      {"clip.mp4", BAItemType::videoItem, "00:02", hd, "video/mp4"},  // the real size is 64 x 48
      {"clip.mov", BAItemType::videoItem, "00:02", hd, "video/quicktime"},
      {"tone.mp3", BAItemType::audioItem, "00:01", {}, "audio/mpeg"},
      {"photo.PNG", BAItemType::imageItem, {}, {}, "image/jpeg"},  // photos are always re-encoded
      {"notes.pdf", BAItemType::item, "00:00", {}, "application/pdf"},
      {"notes.xyz", BAItemType::item, "00:00", {}, "audio/mpeg"},
      {"missing.mp4", BAItemType::videoItem, "00:00", hd, "video/mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = item(c.name);
    EXPECT_EQ(local->title(), c.name);
    EXPECT_EQ(local->type(), c.type);
    EXPECT_EQ(local->itemClass(), std::nullopt);
    EXPECT_EQ(local->duration(), c.duration);
    EXPECT_EQ(local->resolution(), c.resolution);
    EXPECT_EQ(local->mimeType(), c.mimeType);
    EXPECT_EQ(local->id().size(), 36u);
    // Ids belong to items, not to files: a second item for the same file must get another id.
    EXPECT_NE(local->id(), item(c.name)->id());
  }
}

TEST_F(LocalFileItemTest, ServesFilesByRangeAndPhotosAsJpeg) {
  PreviewOption option;
  for (const char* name : {"clip.mp4", "tone.mp3", "notes.pdf"}) {
    SCOPED_TRACE(name);
    auto data = dataOf(*item(name), option);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->readAll(), bytesOf(file(name)));
  }

  // Handing out a file never reads it whole: this one is larger than the test may allocate.
  auto huge = dataOf(*item("huge.mp4"), option);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->size(), kHugeSize);
  // Filled with 0xff first, so the zeros found afterwards must have been written by read. The
  // range starts 16 bytes before the end and stops exactly at it.
  std::vector<uint8_t> tail(16, 0xff);
  EXPECT_EQ(huge->read(kHugeSize - tail.size(), tail), 16);
  EXPECT_EQ(tail, std::vector<uint8_t>(16, 0));

  // The qualities run from high to low, and each picture must be strictly smaller than the one
  // before. The first has nothing to be compared with, hence the optional.
  std::optional<size_t> previousSize;
  for (Quality quality : {Quality::high, Quality::middle, Quality::low}) {
    SCOPED_TRACE(static_cast<int>(quality));
    option.quality = quality;
    auto data = dataOf(*item("photo.PNG"), option);
    ASSERT_TRUE(data);
    auto bytes = data->readAll();
    // The two bytes must exist before they are indexed; FF D8 is the marker that starts a JPEG
    // stream.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);  // JPEG, whatever the file was
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_TRUE(graphics::Image::decode(bytes).has_value());
    if (previousSize) {
      EXPECT_LT(bytes.size(), *previousSize) << "lower quality, smaller picture";
    }
    previousSize = bytes.size();
  }
}

// The missing files cover the video, audio and photo types, and the other two exist but cannot be
// served. Failure is a null source, not an empty one, so callers have to test the pointer.
TEST_F(LocalFileItemTest, UnreadableFilesGiveNoData) {
  for (const char* name : {"missing.mp4", "missing.mp3", "missing.jpg", "folder.mp4", "fake.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dataOf(*item(name), PreviewOption()));
  }
}

// One item goes through three states: no artwork, an existing file, and a path with nothing behind
// it. The artwork is sent byte for byte, so a PNG cover stays a PNG, unlike photos, which are
// re-encoded.
TEST_F(LocalFileItemTest, AlbumArtRequestsServeTheArtworkFile) {
  PreviewOption art;
  art.isAlbumArt = true;
  auto song = item("song.mp3");
  EXPECT_FALSE(dataOf(*song, art)) << "no album art set";

  song->setAlbumArt(file("cover.png"));
  auto data = dataOf(*song, art);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->readAll(), bytesOf(file("cover.png")));

  song->setAlbumArt(file("gone.png"));
  EXPECT_FALSE(dataOf(*song, art));
}

TEST_F(LocalFileItemTest, PreviewImagesComeFromTheFile) {
  struct Case {
    std::string name;
    std::optional<graphics::Size> pixels;
  };
  // The video's image has its real 64x48 pixels, although the item's resolution() reports 1280x720
  // for the same file.
  const Case cases[] = {
      {"photo.PNG", graphics::Size{160, 120}},
      {"clip.mp4", graphics::Size{64, 48}},  // the first frame
      {"song.mp3", graphics::Size{32, 32}},  // the cover
      {"tone.mp3", std::nullopt},            // no cover
      {"notes.pdf", std::nullopt},
      {"missing.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = thumbnailOf(*item(c.name));
    ASSERT_EQ(image.has_value(), c.pixels.has_value());
    if (image) {
      EXPECT_EQ(image->pixelSize(), *c.pixels);
    }
  }
}

// A local file needs no preparation, so the answer comes before prepare returns, and a null
// progress callback is accepted.
TEST_F(LocalFileItemTest, SimpleRequestsAnswerAtOnce) {
  auto local = item("clip.mp4");
  int prepared = 0;
  local->prepare(std::make_shared<PreviewOption>(), nullptr, [&](bool ready) {
    EXPECT_TRUE(ready);
    ++prepared;
  });
  EXPECT_EQ(prepared, 1);

  std::optional<foundation::Url> previewUrl;
  local->getPreviewUrl(std::make_shared<PreviewOption>(),
                       [&](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem> player) {
                         previewUrl = url;
                         EXPECT_EQ(player, nullptr);
                       });
  EXPECT_EQ(previewUrl, local->url());
  // A preview uses the file's own URL, so nothing is registered; entries appear when a description
  // for a renderer is made.
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
}

// --- what renderers are told ------------------------------------------------------------------

std::string servedPathOf(const std::string& url) {
  // rfind with position 0 is a prefix test: it gives 0 just when the URL starts with the base. The
  // base followed by "a/b.mp4" then becomes "/a/b.mp4", the form servedItem looks up.
  auto prefix = kBaseUrl.absoluteString();
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  return "/" + url.substr(prefix.size());
}

TEST_F(LocalFileItemTest, DIDLDescribesTheServedFile) {
  // With two MP4 entries there is a choice to make: the MP4 case expects the profile of the first.
  // clip.mov has a type that is not listed and is announced without a profile.
  const std::string sinks =
      "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01,"
      "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5";
  struct Case {
    std::string name;
    bool withAlbumArt;
    std::string upnpClass;
    std::string protocolInfo;  // up to the fixed flags
    std::optional<std::string> duration;
    std::string extension;
    bool sized;  // served whole, as the file is: its size is known
  };
  // The photo is re-encoded on request, so its served length is not the file's and no size is
  // announced. It also has no duration attribute, while the PDF gets a zero one.
  const Case cases[] = {
      {"Tom & Jerry.mp4", false, "object.item.videoItem",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;", "0:00:02", "mp4", true},
      {"clip.mov", false, "object.item.videoItem", "http-get:*:video/quicktime:", "0:00:02", "mov", true},
      {"song.mp3", true, "object.item.audioItem", "http-get:*:audio/mpeg:", "0:00:01", "mp3", true},
      {"photo.PNG", false, "object.item.imageItem", "http-get:*:image/jpeg:", std::nullopt, "jpg", false},
      {"notes.pdf", false, "object.item.imageItem", "http-get:*:application/pdf:", "0:00:00", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    URLHelper::clearServedItems();
    auto local = item(c.name);
    // Artwork has to be set before the description is made, because that call registers the
    // cover's entry along with the item's.
    if (c.withAlbumArt) local->setAlbumArt(file("cover.png"));
    auto option = std::make_shared<PreviewOption>();
    option->protocolInfo = sinks;

    auto info = local->makeUPnPMediaInfo(option, kBaseUrl);
    ASSERT_TRUE(info);
    // Parsing undoes the escaping, so the title can be compared with its plain ampersand. A bare
    // ampersand in the metadata would make the parse fail here.
    auto document = xml::Document::parse(info->metaData);
    ASSERT_TRUE(document.has_value()) << info->metaData;
    auto didl = document->root();
    EXPECT_EQ(didl.localName(), "DIDL-Lite");
    auto element = didl.firstChild("item");
    EXPECT_EQ(element.attribute("id"), local->id());
    EXPECT_EQ(element.firstChild("dc:title").text(), c.name);
    EXPECT_EQ(element.firstChild("upnp:class").text(), c.upnpClass);

    std::vector<xml::Element> resources;
    for (auto child : element.children()) {
      if (child.localName() == "res") resources.push_back(child);
    }
    ASSERT_EQ(resources.size(), c.withAlbumArt ? 2u : 1u);
    // The media's own resource has to come first; with album art, the second one is the cover.
    auto res = resources[0];
    EXPECT_EQ(res.text(), info->url);
    EXPECT_EQ(res.attribute("protocolInfo").value_or(""),
              c.protocolInfo + "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");
    EXPECT_EQ(res.attribute("duration"), c.duration);
    if (c.sized) {
      EXPECT_EQ(res.attribute("size"), std::to_string(std::filesystem::file_size(file(c.name))));
    } else {
      EXPECT_FALSE(res.attribute("size").has_value());
    }

    // The URL is a served path of this item, with the extension it is served as.
    auto path = servedPathOf(info->url);
    // notes.pdf expects an empty extension, which means its path ends in a dot. With no dot at
    // all, rfind would give npos, adding 1 would wrap to 0, and the whole path would be compared
    // instead.
    EXPECT_EQ(path.substr(path.rfind('.') + 1), c.extension);
    auto entry = URLHelper::servedItem(path);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->item, local);
    EXPECT_FALSE(entry->option->isAlbumArt);
    EXPECT_EQ(entry->option->protocolInfo, sinks);

    auto artUri = element.firstChild("upnp:albumArtURI");
    EXPECT_EQ(static_cast<bool>(artUri), c.withAlbumArt);
    if (c.withAlbumArt) {
      EXPECT_EQ(resources[1].text(), artUri.text());
      // The cover has a path of its own, ending in .jpg although the artwork file is a PNG. Both
      // entries hold the same item; the isAlbumArt flag in the entry's option decides which bytes
      // getData returns.
      auto artPath = servedPathOf(artUri.text());
      EXPECT_NE(artPath, path);
      EXPECT_TRUE(artPath.ends_with(".jpg"));
      auto artEntry = URLHelper::servedItem(artPath);
      ASSERT_TRUE(artEntry.has_value());
      EXPECT_EQ(artEntry->item, local);
      EXPECT_TRUE(artEntry->option->isAlbumArt);
      EXPECT_FALSE(option->isAlbumArt) << "the caller's option is left alone";
    }
    EXPECT_EQ(URLHelper::servedItemCount(), c.withAlbumArt ? 2u : 1u);
  }
}

TEST_F(LocalFileItemTest, MP4ProfileFollowsTheRendererSinks) {
  // The fourth field of what is announced: the profile's pair first, when there is one.
  const std::pair<std::string, std::string> cases[] = {
      {"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5", "DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5"},
      {"http-get:*:*/*:*", "DLNA.ORG_OP=01"},
      {"", "DLNA.ORG_OP=01"},
  };
  // A wildcard sink and an empty list name no profile, so the field starts directly with
  // DLNA.ORG_OP=01.
  for (const auto& [sinks, profile] : cases) {
    SCOPED_TRACE(sinks);
    auto option = std::make_shared<PreviewOption>();
    option->protocolInfo = sinks;
    auto info = item("clip.mp4")->makeUPnPMediaInfo(option, kBaseUrl);
    ASSERT_TRUE(info);
    auto document = xml::Document::parse(info->metaData);
    ASSERT_TRUE(document.has_value());
    auto protocolInfo = document->root().firstChild("item").firstChild("res").attribute("protocolInfo");
    // Just the start is compared. The closing semicolon is included so that a longer value with
    // the same beginning does not pass.
    EXPECT_EQ(protocolInfo.value_or("").rfind("http-get:*:video/mp4:" + profile + ";", 0), 0u) << *protocolInfo;
  }
}

TEST_F(LocalFileItemTest, CastInformationNamesTheServedFile) {
  struct Case {
    std::string name;
    cast::MetadataType kind;
    std::string contentType;
    double duration;
  };
  const Case cases[] = {
      {"clip.mp4", cast::MetadataType::movie, "video/mp4", 2},
      {"song.mp3", cast::MetadataType::musicTrack, "audio/mpeg", 1},
      {"photo.PNG", cast::MetadataType::photo, "image/jpeg", 0},
      {"notes.pdf", cast::MetadataType::movie, "application/pdf", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for the count at the end of the loop, which expects one entry per case.
    URLHelper::clearServedItems();
    auto local = item(c.name);
    local->setAlbumArt(file("cover.png"));  // not registered for cast
    auto info = local->makeCastMediaInfo(std::make_shared<PreviewOption>(), kBaseUrl);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->streamType, cast::StreamType::buffered);
    EXPECT_EQ(info->contentType, c.contentType);
    // Compared exactly, so the item must report whole seconds here, with 0 where it has no length.
    EXPECT_EQ(info->streamDuration, c.duration);
    ASSERT_TRUE(info->metadata.has_value());
    EXPECT_EQ(info->metadata->type, c.kind);
    EXPECT_EQ(info->metadata->strings.at(cast::MediaMetadata::kTitle), c.name);
    auto entry = URLHelper::servedItem(servedPathOf(info->contentId));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->item, local);
    EXPECT_EQ(URLHelper::servedItemCount(), 1u);
  }
}

// --- the demo files ---------------------------------------------------------------------------

TEST_F(LocalFileItemTest, ShippedDemoFilesAreUsable) {
  auto& bundle = foundation::Bundle::main();
  auto video = bundle.pathForResource("Demo Video", "mp4", "media");
  auto song = bundle.pathForResource("Demo Music", "mp3", "media");
  auto photo = bundle.pathForResource("Demo Photo", "jpg", "media");
  // The paths are optionals that are dereferenced below, so a missing demo file has to stop the
  // test here.
  ASSERT_TRUE(video && song && photo);

  auto videoInfo = media::probe(*video);
  ASSERT_TRUE(videoInfo.has_value());
  EXPECT_EQ(videoInfo->videoCodec, "h264");
  EXPECT_EQ(videoInfo->audioCodec, "aac");
  auto songInfo = media::probe(*song);
  ASSERT_TRUE(songInfo.has_value());
  EXPECT_EQ(songInfo->audioCodec, "mp3");
  // The thumbnail check below needs this embedded picture, as an audio file without a cover gives
  // no image.
  EXPECT_TRUE(songInfo->hasAttachedPicture);

  for (const auto& path : {*video, *song, *photo}) {
    SCOPED_TRACE(path.filename().string());
    auto demo = std::make_shared<LocalDemoItem>(foundation::Url::fileUrl(path));
    EXPECT_EQ(demo->title(), path.filename().string());
    EXPECT_TRUE(thumbnailOf(*demo).has_value());
  }

  // The device screen serves the demo song's saved cover as its album art.
  auto demoSong = std::make_shared<LocalDemoItem>(foundation::Url::fileUrl(*song));
  // The order matters: the artwork is asked for first, and then its saved file is expected to
  // exist and is set as album art.
  ASSERT_TRUE(DemoThumbFactory::audioArtwork(demoSong->url()).has_value());
  ASSERT_TRUE(fs::exists(DemoThumbFactory::demoAudioArtworkPath()));
  demoSong->setAlbumArt(DemoThumbFactory::demoAudioArtworkPath());
  PreviewOption art;
  art.isAlbumArt = true;
  auto data = dataOf(*demoSong, art);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->readAll(), bytesOf(DemoThumbFactory::demoAudioArtworkPath()));
}

}  // namespace
