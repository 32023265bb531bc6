// The kinds of photo files people keep, each put in a library folder and taken through what the
// app does with it: the library lists it (or leaves it out with one warning), its tile and its page
// show it, and a TV is sent a JPEG of it; a picture that cannot be read is said so on its page.
#include "app/localmedia/LocalHTTPServer.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/localmedia/ServedPictures.h"
#include "app/model/DataModel.h"
#include "app/model/FolderItem.h"
#include "app/model/URLHelper.h"
#include "app/playback/PhotoViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Image.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/playback/PageFakes.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using playbacktest::FakeScreen;
using playbacktest::networkRenderer;
using Rgb = std::array<int, 3>;

constexpr double kLimit = peerlimits::seconds(peerlimits::kScreen);
constexpr int kWidth = 120;
constexpr int kHeight = 80;
// Every picture is one colour, so that what a decoder makes of it can be checked at any point.
constexpr Rgb kColour{0x33, 0x66, 0xcc};
// The grey JPEG's value: the colour's luma, near enough.
constexpr Rgb kGrey{0x66, 0x66, 0x66};
const std::string kFfmpegColour = "color=c=0x3366cc:s=120x80";

enum class JpegKind { rgb, progressive, grey, cmyk };

// A JPEG written by libjpeg, for the kinds ffmpeg does not write: progressive, one grey channel, or
// CMYK as cameras' and print software's files hold it (Adobe's inverted values).
void writeJpeg(const fs::path& file, JpegKind kind) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(out);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = kWidth;
  info.image_height = kHeight;
  std::vector<uint8_t> pixel;
  switch (kind) {
    case JpegKind::rgb:
    case JpegKind::progressive:
      info.input_components = 3;
      info.in_color_space = JCS_RGB;
      pixel = {uint8_t(kColour[0]), uint8_t(kColour[1]), uint8_t(kColour[2])};
      break;
    case JpegKind::grey:
      info.input_components = 1;
      info.in_color_space = JCS_GRAYSCALE;
      pixel = {uint8_t(kGrey[0])};
      break;
    case JpegKind::cmyk:
      info.input_components = 4;
      info.in_color_space = JCS_CMYK;
      // Inverted: 255 - (1 - colour) for C, M, Y, and no black.
      pixel = {uint8_t(kColour[0]), uint8_t(kColour[1]), uint8_t(kColour[2]), 255};
      break;
  }
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (kind == JpegKind::progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row;
  for (int x = 0; x < kWidth; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(out);
}

// Runs a program of the test machine (no shell); true when it exited with 0.
bool run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void cut(const fs::path& from, const fs::path& to, size_t keep) {
  auto bytes = testsupport::readFile(from);
  testsupport::writeFile(to, bytes.substr(0, std::min(keep, bytes.size())));
}

// Made once per test program.
testsupport::MediaFolder& media() {
  static testsupport::MediaFolder* folder = [] {
    auto* made = new testsupport::MediaFolder();
    const std::vector<std::string> still = {"-f", "lavfi", "-i", kFfmpegColour, "-frames:v", "1"};
    auto with = [&](std::vector<std::string> more) {
      auto arguments = still;
      arguments.insert(arguments.end(), more.begin(), more.end());
      return arguments;
    };
    made->addFfmpeg("baseline.jpg", with({"-q:v", "2"}));
    made->add("progressive.jpg", [](const fs::path& file) { writeJpeg(file, JpegKind::progressive); });
    made->add("cmyk.jpg", [](const fs::path& file) { writeJpeg(file, JpegKind::cmyk); });
    made->add("grey.jpg", [](const fs::path& file) { writeJpeg(file, JpegKind::grey); });
    made->add("alpha.png", [](const fs::path& file) {
      ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "color=c=0x3366cc80:s=120x80,format=rgba", "-frames:v",
                                          "1", "-pix_fmt", "rgba", file.string()}));
    });
    made->addFfmpeg("deep.png", with({"-pix_fmt", "rgb48be"}));
    // A palette of the picture's own colours, as a GIF of a photo has.
    made->add("still.gif", [](const fs::path& file) {
      ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "color=c=0x3366cc:s=120x80:d=0.04", "-frames:v", "1",
                                          "-vf", "split[a][b];[a]palettegen=reserve_transparent=0[p];[b][p]paletteuse",
                                          file.string()}));
    });
    made->addFfmpeg("photo.webp", with({"-c:v", "libwebp", "-quality", "95"}));
    made->addFfmpeg("scan.tiff", with({}));
    made->addFfmpeg("source.png", with({}));
    made->add("phone.heic", [made](const fs::path& file) {
      ASSERT_TRUE(run({"heif-enc", "-q", "95", (*made)("source.png").string(), "-o", file.string()}));
    });
    made->add("big.jpg", [](const fs::path& file) {
      ASSERT_TRUE(testsupport::runFfmpeg(
          {"-f", "lavfi", "-i", "color=c=0x3366cc:s=1600x1200", "-frames:v", "1", "-q:v", "2", file.string()}));
    });
    // Half a large JPEG: the decoder shows what there is.
    made->add("half.jpg",
              [made](const fs::path& file) { cut((*made)("big.jpg"), file, fs::file_size((*made)("big.jpg")) / 2); });
    // The headers tell the size, the picture's data is gone.
    made->add("cut.webp", [made](const fs::path& file) { cut((*made)("photo.webp"), file, 40); });
    // Cut inside the header: nothing tells what the file is.
    made->add("header.jpg", [made](const fs::path& file) { cut((*made)("baseline.jpg"), file, 100); });
    // The whole header and no data: the decoder alone would make a grey picture of it.
    made->add("nodata.jpg", [made](const fs::path& file) {
      const auto bytes = testsupport::readFile((*made)("baseline.jpg"));
      const auto scan = bytes.find("\xff\xda");
      ASSERT_NE(scan, std::string::npos);
      const size_t length = size_t(uint8_t(bytes[scan + 2])) << 8 | uint8_t(bytes[scan + 3]);
      cut((*made)("baseline.jpg"), file, scan + 2 + length);
    });
    made->add("empty.jpg", [](const fs::path& file) { testsupport::writeFile(file, ""); });
    return made;
  }();
  return *folder;
}

