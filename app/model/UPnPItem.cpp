#include "app/model/UPnPItem.h"

#include "app/model/CastMediaInformation.h"
#include "app/model/DIDLWriter.h"
#include "app/model/ImageCacheLookup.h"
#include "app/model/ImageLoading.h"
#include "app/model/ImageUtil.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace {

// There is no screen object yet: placeholders are made for the window's scale.
constexpr double kWindowScale = 2.0;
constexpr graphics::Size kPlaceholderSize{16, 9};
constexpr double kMaxPlaceholderSide = 10000;

// The first word found anywhere in the class text decides (case-sensitive): "object.container.
// album.musicAlbum" is a container, not music.
constexpr std::array<std::pair<std::string_view, BAItemType>, 7> kClassWords{{
    {"container", BAItemType::container},
    {"video", BAItemType::videoItem},
    {"movie", BAItemType::videoItem},
    {"audio", BAItemType::audioItem},
    {"music", BAItemType::audioItem},
    {"image", BAItemType::imageItem},
    {"photo", BAItemType::imageItem},
}};

// string_view::find compares with memcmp at every place where the first letter matches; on texts of
// a few dozen bytes those calls cost far more than the search, and in profiles of large pages they
// took up to a third of item reading. Jumping between first letters and comparing in place is cheap.
bool contains(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  for (size_t at = text.find(word.front()); at != std::string_view::npos && at + word.size() <= text.size();
       at = text.find(word.front(), at + 1)) {
    size_t matched = 1;
    while (matched < word.size() && text[at + matched] == word[matched]) ++matched;
    if (matched == word.size()) return true;
  }
  return false;
}

// The parts of `text` between separators, blank parts dropped and the others trimmed, as
// trimmedComponents gives them, without allocating: the first N go into `parts`; returns how many
// there are in all. Item reading runs for every entry of every browse page.
template <size_t N>
size_t splitTrimmed(std::string_view text, char separator, std::array<std::string_view, N>& parts) {
  size_t count = 0;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    auto part =
        foundation::trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!part.empty()) {
      if (count < N) parts[count] = part;
      ++count;
    }
    if (end == std::string_view::npos) return count;
    start = end + 1;
  }
}

// The last part of `text` between separators that is not blank, trimmed; empty when there is none.
std::string_view lastTrimmedPart(std::string_view text, char separator) {
  std::string_view last;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    auto part =
        foundation::trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!part.empty()) last = part;
    if (end == std::string_view::npos) return last;
    start = end + 1;
  }
}

BAItemType typeForClass(std::string_view classText) {
  for (const auto& [word, type] : kClassWords) {
    if (contains(classText, word)) return type;
  }
  return BAItemType::item;
}

// A decimal integer with an optional sign and nothing else; absent on overflow.
std::optional<int64_t> decimalInteger(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// "1920x1080"; anything else (a capital X, a third part, a side that is not a whole number) is no
// resolution.
std::optional<graphics::Size> parseResolution(std::string_view text) {
  std::array<std::string_view, 2> sides;
  if (splitTrimmed(text, 'x', sides) != 2) return std::nullopt;
  auto width = decimalInteger(sides[0]);
  auto height = decimalInteger(sides[1]);
  if (!width || !height) return std::nullopt;
  return graphics::Size{static_cast<double>(*width), static_cast<double>(*height)};
}

// Only web URLs are followed: a server's answer must not make us (or a renderer we instruct) open
// local files or other schemes.
std::optional<foundation::Url> webUrl(std::string_view text) {
  auto url = foundation::Url::parse(text);
  if (!url || url->host().empty()) return std::nullopt;
  if (!foundation::equalsIgnoringCase(url->scheme(), "http") &&
      !foundation::equalsIgnoringCase(url->scheme(), "https")) {
    return std::nullopt;
  }
  return url;
}

// An element's text: a view into the document for the common leaf, else concatenated into
// `storage`. Listings are read entry by entry, so copies are made only for what an item keeps.
std::string_view textOf(xml::Element element, std::string& storage) {
  if (auto leaf = element.leafText()) return *leaf;
  storage = element.text();
  return storage;
}

std::string copyText(xml::Element element) {
  if (auto leaf = element.leafText()) return std::string(*leaf);
  return element.text();
}

// An element's text with the white space of pretty-printed answers taken off; absent when empty.
std::optional<std::string> nonEmptyText(xml::Element element) {
  std::string storage;
  auto kept = foundation::trim(textOf(element, storage));
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}


const char* upnpClassFor(BAItemType type) {
  switch (type) {
    case BAItemType::audioItem:
      return "object.item.audioItem";
    case BAItemType::videoItem:
      return "object.item.videoItem";
    default:
      return "object.item.imageItem";
  }
}

cast::MetadataType castKindFor(BAItemType type) {
  switch (type) {
    case BAItemType::audioItem:
      return cast::MetadataType::musicTrack;
    case BAItemType::imageItem:
      return cast::MetadataType::photo;
    default:
      return cast::MetadataType::movie;
  }
}

}  // namespace

