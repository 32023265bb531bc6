/*
 * Describes one local file to renderers and supplies the bytes they then ask for.
 * makeUPnPMediaInfo and makeCastMediaInfo announce a served URL with type and duration; getData
 * later answers for it with the cover, a re-encoded photo or the file itself. Container and
 * duration come from a single probe behind held(), which every reader of them must go through.
 * Photos need no probe, since they are announced as JPEG and have no duration.
 */
#include "app/model/LocalFileItem.h"

#include "app/model/CastMediaInformation.h"
#include "app/model/DIDLWriter.h"
#include "app/model/DemoThumbFactory.h"
#include "app/model/ImageUtil.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Uuid.h"
#include "platform/media/FileTypes.h"
#include "platform/media/MediaProbe.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace {

// What renderers assume for a local video; the file is not measured.
constexpr graphics::Size kVideoResolution{1280, 720};

// Renderers read "h:mm:ss" in DIDL durations; "mm:ss" gets an hour field in front.
constexpr size_t kShortDurationLength = 6;

// An unknown extension gives the plain item type, which the default branches below treat much like
// audio: the file is served whole.
BAItemType typeOfExtension(const std::string& extension) {
  switch (media::FileTypes::kind(extension)) {
    case media::FileTypes::Kind::image:
      return BAItemType::imageItem;
    case media::FileTypes::Kind::video:
      return BAItemType::videoItem;
    case media::FileTypes::Kind::audio:
      return BAItemType::audioItem;
    case media::FileTypes::Kind::other:
      break;
  }
  return BAItemType::item;
}

// The HTTP server reads it by range: a file is never held in memory whole.
foundation::ByteSourcePtr openFile(const std::filesystem::path& path) {
  return foundation::ByteSource::fromFile(path);
}

}  // namespace

// Members are initialised in the order the class declares them, so type_ must stay declared before
// url_: it reads the extension from the argument that url_ then moves from.
LocalFileItem::LocalFileItem(foundation::Url url)
    : id_(foundation::makeUuid()), type_(typeOfExtension(url.pathExtension())), url_(std::move(url)) {}

std::string LocalFileItem::title() const {
  return url_.lastPathComponent();
}

// The first caller probes the file while others wait in call_once. Afterwards duration_ and held_
// do not change, so they can be read without a lock.
const LocalFileItem::Held& LocalFileItem::held() const {
  std::call_once(durationOnce_, [this] {
    auto info = url_.isFileUrl() ? media::probe(url_.filePath()) : std::nullopt;
    // A file that cannot be probed, or a URL that is no file, is formatted from NaN, the mark for
    // an unknown duration.
    duration_ = formatPlaybackTime(info ? info->duration : std::numeric_limits<double>::quiet_NaN());
    if (info) held_ = {info->container, info->videoCodec.has_value()};
    // Set last, because loadDuration reads this flag outside call_once: once it is true,
    // duration() returns without probing.
    durationKnown_ = true;
  });
  return held_;
}

std::optional<std::string> LocalFileItem::duration() const {
  if (type_ == BAItemType::imageItem) return std::nullopt;
  // Called for its side effect of filling duration_.
  held();
  return duration_;
}

void LocalFileItem::loadDuration(std::function<void(std::optional<std::string>)> completion) {
  if (!completion) return;
  auto self = weak_from_this().lock();
  // Answered on the spot when no probe is needed. The same happens when no shared_ptr owns the
  // item, since nothing could then keep it alive on the background queue; in that case the probe
  // blocks the caller.
  if (type_ == BAItemType::imageItem || durationKnown_ || !self) {
    completion(duration());
    return;
  }
  // The item lives until the probe is done: it is immutable but for the duration it fills once.
  dispatch::global().async([self = std::move(self), completion = std::move(completion)] {
    auto text = self->duration();
    dispatch::main().async([completion, text] { completion(text); });
  });
}

std::optional<graphics::Size> LocalFileItem::resolution() const {
  if (type_ == BAItemType::videoItem) return kVideoResolution;
  return std::nullopt;
}

// Gives a stock picture at once, whatever size is asked for, without reading the file.
PictureRequest LocalFileItem::loadThumbnail(graphics::Size, ImageCompletion completion) {
  if (completion) {
    completion(type_ == BAItemType::audioItem ? URLHelper::defaultMusicImage() : URLHelper::defaultAlbumImage());
  }
  return {};
}

// Goes through the virtual thumbnailImage, so LocalDemoItem's pictures are used here as well. The
// work is done when this returns, hence the empty request.
PictureRequest LocalFileItem::loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion completion) {
  thumbnailImage(std::move(completion));
  return {};
}

// The file is served from where it lies, or encoded on request, so there is nothing to do
// beforehand.
void LocalFileItem::prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion completion) {
  if (completion) completion(true);
}

void LocalFileItem::getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion completion) {
  if (completion) completion(url_, nullptr);
}

void LocalFileItem::thumbnailImage(ImageCompletion completion) {
  if (!completion) return;
  switch (type_) {
    case BAItemType::imageItem:
      completion(url_.isFileUrl() ? graphics::Image::load(url_.filePath()) : std::nullopt);
      return;
    case BAItemType::videoItem:
      completion(DemoThumbFactory::videoFirstFrame(url_));
      return;
    default:
      completion(DemoThumbFactory::audioArtwork(url_));
      return;
  }
}

