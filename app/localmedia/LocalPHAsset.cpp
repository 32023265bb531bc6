#include "app/localmedia/LocalPHAsset.h"

#include "app/localmedia/ServedPictures.h"

#include "app/model/CastMediaInformation.h"
#include "app/model/DIDLWriter.h"
#include "app/model/ImageUtil.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Text.h"
#include "platform/media/FileTypes.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/Screen.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Pictures served at their original size keep most of their detail whatever the quality setting.
constexpr double kOriginalJpegQuality = 0.9;

constexpr double kFinishTranscodeDelaySeconds = 0.3;
constexpr double kTranscodeProgressInterval = 1.0;

// What a converted video is made of, by the quality setting.
struct TranscodeProfile {
  media::H264Profile profile;
  int width;
  int height;
  int64_t bitRate;
};

TranscodeProfile transcodeProfile(Quality quality) {
  switch (quality) {
    case Quality::high:
      break;
    case Quality::middle:
      return {media::H264Profile::baseline, 1280, 720, 2'000'000};
    case Quality::low:
      return {media::H264Profile::baseline, 720, 406, 1'000'000};
  }
  return {media::H264Profile::high, 1920, 1080, 3'600'000};
}

// Renderers take a constant frame rate best; sound as CD-like stereo AAC.
constexpr double kTranscodeFrameRate = 30;
constexpr int kTranscodeAudioChannels = 2;
constexpr int kTranscodeAudioSampleRate = 44'100;
constexpr int64_t kTranscodeAudioBitRate = 128'000;

// Renderers read "h:mm:ss" in DIDL durations; "mm:ss" gets an hour field in front.
constexpr size_t kShortDurationLength = 5;

// The demuxer of MP4, QuickTime and their kin: the containers DLNA TVs take video in.
constexpr std::string_view kMP4Family = "mov,mp4,m4a,3gp,3g2,mj2";

// Pixel formats of 8-bit luma with 4:2:0 chroma, the only ones a TV's H.264 (High profile at most)
// or HEVC Main decoder is sure to take; "yuvj420p" is the same with full-range levels (phones'
// MJPEG-derived streams, some cameras).
bool is8Bit420(const std::optional<std::string>& pixelFormat) {
  return pixelFormat == "yuv420p" || pixelFormat == "yuvj420p";
}

// Sink lists name HEVC by a MIME type of its own ("video/hevc", "video/x-h265") or by a profile
// name; no DLNA profile of the common lists carries it, so a list that does not spell it out is
// not taken to decode it.
bool sinkNamesHEVC(std::string_view sinkList) {
  const auto list = foundation::toLowerAscii(sinkList);
  return list.find("hevc") != std::string::npos || list.find("h265") != std::string::npos ||
         list.find("h.265") != std::string::npos;
}

// The type a file of another container than MP4 is announced with, when the renderer's sink list
// names it: such a TV has said it takes that container.
std::optional<std::string> containerTheSinkNames(const media::MediaInfo& held, std::string_view extension,
                                                 std::string_view sinkList) {
  auto own = media::FileTypes::containerMimeType(held.container, extension, held.videoCodec.has_value());
  if (!own || !sinkTypeFor(sinkList, *own)) return std::nullopt;
  return own;
}

}  // namespace

std::optional<std::string> whyTVsCannotPlay(const media::MediaInfo& held, std::string_view extension,
                                            std::string_view sinkList) {
  if (held.container != kMP4Family && !containerTheSinkNames(held, extension, sinkList)) {
    return "held in " + held.container + " (the TV names no such type)";
  }
  if (held.rotation != 0) return "turned " + std::to_string(held.rotation) + " degrees";
  if (!held.videoCodec) return std::nullopt;  // sound only: nothing to decode as a picture
  const auto pixels = held.videoPixelFormat.value_or("unknown pixels");
  const auto stream = *held.videoCodec + " " + pixels;
  if (*held.videoCodec == "h264") return is8Bit420(held.videoPixelFormat) ? std::nullopt : std::optional(stream);
  if (*held.videoCodec == "hevc") {
    if (!is8Bit420(held.videoPixelFormat)) return stream;
    if (!sinkNamesHEVC(sinkList)) return stream + " (the TV names no HEVC)";
    return std::nullopt;
  }
  return stream;
}