std::optional<std::string> UPnPItemTags::album() const {
  return static_cast<const UPnPItem&>(*this).album;
}
std::optional<std::string> UPnPItemTags::artist() const {
  return static_cast<const UPnPItem&>(*this).artist;
}
std::optional<std::string> UPnPItemTags::genre() const {
  return static_cast<const UPnPItem&>(*this).genre;
}

UPnPItem::UPnPItem(xml::Element element) : UPnPItem(element, nullptr) {}

UPnPItem::UPnPItem(xml::Element element, std::shared_ptr<const xml::Document> document) : didl_(document, element, {}) {
  auto id = element.attribute("id");
  id_ = id ? std::string(*id) : foundation::makeUuid();

  bool hasTitle = false, hasClass = false;
  xml::Element albumArt;
  for (xml::Element child : element.children()) {
    auto name = child.localName();
    if (name == "res") {
      readResource(child, element, document);
    } else if (name == "title") {
      if (!hasTitle) title_ = copyText(child);
      hasTitle = true;
    } else if (name == "class") {
      if (hasClass) continue;
      hasClass = true;
      std::string storage;
      std::string_view classText = textOf(child, storage);
      type_ = typeForClass(classText);
      if (auto word = lastTrimmedPart(classText, '.'); !word.empty()) itemClass_ = std::string(word);
    } else if (name == "albumArtURI") {
      if (!albumArt) albumArt = child;
    } else if (name == "album") {
      if (!album) album = copyText(child);
    } else if (name == "artist") {
      if (!artist) artist = copyText(child);
    } else if (name == "genre") {
      if (!genre) genre = copyText(child);
    } else if (name == "date") {
      if (!date) date = copyText(child);
    }
  }
  // A thumbnail res wins over the album art, wherever it stands.
  if (albumArt && !thumbnailUrl) thumbnailUrl = nonEmptyText(albumArt);
}

void UPnPItem::readResource(xml::Element res, xml::Element item, const std::shared_ptr<const xml::Document>& document) {
  std::optional<std::string_view> protocolInfo, durationText, resolutionText;
  for (auto attribute : res.attributes()) {
    if (attribute.name == "protocolInfo") {
      if (!protocolInfo) protocolInfo = attribute.value;
    } else if (attribute.name == "duration") {
      if (!durationText) durationText = attribute.value;
    } else if (attribute.name == "resolution") {
      if (!resolutionText) resolutionText = attribute.value;
    }
  }
  if (!protocolInfo) return;
  // protocol:network:MIME type[;parameters]:DLNA fields
  std::array<std::string_view, 4> fields;
  size_t fieldCount = splitTrimmed(*protocolInfo, ':', fields);
  if (fieldCount < 3) return;
  std::string storage;
  std::string_view text = foundation::trim(textOf(res, storage));
  bool isConverted = false;
  if (fieldCount >= 4) {
    if (contains(fields[3], "_TN") && !thumbnailUrl) {
      if (!text.empty()) thumbnailUrl = std::string(text);
      return;
    }
    isConverted = contains(fields[3], "DLNA.ORG_CI=1");
  }
  if (text.empty()) return;
  auto url = webUrl(text);
  if (!url) return;
  std::optional<std::string> duration;
  if (durationText) duration = std::string(*durationText);
  std::optional<graphics::Size> resolution;
  if (resolutionText) resolution = parseResolution(*resolutionText);
  resources.push_back(std::make_shared<const MediaRes>(std::string(fields[2].substr(0, fields[2].find(';'))),
                                                       std::move(*url), isConverted, resolution, std::move(duration),
                                                       document, res, item));
}

std::optional<std::string> UPnPItem::duration() const {
  return resources.empty() ? std::nullopt : resources.front()->duration;
}

std::optional<graphics::Size> UPnPItem::resolution() const {
  return resources.empty() ? std::nullopt : resources.front()->resolution;
}

void UPnPItem::loadThumbnail(const ui::ImageViewPtr& imageView, graphics::Size) {
  if (!imageView) return;
  if (type_ == BAItemType::container) {
    imageView->setImage(URLHelper::defaultFolderImage());
    return;
  }
  std::optional<std::string> url = thumbnailUrl;
  if (!url && type_ == BAItemType::imageItem && !resources.empty()) {
    url = resources.front()->mediaUrl.absoluteString();
  }
  if (!url || !webUrl(*url)) return;
  loadImage(
      imageView, url, imageView->image(), [](int64_t, int64_t) {},
      [](std::optional<graphics::Image>, std::optional<std::string>) {});
}