// Photos at the sizes cameras and phones take, and a bomb. They take seconds to make, so they are
// made once for the build folder (beside the test program) and kept there; each is written under
// another name and renamed, so that test programs run side by side never read half a file.
fs::path largePhoto(const std::string& name) {
  static const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "large-photo-fixtures-1";
  const fs::path file = folder / name;
  if (fs::exists(file)) return file;
  fs::create_directories(folder);
  const fs::path made = folder / (name + "." + std::to_string(::getpid()) + ".part");
  // One colour at a size, as the JPEG or PNG ffmpeg writes by the extension.
  auto colour = [](const std::string& size, const fs::path& to, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "color=c=0x3366cc:s=" + size, "-frames:v", "1"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(to.string());
    return testsupport::runFfmpeg(arguments);
  };
  // x265's fastest preset: a 48-megapixel picture is coded in a few seconds.
  auto heic = [&](const std::string& size, const std::vector<std::string>& thumbnail) {
    const fs::path source = made.string() + ".png";
    bool ok = colour(size, source);
    std::vector<std::string> arguments = {"heif-enc", "-q", "60", "-p", "preset=ultrafast"};
    arguments.insert(arguments.end(), thumbnail.begin(), thumbnail.end());
    arguments.insert(arguments.end(), {source.string(), "-o", made.string()});
    ok = ok && run(arguments);
    fs::remove(source);
    return ok;
  };
  bool ok = false;
  if (name == "50mp.jpg") ok = colour("8660x5774", made, {"-f", "mjpeg", "-q:v", "2"});
  if (name == "100mp.jpg") ok = colour("12288x8192", made, {"-f", "mjpeg", "-q:v", "2"});
  // A phone stores a thumbnail of a few hundred pixels beside the picture.
  if (name == "12mp.heic") ok = heic("4032x3024", {"-t", "320"});
  if (name == "48mp.heic") ok = heic("8064x6048", {});
  if (name == "1000x800.tiff") ok = colour("1000x800", made, {"-f", "image2", "-c:v", "tiff"});
  if (name == "bomb.jpg") {
    // A 16x16 JPEG whose frame header says 60000x60000: 3.6 billion pixels from a few hundred bytes.
    ok = colour("16x16", made, {"-f", "mjpeg", "-q:v", "2"});
    auto bytes = testsupport::readFile(made);
    const auto frame = bytes.find("\xff\xc0");
    ok = ok && frame != std::string::npos;
    if (ok) {
      for (size_t at : {frame + 5, frame + 7}) {
        bytes[at] = char(0xea);
        bytes[at + 1] = char(0x60);
      }
      testsupport::writeFile(made, bytes);
    }
  }
  EXPECT_TRUE(ok) << "could not make " << name;
  if (!ok) return file;
  fs::rename(made, file);
  return file;
}