struct LocalPHAsset::Shared {
  std::shared_ptr<const media::PhotoAssetList> list;
  std::shared_ptr<media::PhotoLibrary> library;
};

// The items of one list and what they share, in one allocation: the items' memory is a few dozen
// bytes a file, and the answer to a browse of a large library is made without an allocation for
// each file.
struct LocalPHAsset::Block : Shared, std::enable_shared_from_this<Block> {
  Block(std::shared_ptr<const media::PhotoAssetList> assets, std::shared_ptr<media::PhotoLibrary> photos)
      : Shared{std::move(assets), std::move(photos)}, items(std::allocator<LocalPHAsset>().allocate(list->size())) {
    for (; made < list->size(); ++made) new (items + made) LocalPHAsset(this, made, true);
  }
  ~Block() {
    std::destroy_n(items, made);
    std::allocator<LocalPHAsset>().deallocate(items, list->size());
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  LocalPHAsset* const items;
  size_t made = 0;
};

LocalPHAsset::LocalPHAsset(media::PhotoAsset asset, std::shared_ptr<media::PhotoLibrary> library)
    : LocalPHAsset(
          new Shared{std::make_shared<const media::PhotoAssetList>(std::vector{std::move(asset)}), std::move(library)},
          0, false) {}

LocalPHAsset::LocalPHAsset(const Shared* shared, size_t position, bool inBlock)
    : shared_(shared), position_(static_cast<uint32_t>(position)), inBlock_(inBlock) {}

LocalPHAsset::~LocalPHAsset() {
  delete session_.load();
  if (!inBlock_) delete shared_;
}

std::vector<BAMediaItemPtr> LocalPHAsset::itemsOf(std::shared_ptr<const media::PhotoAssetList> list,
                                                  std::shared_ptr<media::PhotoLibrary> library) {
  std::vector<BAMediaItemPtr> items;
  if (!list || list->empty()) return items;
  auto block = std::make_shared<Block>(std::move(list), std::move(library));
  items.reserve(block->made);
  for (size_t i = 0; i < block->made; ++i) items.emplace_back(block, block->items + i);
  return items;
}

std::shared_ptr<LocalPHAsset> LocalPHAsset::self() {
  if (!inBlock_) return shared_from_this();
  return {static_cast<const Block*>(shared_)->shared_from_this(), this};
}

std::weak_ptr<LocalPHAsset> LocalPHAsset::weakSelf() {
  if (!inBlock_) return weak_from_this();
  return self();
}

LocalPHAsset::Session& LocalPHAsset::session() const {
  if (auto* known = session_.load(std::memory_order_acquire)) return *known;
  auto made = std::make_unique<Session>();
  Session* expected = nullptr;
  if (session_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *expected;  // made by another thread meanwhile
}

media::PhotoAsset LocalPHAsset::asset() const {
  return shared_->list->asset(position_);
}

bool LocalPHAsset::fileExists() const {
  std::error_code error;
  return std::filesystem::is_regular_file(asset().path, error);
}

std::string LocalPHAsset::id() const {
  return shared_->list->id(position_);
}

std::string LocalPHAsset::title() const {
  return std::string(fileName());
}

bool LocalPHAsset::isPhoto() const {
  return shared_->list->kind(position_) == media::PhotoAssetKind::image;
}

std::string_view LocalPHAsset::fileName() const {
  return shared_->list->fileName(position_);
}

BAItemType LocalPHAsset::type() const {
  return isPhoto() ? BAItemType::imageItem : BAItemType::videoItem;
}

std::optional<media::PhotoAssetDetails> LocalPHAsset::details() const {
  return shared_->library->details(asset());
}

std::optional<std::string> LocalPHAsset::duration() const {
  auto known = details();
  return formatPlaybackTime(known ? known->duration : 0);
}

void LocalPHAsset::loadDuration(std::function<void(std::optional<std::string>)> completion) {
  if (!completion) return;
  auto text = [](const std::optional<media::PhotoAssetDetails>& known) {
    return formatPlaybackTime(known ? known->duration : 0);
  };
  if (auto known = shared_->library->cachedDetails(asset())) {
    completion(text(*known));
    return;
  }
  shared_->library->requestDetails(asset(),
                                   [completion = std::move(completion), text](auto known) { completion(text(known)); });
}

std::optional<graphics::Size> LocalPHAsset::resolution() const {
  auto known = details();
  if (!known) return std::nullopt;
  return graphics::Size{double(known->pixelWidth), double(known->pixelHeight)};
}

// --- Pictures ---

PictureRequest LocalPHAsset::loadThumbnail(graphics::Size size, ImageCompletion completion) {
  if (!completion) return {};
  completion(URLHelper::defaultAlbumImage());
  // The library's request cannot be stopped: a reused cell drops the answer itself.
  shared_->library->requestImage(asset(), size, media::PhotoContentMode::aspectFill, std::move(completion));
  return {};
}

PictureRequest LocalPHAsset::loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion completion) {
  // The main screen's size in pixels, so that a preview filling a large or dense window is sharp.
  const auto& screen = ui::Screen::main();
  const graphics::Size points = screen.bounds().size;
  const graphics::Size pixels{points.width * screen.scale(), points.height * screen.scale()};
  shared_->library->requestImage(asset(), pixels, media::PhotoContentMode::aspectFill,
                                 [completion = std::move(completion)](auto image) {
                                   if (completion) completion(std::move(image));
                                 });
  return {};
}

// --- Preparation ---

bool LocalPHAsset::needsTranscoding(PreviewOption& option) const {
  switch (option.transcoding) {
    case Transcoding::off:
      return false;
    case Transcoding::on:
      return true;
    case Transcoding::auto_:
      break;
  }
  return autoNeedsTranscoding(option, held());
}

bool LocalPHAsset::autoNeedsTranscoding(PreviewOption& option, const Held& inside) const {
  // Renderers take these containers as they are; "mov" anywhere in the extension counts.
  const auto extension = foundation::toLowerAscii(filePathExtension(title()));
  // What the file holds decides beside its name. A file that cannot be read goes as it is: the
  // converter could not read it either. One that gave no answer in time may be a file on a hung
  // network share; a TV would wait on it as this computer did.
  std::optional<std::string> unplayable;
  if (!inside.answered) unplayable = "the file gave no answer within " + std::to_string(int(kLookDeadline)) + " s";
  if (inside.info) unplayable = whyTVsCannotPlay(*inside.info, extension, option.protocolInfo);
  // Another container goes as it is where the TV's sink list names it.
  bool playable = extension.find("mov") != std::string::npos || extension.find("mp4") != std::string::npos ||
                  extension.find("m4v") != std::string::npos ||
                  (inside.info && containerTheSinkNames(*inside.info, extension, option.protocolInfo));
  bool turned = option.imgOri != graphics::ImageOrientation::up;
  auto known = details();
  // A video with a side of 0 (size unknown) is not taken for a portrait one.
  bool portrait = known && known->pixelWidth > 0 && known->pixelHeight > 0 && known->pixelWidth < known->pixelHeight;
  bool needs = !playable || turned || (portrait && option.isProtraitTranscoding) || unplayable;
  if (unplayable) advancedLogger.info("{} is converted for the TV: {}", id(), *unplayable);
  if (!needs) option.transcoding = Transcoding::off;
  return needs;
}

void LocalPHAsset::prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) {
  if (isPhoto()) {
    if (completion) completion(true);
    return;
  }
  auto& state = session();
  state.cancel.setValue(false);
  const uint64_t request = ++state.request;
  // A preparation replaced while it waited for its conversion ends as a failure, never a success.
  if (auto replaced = std::exchange(state.converting, nullptr)) {
    dispatch::main().async([replaced = std::move(replaced)] { replaced(false); });
  }
  // The caller shares the option and reads the decision from it.
  auto shared = option ? option : std::make_shared<PreviewOption>();
  auto decide = [weak = weakSelf(), request, shared, progress = std::move(progress),
                 completion = std::move(completion)](const Held& inside) mutable {
    auto self = weak.lock();
    if (!self) return;
    // Cancelled or replaced while the file was read: the request ends here, as a failure.
    auto& state = self->session();
    if (state.cancel.value() || state.request != request) {
      if (completion) completion(false);
      return;
    }
    self->prepareDecided(request, shared, inside, std::move(progress), std::move(completion));
  };
  // What the file holds decides Auto and names the type of a file sent as it is; a file to be
  // converted anyway is read by the converter.
  if (shared->transcoding == Transcoding::on) {
    decide(Held{});
  } else {
    lookInside(std::move(decide));
  }
}