void LocalFileItem::getData(const PreviewOptionPtr& option, DataCompletion completion) {
  if (!completion) return;
  // Tested before the type, because the cover belongs to an item that the switch below would
  // answer with its media file. A null source means there is nothing to serve.
  if (option && option->isAlbumArt) {
    completion(albumArt_ ? openFile(*albumArt_) : nullptr);
    return;
  }
  switch (type_) {
    case BAItemType::videoItem:
      fileData(option, std::move(completion));
      return;
    case BAItemType::imageItem:
      imageData(option, std::move(completion));
      return;
    default:
      completion(url_.isFileUrl() ? openFile(url_.filePath()) : nullptr);
      return;
  }
}

void LocalFileItem::fileData(const PreviewOptionPtr&, DataCompletion completion) {
  if (completion) completion(url_.isFileUrl() ? openFile(url_.filePath()) : nullptr);
}

// An unreadable file, an empty frame and a failed encoding all end in a null source. Without an
// option the default PreviewOption decides turn, frame and quality.
void LocalFileItem::imageData(const PreviewOptionPtr& option, DataCompletion completion) {
  if (!completion) return;
  auto image = url_.isFileUrl() ? graphics::Image::load(url_.filePath()) : std::nullopt;
  if (!image) {
    completion(nullptr);
    return;
  }
  const PreviewOption settings = option ? *option : PreviewOption();
  auto fitted = ImageUtil::scaleAndRotateImage(*image, settings);
  auto jpeg = fitted ? fitted->jpegData(ImageUtil::jpegQuality(settings.quality)) : std::nullopt;
  completion(jpeg ? foundation::ByteSource::fromBytes(std::move(*jpeg)) : nullptr);
}

// Asks the probed container first, then the extension alone, then falls back on a fixed type. The
// first call for a song or video may therefore block while the file is probed.
std::string LocalFileItem::mimeType() const {
  if (type_ == BAItemType::imageItem) return "image/jpeg";
  const auto extension = url_.pathExtension();
  if (type_ == BAItemType::videoItem || type_ == BAItemType::audioItem) {
    const auto& inside = held();
    if (auto own = media::FileTypes::containerMimeType(inside.container, extension, inside.hasVideo)) return *own;
  }
  auto preferred = media::FileTypes::preferredMimeType(extension);
  if (preferred) return *preferred;
  return type_ == BAItemType::videoItem ? "video/mp4" : "audio/mpeg";
}

std::optional<BAMediaItem::ServedForm> LocalFileItem::servedForm(const PreviewOption& option) const {
  // Photos are left out because they are sent re-encoded, so the file's own extension would not
  // describe the bytes.
  if (option.isAlbumArt || (type_ != BAItemType::videoItem && type_ != BAItemType::audioItem)) return std::nullopt;
  return ServedForm{url_.pathExtension(), mimeType()};
}

UPnPMediaInfoPtr LocalFileItem::makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) {
  const PreviewOption settings = option ? *option : PreviewOption();
  auto durationText = duration();
  // "03:25" has five characters and becomes "0:03:25"; "1:02:03" has seven and stays as it is.
  if (durationText && durationText->size() < kShortDurationLength) durationText = "0:" + *durationText;

  // shared_from_this throws when no shared_ptr owns the item, so a description can only be made
  // for an item created as the class comment asks.
  auto url = URLHelper::servedUrl(shared_from_this(), settings, localBaseUrl);
  if (!url) return nullptr;
  std::optional<std::string> albumArtUrl;
  if (albumArt_) {
    // The copy is marked as album art, which is what leads getData to the cover. If the cover
    // cannot be given a URL, the whole description is given up.
    albumArtUrl = URLHelper::servedUrl(shared_from_this(), *settings.copy(true), localBaseUrl);
    if (!albumArtUrl) return nullptr;
  }

  auto mime = mimeType();
  std::string upnpClass = "object.item.imageItem";
  std::string profile = "*";
  if (type_ == BAItemType::audioItem) {
    upnpClass = "object.item.audioItem";
  } else if (type_ == BAItemType::videoItem) {
    upnpClass = "object.item.videoItem";
    // Just MP4 videos get a specific profile, chosen from what the target says it accepts; the
    // rest keep the wildcard.
    if (mime == "video/mp4") profile = dlnaProfileForMP4(settings.protocolInfo);
  }
  // Everything but a photo is served whole, as the file is.
  std::optional<uint64_t> size;
  // A photo's size is unknown until it has been encoded, so it is left out. The error_code
  // overload keeps a vanished file from throwing; the size is then omitted.
  if (type_ != BAItemType::imageItem && url_.isFileUrl()) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(url_.filePath(), error);
    if (!error) size = bytes;
  }
  auto metadata = makeDIDLMetadata(id_, upnpClass, title(), mime, profile, *url, std::nullopt, durationText,
                                   std::nullopt, std::nullopt, std::nullopt, size, albumArtUrl);
  return std::make_shared<UPnPMediaInfo>(*url, metadata);
}

std::optional<cast::MediaInformation> LocalFileItem::makeCastMediaInfo(const PreviewOptionPtr& option,
                                                                       const foundation::Url& localBaseUrl) {
  // Movie stays the kind for videos and for files of unknown type.
  auto kind = cast::MetadataType::movie;
  if (type_ == BAItemType::imageItem) kind = cast::MetadataType::photo;
  if (type_ == BAItemType::audioItem) kind = cast::MetadataType::musicTrack;
  auto url = URLHelper::servedUrl(shared_from_this(), option ? *option : PreviewOption(), localBaseUrl);
  if (!url) return std::nullopt;
  return makeCastMediaInformation(*url, cast::StreamType::buffered, mimeType(), kind, title(),
                                  Util::parseDuration(duration()));
}