enum class Outcome {
  shown,       // listed; tile, page and TV get the picture
  unreadable,  // listed (its header reads), but its picture cannot be decoded: the page says so
  leftOut,     // not listed, one warning
};

struct Case {
  const char* file;
  Outcome outcome;
  Rgb colour = kColour;
  bool alpha = false;
  int width = kWidth;
  int height = kHeight;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"baseline.jpg", Outcome::shown},
      {"progressive.jpg", Outcome::shown},
      {"cmyk.jpg", Outcome::shown},
      {"grey.jpg", Outcome::shown, kGrey},
      {"alpha.png", Outcome::shown, kColour, true},
      {"deep.png", Outcome::shown},
      {"still.gif", Outcome::shown},
      {"photo.webp", Outcome::shown},
      {"scan.tiff", Outcome::shown},
      {"phone.heic", Outcome::shown},
      {"half.jpg", Outcome::shown, kColour, false, 1600, 1200},
      {"cut.webp", Outcome::unreadable},
      {"nodata.jpg", Outcome::unreadable},
      {"header.jpg", Outcome::leftOut},
      {"empty.jpg", Outcome::leftOut},
  };
  return all;
}

bool near(const Rgb& actual, const Rgb& expected) {
  // Lossy coders (WebP, HEIC, JPEG) and GIF's palette move a colour a little.
  constexpr int kTolerance = 14;
  for (size_t i = 0; i < 3; ++i) {
    if (std::abs(actual[i] - expected[i]) > kTolerance) return false;
  }
  return true;
}

Rgb colourAt(const graphics::Image& image, double fx, double fy) {
  const auto data = image.rgbaData();
  const int width = int(image.pixelSize().width);
  const int x = int(fx * (width - 1));
  const int y = int(fy * (image.pixelSize().height - 1));
  const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
  return {data.at(at), data.at(at + 1), data.at(at + 2)};
}

std::string text(const Rgb& colour) {
  return std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," + std::to_string(colour[2]);
}

class PhotoFormatsTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    DataModel::resetShared();
    SettingsManager::resetShared();
    URLHelper::clearServedItems();
    pictures_ = root_ / "Pictures";
    for (const auto& c : cases()) {
      fs::create_directories(pictures_);
      fs::copy_file(media()(c.file), pictures_ / c.file);
    }
    foundation::setLogHandler([this](foundation::LogLevel, std::string_view tag, std::string_view line) {
      if (tag != "media") return;
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    });
    photos_ = media::PhotoLibrary::make({pictures_, {}}, root_ / "photo-cache");
    server_ = std::make_shared<LocalPHServer>(photos_, music_);
    window_ = ui::Window::make({{0, 0}, {375, 667}});
    window_->makeKeyAndVisible();
  }

  void TearDown() override {
    if (window_) ui::setRootViewController(window_, nullptr);
    navigation_.reset();
    window_.reset();
    dispatch::main().runUntilIdle();
    server_.reset();
    photos_.reset();
    foundation::setLogHandler(nullptr);
    URLHelper::clearServedItems();
    DataModel::resetShared();
    SettingsManager::resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // The photos listed, by file name.
  std::map<std::string, BAMediaItemPtr> listed() {
    std::optional<std::vector<BAMediaItemPtr>> answer;
    const std::string id = "1#LimitedPhotoLibrary";
    server_->browser(
        std::make_shared<FolderItem>(id, id), 0, 500,
        [&](const BAMediaItemPtr&, int, const std::vector<BAMediaItemPtr>& children, bool, int) { answer = children; });
    EXPECT_TRUE(dispatch::main().runUntil([&] { return answer.has_value(); }, kLimit));
    std::map<std::string, BAMediaItemPtr> byName;
    for (const auto& child : answer.value_or(std::vector<BAMediaItemPtr>{})) byName[child->title()] = child;
    return byName;
  }

  int warningsAbout(const std::string& file) {
    std::lock_guard lock(logMutex_);
    const std::string path = (pictures_ / file).string();
    return int(std::count_if(log_.begin(), log_.end(),
                             [&](const std::string& line) { return line.find(path) != std::string::npos; }));
  }

  // The picture the item's tile ends with (the first one delivered is the placeholder).
  std::optional<graphics::Image> tile(const BAMediaItemPtr& item) {
    std::vector<std::optional<graphics::Image>> delivered;
    item->loadThumbnail({100, 100}, [&](std::optional<graphics::Image> image) { delivered.push_back(image); });
    EXPECT_TRUE(dispatch::main().runUntil([&] { return delivered.size() >= 2; }, kLimit));
    return delivered.size() >= 2 ? delivered.back() : std::nullopt;
  }

  // The page of the item shown and activated, with `renderer` chosen; returns when the picture
  // is there or the page has given up on it.
  std::shared_ptr<PhotoViewController> page(const BAMediaItemPtr& item, const BARenderControlPtr& renderer) {
    DataModel::resetShared();
    screen_ = std::make_shared<FakeScreen>();
    if (renderer) {
      DataModel::shared().devices.push_back(renderer);
      DataModel::shared().curRendererId = renderer->id();
    }
    auto made = PhotoViewController::make();
    made->setNode(MediaNode::make(item, std::make_shared<fakes::FakeSource>()));
    navigation_ = std::make_shared<ui::NavigationController>(made);
    ui::setRootViewController(window_, navigation_);
    dispatch::main().runUntilIdle();
    window_->layoutIfNeeded();
    made->activate(screen_);
    EXPECT_TRUE(dispatch::main().runUntil(
        [&] { return made->imageView->isReady || screen_->status.starts_with("Nothing to show"); }, kLimit));
    // The start that follows the picture's arrival.
    dispatch::main().advance(PhotoViewController::autoStartSeconds);
    return made;
  }

  // A request to the app's HTTP server from another thread while this one runs the main queue,
  // where a photo's bytes pass. Bounded by the client's time-out.
  net::HttpResponse fetch(const std::string& method, const std::string& path) {
    std::atomic<bool> done{false};
    net::HttpResponse response;
    std::thread client([&] {
      net::HttpRequest request(method, "http://127.0.0.1:" + LocalHTTPServer::shared().port() + path);
      request.timeoutSeconds = kLimit;
      response = net::HttpClient::send(request);
      done = true;
    });
    dispatch::main().runUntil([&] { return done.load(); }, kLimit + 5);
    client.join();
    return response;
  }

  fs::path pictures_;
  std::shared_ptr<media::PhotoLibrary> photos_;
  media::MusicLibrary music_;
  std::shared_ptr<LocalPHServer> server_;
  ui::WindowPtr window_;
  std::shared_ptr<ui::NavigationController> navigation_;
  std::shared_ptr<FakeScreen> screen_ = std::make_shared<FakeScreen>();
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(PhotoFormatsTest, EveryPhotoIsShownAndSentOrLeftOutWithAWarning) {
  // The first listing reads no file; the details read then leave the damaged ones out of the next.
  for (const auto& [name, item] : listed()) item->resolution();
  const auto items = listed();
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.file);
    const auto found = items.find(c.file);
    if (c.outcome == Outcome::leftOut) {
      EXPECT_EQ(found, items.end()) << "listed";
      EXPECT_EQ(warningsAbout(c.file), 1);
      continue;
    }
    ASSERT_NE(found, items.end()) << "not listed";
    const auto& item = found->second;
    EXPECT_EQ(item->resolution(), (graphics::Size{double(c.width), double(c.height)}));

    auto tv = networkRenderer("tv");
    auto shown = page(item, tv);
    if (c.outcome == Outcome::unreadable) {
      EXPECT_EQ(screen_->status, "Nothing to show: the picture of " + std::string(c.file) + " cannot be read.");
      EXPECT_TRUE(tv->calls.empty()) << "nothing is sent for a picture that cannot be read";
      EXPECT_EQ(warningsAbout(c.file), 1) << "the library says once that it cannot decode it";
      const auto placeholder = graphics::Image::named("Preview_Default");
      ASSERT_TRUE(placeholder && shown->imageView->imageView->image());
      EXPECT_EQ(shown->imageView->imageView->image()->rgbaData(), placeholder->rgbaData());
      continue;
    }
    EXPECT_EQ(warningsAbout(c.file), 0);

    const auto thumbnail = tile(item);
    ASSERT_TRUE(thumbnail && !thumbnail->isNull()) << "blank tile";
    EXPECT_TRUE(near(colourAt(*thumbnail, 0.5, 0.2), c.colour)) << "tile " << text(colourAt(*thumbnail, 0.5, 0.2));

    ASSERT_TRUE(shown->imageView->isReady) << "the page did not get the picture: " << screen_->status;
    const auto picture = shown->imageView->imageView->image();
    ASSERT_TRUE(picture);
    EXPECT_NEAR(picture->pixelSize().width / picture->pixelSize().height, double(c.width) / c.height, 0.02);
    EXPECT_EQ(picture->hasAlpha(), c.alpha);
    EXPECT_TRUE(near(colourAt(*picture, 0.5, 0.2), c.colour)) << "page " << text(colourAt(*picture, 0.5, 0.2));
    ASSERT_EQ(tv->calls, std::vector<std::string>{"setItem"});
    EXPECT_EQ(screen_->status, "Starting playback on TV tv...");

    // What the TV fetches: a JPEG of the picture, as the option sent says.
    foundation::ByteSourcePtr data;
    bool answered = false;
    item->getData(tv->options.back(), [&](foundation::ByteSourcePtr delivered) {
      data = std::move(delivered);
      answered = true;
    });
    ASSERT_TRUE(dispatch::main().runUntil([&] { return answered; }, kLimit));
    ASSERT_TRUE(data) << "nothing to serve";
    const auto bytes = data->readAll();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xD8) << "not a JPEG";
    const auto sent = graphics::Image::decode(bytes);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(near(colourAt(*sent, 0.5, 0.2), c.colour)) << "sent " << text(colourAt(*sent, 0.5, 0.2));
    shown->deactivate(nullptr, true);
  }
}