void LocalPHAsset::prepareDecided(uint64_t request, const PreviewOptionPtr& shared, const Held& inside,
                                  PrepareProgress progress, PrepareCompletion completion) {
  auto& state = session();
  // Decided by what the read found, even when the file has changed since (one being written).
  bool needs =
      shared->transcoding == Transcoding::auto_ ? autoNeedsTranscoding(*shared, inside) : needsTranscoding(*shared);
  shared->transcoding = needs ? Transcoding::on : Transcoding::off;
  // Held before the library is asked, so that a conversion under way stays for this preparation.
  auto& converted = ConvertedVideos::shared();
  auto ticket = needs ? converted.hold(conversionKey(*shared)) : nullptr;
  converted.letGo(std::exchange(state.ticket, ticket));

  shared_->library->requestVideo(asset(), [weak = weakSelf(), request, shared, needs, progress = std::move(progress),
                                           completion = std::move(completion)](std::optional<media::PhotoVideo> video) {
    auto self = weak.lock();
    if (!self) return;
    // Cancelled or replaced while the video was fetched: the request ends here, as a failure.
    auto& state = self->session();
    if (state.cancel.value() || state.request != request) {
      if (completion) completion(false);
      return;
    }
    if (!video) {
      advancedLogger.error("photo library: no video for {}", self->id());
      ConvertedVideos::shared().letGo(std::exchange(state.ticket, nullptr));
      if (completion) completion(false);
      return;
    }
    {
      std::lock_guard lock(state.mutex);
      state.videoUrl = video->url;
    }
    if (!needs) {
      if (completion) completion(true);
      return;
    }
    self->transcode(shared, video->file, progress, completion);
  });
}