void UPnPItem::loadPreviewImage(const ui::ImageViewPtr& imageView, const PreviewOptionPtr&, ProgressHandler progress,
                                ImageCompletion completion) {
  std::optional<std::string> url;
  if (type_ == BAItemType::imageItem) {
    if (!resources.empty()) url = resources.front()->mediaUrl.absoluteString();
  } else {
    url = thumbnailUrl;
  }
  if (url) {
    if (!webUrl(*url)) {
      if (completion) completion(std::nullopt);
      return;
    }
    loadImage(
        imageView, url, std::nullopt,
        [progress = std::move(progress)](int64_t received, int64_t expected) {
          if (progress) progress(expected < 1 ? 0.0 : static_cast<double>(received) / static_cast<double>(expected));
        },
        [completion = std::move(completion)](std::optional<graphics::Image> image, std::optional<std::string> error) {
          if (completion) completion(error ? std::nullopt : std::move(image));
        });
    return;
  }

  // Nothing to download: a black picture of the media's shape stands in for it.
  graphics::Size size = kPlaceholderSize;
  if (auto shape = resolution(); shape && shape->width > 0 && shape->height > 0 && shape->width < kMaxPlaceholderSide &&
                                 shape->height < kMaxPlaceholderSide) {
    size = *shape;
  }
  auto placeholder = graphics::Image::solid(size, graphics::Color{0, 0, 0, 1}, false, kWindowScale);
  if (imageView) imageView->setImage(placeholder);
  if (completion) completion(imageView ? imageView->image() : std::optional<graphics::Image>(placeholder));
}

void UPnPItem::prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion completion) {
  if (completion) completion(true);
}

void UPnPItem::getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion completion) {
  if (!completion) return;
  if (resources.empty()) {
    completion(std::nullopt, nullptr);
  } else {
    completion(resources.front()->mediaUrl, nullptr);
  }
}

void UPnPItem::getData(const PreviewOptionPtr& option, DataCompletion completion) {
  if (!completion) return;
  if (type_ != BAItemType::imageItem || resources.empty()) {
    completion(nullptr);
    return;
  }
  PreviewOption options = option ? *option : PreviewOption();
  auto cached = ImageCacheLookup::cachedImage(resources.front()->mediaUrl.absoluteString());
  if (!cached || cached->isNull()) {
    completion(nullptr);
    return;
  }
  auto fitted = ImageUtil::scaleAndRotateImage(*cached, options);
  auto jpeg = fitted ? fitted->jpegData(ImageUtil::jpegQuality(options.quality)) : std::nullopt;
  completion(jpeg ? foundation::ByteSource::fromBytes(std::move(*jpeg)) : nullptr);
}

bool UPnPItem::needsLocalServing(const PreviewOption& option) const {
  if (type_ != BAItemType::imageItem) return false;
  if (option.isTransformed()) return true;
  if (option.outResolution == TVResolution::original) return false;
  if (resources.empty()) return false;
  return option.exceedsOutResolution(resources.front()->resolution);
}

std::string UPnPItem::registerAndResolve(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) {
  auto path = URLHelper::registerServedItem(shared_from_this(), option ? *option : PreviewOption());
  // A registered path is "/<UUID>.<ext>": always a valid reference.
  auto url = localBaseUrl.resolve(path);
  return url ? url->absoluteString() : localBaseUrl.absoluteString() + path.substr(1);
}

UPnPMediaInfoPtr UPnPItem::makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) {
  // Without a resource there is nothing to serve re-encoded either: the server would answer 404.
  if (resources.empty()) return nullptr;
  if (needsLocalServing(option ? *option : PreviewOption())) {
    auto url = registerAndResolve(option, localBaseUrl);
    auto metadata =
        makeDIDLMetadata(id_, "object.item.imageItem", title_, "image/jpeg", "*", url, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return std::make_shared<UPnPMediaInfo>(url, std::move(metadata));
  }
  const auto& chosen = resources.front();
  // The album art is for the renderer to fetch: a web URL or none.
  auto albumArt = thumbnailUrl && webUrl(*thumbnailUrl) ? thumbnailUrl : std::nullopt;
  auto metadata =
      makeDIDLMetadataWithRes(id_, upnpClassFor(type_), title_, chosen->xml(), date, album, artist, genre, albumArt);
  return std::make_shared<UPnPMediaInfo>(chosen->mediaUrl.absoluteString(), std::move(metadata));
}

std::optional<cast::MediaInformation> UPnPItem::makeCastMediaInfo(const PreviewOptionPtr& option,
                                                                  const foundation::Url& localBaseUrl) {
  if (resources.empty()) return std::nullopt;
  if (needsLocalServing(option ? *option : PreviewOption())) {
    auto url = registerAndResolve(option, localBaseUrl);
    return makeCastMediaInformation(url, cast::StreamType::buffered, "image/jpeg", cast::MetadataType::photo, title_,
                                    0);
  }
  const auto& chosen = resources.front();
  double seconds = Util::parseDuration(chosen->duration);
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;  // a server's garbage is no duration
  return makeCastMediaInformation(chosen->mediaUrl.absoluteString(), cast::StreamType::buffered, chosen->mimeType,
                                  castKindFor(type_), title_, seconds);
}