// Photos as large as cameras and phones take them, and a file that only claims to be large: each
// is listed, its tile and page show it (or say that it cannot be read), and a TV gets a JPEG no
// larger than the photo, the same to HEAD and GET from the app's HTTP server, made once.
TEST_F(PhotoFormatsTest, LargePhotosAreShownAndSentNoLargerThanTheyAre) {
  struct Large {
    const char* file;
    Outcome outcome;
    graphics::Size size;  // as listed
    graphics::Size sent;  // what a TV set to 1080p gets
  };
  const std::vector<Large> table = {
      {"50mp.jpg", Outcome::shown, {8660, 5774}, {1619, 1080}},
      {"100mp.jpg", Outcome::shown, {12288, 8192}, {1620, 1080}},
      {"12mp.heic", Outcome::shown, {4032, 3024}, {1440, 1080}},
      {"48mp.heic", Outcome::shown, {8064, 6048}, {1440, 1080}},
      {"1000x800.tiff", Outcome::shown, {1000, 800}, {1000, 800}},
      {"bomb.jpg", Outcome::unreadable, {60000, 60000}, {}},
  };
  for (const auto& row : table) fs::copy_file(largePhoto(row.file), pictures_ / row.file);
  LocalHTTPServer::shared().startServer();
  ASSERT_TRUE(LocalHTTPServer::shared().isRunning());
  for (const auto& [name, item] : listed()) item->resolution();
  const auto items = listed();
  for (const auto& row : table) {
    SCOPED_TRACE(row.file);
    const auto found = items.find(row.file);
    ASSERT_NE(found, items.end()) << "not listed";
    const auto& item = found->second;
    EXPECT_EQ(item->resolution(), row.size);

    const auto thumbnail = tile(item);
    auto tv = networkRenderer("tv");
    auto shown = page(item, tv);
    if (row.outcome == Outcome::unreadable) {
      EXPECT_FALSE(thumbnail) << "a tile for a picture that cannot be read";
      EXPECT_EQ(screen_->status, "Nothing to show: the picture of " + std::string(row.file) + " cannot be read.");
      EXPECT_TRUE(tv->calls.empty()) << "nothing is sent for a picture that cannot be read";
      EXPECT_EQ(warningsAbout(row.file), 1) << "said once";
      std::lock_guard lock(logMutex_);
      EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](const std::string& line) {
        return line.find("declares 60000x60000 pixels") != std::string::npos;
      })) << "the log says why";
      continue;
    }
    EXPECT_EQ(warningsAbout(row.file), 0);
    ASSERT_TRUE(thumbnail && !thumbnail->isNull()) << "blank tile";
    EXPECT_LE(std::max(thumbnail->pixelSize().width, thumbnail->pixelSize().height), 200) << "a tile's size";
    EXPECT_TRUE(near(colourAt(*thumbnail, 0.5, 0.2), kColour)) << "tile " << text(colourAt(*thumbnail, 0.5, 0.2));
    ASSERT_TRUE(shown->imageView->isReady) << "the page did not get the picture: " << screen_->status;
    const auto picture = shown->imageView->imageView->image();
    ASSERT_TRUE(picture);
    EXPECT_NEAR(picture->pixelSize().width / picture->pixelSize().height, row.size.width / row.size.height, 0.02);
    EXPECT_LE(picture->pixelSize().width, row.size.width);
    EXPECT_TRUE(near(colourAt(*picture, 0.5, 0.2), kColour)) << "page " << text(colourAt(*picture, 0.5, 0.2));
    ASSERT_EQ(tv->calls, std::vector<std::string>{"setItem"});

    // What the TV fetches, as a TV does: HEAD, GET, and HEAD again.
    const auto path = URLHelper::registerServedItem(item, *tv->options.back());
    const auto madeBefore = ServedPictures::shared().madeCount();
    const auto head = fetch("HEAD", path);
    const auto get = fetch("GET", path);
    const auto again = fetch("HEAD", path);
    ASSERT_EQ(get.statusCode, 200) << (get.error ? get.error->message : "");
    EXPECT_EQ(head.statusCode, 200);
    EXPECT_EQ(ServedPictures::shared().madeCount(), madeBefore + 1) << "made once for HEAD, GET and HEAD again";
    const auto sent = graphics::Image::decode(get.body);
    ASSERT_TRUE(sent) << "not a picture";
    EXPECT_EQ(sent->pixelSize(), row.sent);
    EXPECT_LE(sent->pixelSize().width, row.size.width) << "never larger than the photo";
    EXPECT_TRUE(near(colourAt(*sent, 0.5, 0.2), kColour)) << "sent " << text(colourAt(*sent, 0.5, 0.2));
    EXPECT_EQ(get.headers.value("Content-Length"), std::to_string(get.body.size()));
    for (const auto* answer : {&head, &again}) {
      for (const char* header :
           {"Content-Length", "Content-Type", "contentFeatures.dlna.org", "transferMode.dlna.org"}) {
        EXPECT_EQ(answer->headers.value(header), get.headers.value(header)) << header;
      }
      EXPECT_TRUE(answer->body.empty());
    }
    EXPECT_EQ(get.headers.value("contentFeatures.dlna.org"), "DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0");
    shown->deactivate(nullptr, true);
  }
  LocalHTTPServer::shared().stopServer();
}

}  // namespace