void LocalPHAsset::transcode(const PreviewOptionPtr& option, const fs::path& source, PrepareProgress progress,
                             PrepareCompletion completion) {
  option->transcoding = Transcoding::on;
  auto& state = session();
  const auto ticket = state.ticket;
  auto ended = [weak = weakSelf(), ticket, completion](bool success) {
    dispatch::main().after(kFinishTranscodeDelaySeconds, [weak, ticket, completion, success] {
      auto self = weak.lock();
      if (!self) return;
      auto& state = self->session();
      if (state.cancel.value() || state.ticket != ticket) return;
      // Dropped before the report, which may start the next preparation.
      state.ticket.reset();
      state.converting = nullptr;
      if (completion) completion(success);
    });
  };
  const auto start = [this, &option, &source](const fs::path& output, std::function<void(bool)> done) {
    return startConversion(*option, source, output, std::move(done));
  };
  switch (ConvertedVideos::shared().obtain(ticket, start, std::move(ended))) {
    case ConvertedVideos::Use::reused:
      advancedLogger.info("the converted file of {} is used again", id());
      state.ticket.reset();
      if (completion) completion(true);
      return;
    case ConvertedVideos::Use::joined:
      advancedLogger.info("waiting for the conversion of {} under way", id());
      break;
    case ConvertedVideos::Use::started:
      advancedLogger.info("converting {}", id());
      break;
  }
  state.converting = completion;
  if (progress) progress(ProgressType::transcoding, 0.0);
  pollTranscodeProgress(progress, ticket);
}

ConvertedVideos::Conversion LocalPHAsset::startConversion(const PreviewOption& option, const fs::path& source,
                                                          const fs::path& output,
                                                          std::function<void(bool)> ended) const {
  auto chosen = transcodeProfile(option.quality);
  auto exporter = VideoExportSession::initWithAsset(source);
  exporter->outputFileType = kVideoExportFileTypeMPEG4;
  exporter->outputURL = output;
  exporter->isTimelapse = isTimelapse();
  exporter->shouldOptimizeForNetworkUse = true;
  exporter->orientation = static_cast<int>(option.imgOri);
  // The quality's size is a bound, never a goal: a TV scales a small picture up itself, and a file
  // made bigger only costs bits and conversion time.
  exporter->scalesUp = false;
  exporter->videoSettings.codec = "avc1";
  exporter->videoSettings.width = chosen.width;
  exporter->videoSettings.height = chosen.height;
  exporter->videoSettings.compressionProperties = {chosen.bitRate, chosen.profile, kTranscodeFrameRate};
  exporter->audioSettings = {"aac ", kTranscodeAudioChannels, kTranscodeAudioSampleRate, kTranscodeAudioBitRate};
  exporter->exportAsynchronouslyWithCompletionHandler(
      [session = std::weak_ptr<VideoExportSession>(exporter), name = id(), ended = std::move(ended)] {
        // Called on the export's thread.
        auto exported = session.lock();
        const bool success = exported && exported->status() == VideoExportSessionStatus::completed;
        if (!success) advancedLogger.error("conversion of {} did not complete", name);
        ended(success);
      });
  return {[exporter] { exporter->cancelExport(); }, [exporter] { return static_cast<double>(exporter->progress()); }};
}

void LocalPHAsset::pollTranscodeProgress(PrepareProgress progress, const ConvertedVideos::TicketPtr& ticket) {
  auto& state = session();
  if (state.cancel.value() || !progress || !ticket || state.ticket != ticket) return;
  dispatch::main().after(kTranscodeProgressInterval, [weak = weakSelf(), progress = std::move(progress), ticket] {
    auto self = weak.lock();
    if (!self || self->session().ticket != ticket) return;
    if (auto fraction = ConvertedVideos::shared().progress(ticket)) progress(ProgressType::transcoding, *fraction);
    self->pollTranscodeProgress(progress, ticket);
  });
}

void LocalPHAsset::cancelPreparation() {
  auto& state = session();
  state.cancel.setValue(true);
  ++state.request;
  ConvertedVideos::shared().letGo(std::exchange(state.ticket, nullptr));
  state.converting = nullptr;
}

// --- Serving ---

void LocalPHAsset::getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion completion) {
  if (isPhoto()) {
    if (completion) completion(std::nullopt, nullptr);
    return;
  }
  shared_->library->requestVideo(
      asset(), [weak = weakSelf(), completion = std::move(completion)](std::optional<media::PhotoVideo> video) {
        std::optional<foundation::Url> url;
        if (video) url = video->url;
        if (auto self = weak.lock()) {
          auto& state = self->session();
          std::lock_guard lock(state.mutex);
          if (url) state.videoUrl = url;
          url = state.videoUrl;
        }
        if (completion) completion(url, nullptr);
      });
}

void LocalPHAsset::getData(const PreviewOptionPtr& option, DataCompletion completion) {
  if (!completion) return;
  const PreviewOption settings = option ? *option : PreviewOption();
  if (isPhoto()) {
    loadImageData(settings, std::move(completion));
  } else {
    loadVideoData(settings, std::move(completion));
  }
}

bool LocalPHAsset::makesDataLater(const PreviewOption&) const {
  return isPhoto();
}

void LocalPHAsset::loadImageData(const PreviewOption& option, DataCompletion completion) {
  auto& pictures = ServedPictures::shared();
  pictures.queue()->async([self = self(), option, completion = std::move(completion)] {
    auto data = ServedPictures::shared().obtain(self->pictureKey(option), [&] { return self->makeJpeg(option); });
    dispatch::main().async([completion, data = std::move(data)] { completion(data); });
  });
}

foundation::ByteSourcePtr LocalPHAsset::makeJpeg(const PreviewOption& option) const {
  // Decoded no larger than what is sent needs (a JPEG by its decoder's own reduction): a
  // 50-megapixel photo sent at 1080p is read at a quarter of its pixels.
  const auto known = details();
  std::optional<graphics::Size> picture;
  if (known && known->pixelWidth > 0 && known->pixelHeight > 0) {
    picture = graphics::Size{double(known->pixelWidth), double(known->pixelHeight)};
  }
  const auto decodeSize = picture ? ImageUtil::decodeSize(*picture, option) : media::PhotoLibrary::kMaximumSize;
  // Decoded, not taken from the thumbnail cache: its pictures are themselves JPEGs.
  auto image = shared_->library->decodedImage(asset(), decodeSize);
  if (image && image->isNull()) image.reset();
  bool original = option.outResolution == TVResolution::original;
  if (image && (option.isTransformed() || !original || (picture && image->pixelSize() != *picture))) {
    image = ImageUtil::scaleAndRotateImage(*image, option, picture);
  }
  double quality = original ? kOriginalJpegQuality : ImageUtil::jpegQuality(option.quality);
  auto jpeg = image ? image->jpegData(quality) : std::nullopt;
  if (!jpeg) {
    advancedLogger.error("no picture to serve for {}", id());
    return nullptr;
  }
  return foundation::ByteSource::fromBytes(std::move(*jpeg));
}

std::string LocalPHAsset::pictureKey(const PreviewOption& option) const {
  const auto path = asset().path;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) file = {};
  return fmt::format("{}|{}:{}|{}|{}.{}|{}|{}|{}|{},{}-{},{}", path, file.st_dev, file.st_ino, file.st_size,
                     file.st_mtim.tv_sec, file.st_mtim.tv_nsec, static_cast<int>(option.outResolution),
                     static_cast<int>(option.quality), static_cast<int>(option.imgOri), option.startPoint.x,
                     option.startPoint.y, option.endPoint.x, option.endPoint.y);
}

void LocalPHAsset::loadVideoData(const PreviewOption& option, DataCompletion completion) {
  // Files are read by range as the server sends them, never whole into memory. Only a prepared
  // conversion is served here: nothing is converted on request.
  if (option.transcoding != Transcoding::off) {
    auto file = convertedFile(option);
    completion(file ? foundation::ByteSource::fromFile(*file) : nullptr);
    return;
  }
  auto file = videoFile();
  completion(file ? foundation::ByteSource::fromFile(*file) : nullptr);
}

std::optional<fs::path> LocalPHAsset::videoFile() {
  auto& state = session();
  {
    std::lock_guard lock(state.mutex);
    if (state.videoUrl) return state.videoUrl->filePath();
  }
  auto video = shared_->library->video(asset());
  if (!video) return std::nullopt;
  std::lock_guard lock(state.mutex);
  state.videoUrl = video->url;
  return video->file;
}

std::string LocalPHAsset::mimeType(const PreviewOption& option) const {
  if (isPhoto()) return "image/jpeg";
  if (option.transcoding == Transcoding::on) return "video/mp4";
  const auto extension = filePathExtension(title());
  std::optional<std::string> own;
  if (auto inside = held(); inside.info)
    own = media::FileTypes::containerMimeType(inside.info->container, extension, true);
  if (!own) own = media::FileTypes::preferredMimeType(extension);
  return own.value_or("video/mp4");
}

std::optional<BAMediaItem::ServedForm> LocalPHAsset::servedForm(const PreviewOption& option) const {
  if (isPhoto() || option.isAlbumArt) return std::nullopt;
  auto extension = option.transcoding == Transcoding::on ? std::string("mp4") : filePathExtension(title());
  return ServedForm{std::move(extension), mimeType(option)};
}

std::string LocalPHAsset::fileVersion() const {
  const auto path = asset().path;
  std::error_code sizeError;
  std::error_code timeError;
  const auto size = fs::file_size(path, sizeError);
  const auto changed = fs::last_write_time(path, timeError);
  return path + "|" + std::to_string(sizeError ? 0 : size) + "|" +
         std::to_string(timeError ? 0 : changed.time_since_epoch().count());
}

LocalPHAsset::Held LocalPHAsset::held() const {
  if (isPhoto()) return {};
  auto version = fileVersion();
  auto& state = session();
  {
    std::lock_guard lock(state.mutex);
    if (state.heldVersion == version) return state.heldFile;
  }
  // Read outside the lock: the server's queue may ask for the item's file meanwhile.
  Held read{media::probe(asset().path)};
  std::lock_guard lock(state.mutex);
  state.heldVersion = std::move(version);
  state.heldFile = read;
  return read;
}

struct LocalPHAsset::Look {
  std::string version;
  // Set at the deadline; FFmpeg, asked between its reads, then gives up.
  std::atomic<bool> abandoned{false};
  // Main queue only.
  bool ended = false;
  std::vector<std::function<void(const Held&)>> waiting;
  dispatch::WorkItemPtr deadline;
};

void LocalPHAsset::lookInside(std::function<void(const Held&)> then) {
  auto& state = session();
  auto version = fileVersion();
  std::optional<Held> known;
  {
    std::lock_guard lock(state.mutex);
    if (state.heldVersion == version) known = state.heldFile;
  }
  if (known) {
    then(*known);
    return;
  }
  if (state.look && state.look->version == version) {
    state.look->waiting.push_back(std::move(then));
    return;
  }
  auto look = std::make_shared<Look>();
  look->version = std::move(version);
  look->waiting.push_back(std::move(then));
  state.look = look;
  auto weak = weakSelf();
  // The timer holds the read weakly: the read holds the timer.
  look->deadline = dispatch::main().after(kLookDeadline, [weak, weakLook = std::weak_ptr<Look>(look)] {
    auto self = weak.lock();
    auto look = weakLook.lock();
    if (self && look) self->lookEnded(look, std::nullopt, false);
  });
  // The library's details (the size the decision reads) come from the file too.
  dispatch::global().async([weak, look, library = shared_->library, asset = asset()] {
    library->details(asset);
    auto info = media::probe(asset.path, [look] { return look->abandoned.load(); });
    dispatch::main().async([weak, look, info = std::move(info)]() mutable {
      if (auto self = weak.lock()) self->lookEnded(look, std::move(info), true);
    });
  });
}

void LocalPHAsset::lookEnded(const std::shared_ptr<Look>& look, std::optional<media::MediaInfo> info, bool answered) {
  // An answer after the deadline was given up on (FFmpeg was told to stop): the file stays taken as
  // one that gives no answer, for this version of it.
  if (look->ended) return;
  look->ended = true;
  look->deadline->cancel();
  look->deadline.reset();
  if (!answered) {
    look->abandoned = true;
    advancedLogger.error("{} gave no answer within {} s: taken as a video a TV cannot play as it is", id(),
                         kLookDeadline);
  }
  auto& state = session();
  const Held read{std::move(info), answered};
  {
    std::lock_guard lock(state.mutex);
    state.heldVersion = look->version;
    state.heldFile = read;
  }
  if (state.look == look) state.look.reset();
  for (auto& then : std::exchange(look->waiting, {})) then(read);
}

std::optional<uint64_t> LocalPHAsset::servedSize(const PreviewOption& option) const {
  if (isPhoto()) return std::nullopt;
  auto file = option.transcoding == Transcoding::off ? std::optional<fs::path>(asset().path) : convertedFile(option);
  if (!file) return std::nullopt;
  std::error_code error;
  const auto size = fs::file_size(*file, error);
  if (error) return std::nullopt;
  return size;
}

ConvertedVideos::Key LocalPHAsset::conversionKey(const PreviewOption& option) const {
  return {id(), fileVersion(), option.quality, static_cast<int>(option.imgOri), isTimelapse()};
}

std::optional<fs::path> LocalPHAsset::convertedFile(const PreviewOption& option) const {
  return ConvertedVideos::shared().finishedFile(conversionKey(option));
}

bool LocalPHAsset::isTimelapse() const {
  return URLHelper::isTimelapse(*this);
}

// --- Descriptions ---

UPnPMediaInfoPtr LocalPHAsset::makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) {
  const PreviewOption settings = option ? *option : PreviewOption();
  auto mime = mimeType(settings);
  auto url = URLHelper::servedUrl(self(), settings, localBaseUrl);
  if (!url) return nullptr;

  std::string upnpClass = "object.item.imageItem";
  std::string profile = "*";
  std::optional<std::string> durationText;
  if (!isPhoto()) {
    upnpClass = "object.item.videoItem";
    durationText = duration();
    if (durationText->size() <= kShortDurationLength) durationText = "0:" + *durationText;
    if (mime == "video/mp4") profile = dlnaProfileForMP4(settings.protocolInfo);
  }
  std::optional<std::string> date;
  if (auto known = details()) date = didlDate(known->creationDate);

  auto metadata = makeDIDLMetadata(id(), upnpClass, title(), mime, profile, *url, date, durationText, std::nullopt,
                                   std::nullopt, std::nullopt, servedSize(settings), std::nullopt);
  return std::make_shared<UPnPMediaInfo>(*url, metadata);
}

std::optional<cast::MediaInformation> LocalPHAsset::makeCastMediaInfo(const PreviewOptionPtr& option,
                                                                      const foundation::Url& localBaseUrl) {
  const PreviewOption settings = option ? *option : PreviewOption();
  auto url = URLHelper::servedUrl(self(), settings, localBaseUrl);
  if (!url) return std::nullopt;
  auto kind = isPhoto() ? cast::MetadataType::photo : cast::MetadataType::movie;
  return makeCastMediaInformation(*url, cast::StreamType::buffered, mimeType(settings), kind, title(),
                                  Util::parseDuration(duration()));
}
