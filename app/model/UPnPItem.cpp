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

#include <algorithm>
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

// The app's preview placeholder cut to the shape of `points` around its middle and drawn at the
// window's scale; a plain black picture when the resource is missing.
graphics::Image placeholderOfShape(graphics::Size points) {
  const graphics::Size pixels{points.width * kWindowScale, points.height * kWindowScale};
  auto picture = graphics::Image::named("Preview_Default");
  if (!picture || picture->pixelSize().width <= 0 || picture->pixelSize().height <= 0) {
    return graphics::Image::solid(points, graphics::Color{0, 0, 0, 1}, false, kWindowScale);
  }
  const auto source = picture->pixelSize();
  const double aspect = points.width / points.height;
  graphics::Size cut = source;
  if (source.width / source.height > aspect) {
    cut.width = std::max(1.0, std::round(source.height * aspect));
  } else {
    cut.height = std::max(1.0, std::round(source.width / aspect));
  }
  const graphics::Rect middle{
      {std::floor((source.width - cut.width) / 2), std::floor((source.height - cut.height) / 2)}, cut};
  return picture->cropped(middle).scaledTo(pixels).withScale(kWindowScale);
}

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

// The helpers below run for every entry of every browse page. A library call per character or per
// candidate (memchr behind find_first_of and find_first_not_of) costs more than the comparisons it
// makes, so short scans are plain loops; long ones (a protocolInfo is a hundred bytes) jump from
// one separator to the next with find.

bool startsAt(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (text[at + i] != word[i]) return false;
  }
  return true;
}

// What a res element's protocolInfo ("protocol:network:MIME type[;parameters]:DLNA fields") says,
// read in one pass: its parts between ":" with blank parts dropped and the others trimmed, as
// trimmedComponents gives them.
struct ProtocolInfo {
  size_t parts = 0;           // counted up to four: fewer than three make the res invisible
  std::string_view mimeType;  // the third part, without parameters after a ";"
  bool thumbnail = false;     // the fourth part holds "_TN" (a thumbnail profile)
  bool converted = false;     // the fourth part holds "DLNA.ORG_CI=1" (a copy the server converted)
};

// The first three parts are a few bytes each and are stepped through; the fourth, the DLNA field,
// is about a hundred and is looked through from one "_" to the next, as both marks begin at one
// and every DLNA parameter has one ("DLNA.ORG_OP=01").
ProtocolInfo readProtocolInfo(std::string_view text) {
  constexpr std::string_view kConverted = "DLNA.ORG_CI=1";
  constexpr size_t kConvertedUnderscore = 8;
  ProtocolInfo info;
  for (size_t start = 0; start <= text.size() && info.parts < 4;) {
    size_t end = start;
    if (info.parts < 3) {
      while (end < text.size() && text[end] != ':') ++end;
    } else {
      end = std::min(text.find(':', start), text.size());
    }
    const std::string_view part = foundation::trim(text.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    if (info.parts == 2) {
      size_t cut = 0;
      while (cut < part.size() && part[cut] != ';') ++cut;
      info.mimeType = part.substr(0, cut);
    } else if (info.parts == 3) {
      for (size_t at = part.find('_'); at != std::string_view::npos; at = part.find('_', at + 1)) {
        // The letter after the "_" rules most parameters out at once.
        const char next = at + 1 < part.size() ? part[at + 1] : '\0';
        if (next == 'T' && startsAt(part, at, "_TN")) info.thumbnail = true;
        if (next == 'C' && at >= kConvertedUnderscore && startsAt(part, at - kConvertedUnderscore, kConverted)) {
          info.converted = true;
        }
      }
    }
    ++info.parts;
  }
  return info;
}

// The parts of `text` between separators, blank parts dropped and the others trimmed, as
// trimmedComponents gives them, without allocating: the first N go into `parts`; returns how many
// there are in all.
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
  for (size_t end = text.size();;) {
    size_t start = end;
    while (start > 0 && text[start - 1] != separator) --start;
    if (auto part = foundation::trim(text.substr(start, end - start)); !part.empty()) return part;
    if (start == 0) return {};
    end = start - 1;
  }
}

// For the letter at each of a word's first three positions, the words of kClassWords that have
// that letter there (bit i: word i).
constexpr size_t kClassWordFilterLetters = 3;
constexpr std::array<std::array<uint8_t, 256>, kClassWordFilterLetters> kClassWordLetters = [] {
  static_assert(kClassWords.size() <= 8);
  std::array<std::array<uint8_t, 256>, kClassWordFilterLetters> tables{};
  for (size_t i = 0; i < kClassWords.size(); ++i) {
    for (size_t position = 0; position < kClassWordFilterLetters; ++position) {
      tables[position][static_cast<unsigned char>(kClassWords[i].first[position])] |= static_cast<uint8_t>(1u << i);
    }
  }
  return tables;
}();

// The word earliest in kClassWords that occurs anywhere in the class text decides. One pass notes,
// without a branch per letter, which words' first three letters occur somewhere; only those words
// are then searched for, in order: nearly always one or two.
BAItemType typeForClass(std::string_view classText) {
  unsigned candidates = 0;
  for (size_t at = 0; at + kClassWordFilterLetters <= classText.size(); ++at) {
    candidates |= kClassWordLetters[0][static_cast<unsigned char>(classText[at])] &
                  kClassWordLetters[1][static_cast<unsigned char>(classText[at + 1])] &
                  kClassWordLetters[2][static_cast<unsigned char>(classText[at + 2])];
  }
  for (size_t i = 0; candidates != 0; ++i, candidates >>= 1) {
    if ((candidates & 1u) && classText.find(kClassWords[i].first) != std::string_view::npos) {
      return kClassWords[i].second;
    }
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

// The reader's quick look at a res URL: http or https, a host, and nothing that cannot stand in a
// URL unescaped (white space, control or non-ASCII bytes). What it lets through is parsed strictly
// when the URL is first used; what it stops never becomes a resource.
bool looksLikeWebUrl(std::string_view text) {
  if (!foundation::isWebAddress(text)) return false;
  size_t schemeEnd = text.find(':');
  if (!startsAt(text, schemeEnd, "://")) return false;
  // Printable ASCII other than the space: '!' to '~'. Checked without an early exit, so that the
  // compiler can test many bytes at once: nearly every URL passes.
  bool unprintable = false;
  for (char c : text) unprintable |= static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x21u) > 0x7Eu - 0x21u;
  if (unprintable) return false;
  // The host: what follows "//" up to the path, query or fragment, without user and port.
  auto authority = text.substr(schemeEnd + 3);
  size_t end = 0;
  while (end < authority.size() && authority[end] != '/' && authority[end] != '?' && authority[end] != '#') ++end;
  authority = authority.substr(0, end);
  for (size_t at = authority.size(); at > 0; --at) {
    if (authority[at - 1] == '@') {
      authority.remove_prefix(at);
      break;
    }
  }
  if (!authority.empty() && authority.front() == '[') return authority.size() > 2;
  return !authority.empty() && authority.front() != ':';
}

// The position of each name in the table is its case in UPnPItem's reading loop.
enum ChildName { kRes, kTitle, kClass, kAlbumArt, kAlbum, kArtist, kGenre, kDate };
constexpr std::array<std::string_view, 8> kChildNameList{"res",   "title",  "class", "albumArtURI",
                                                         "album", "artist", "genre", "date"};
constexpr xml::Names kChildNames(kChildNameList);
constexpr std::array<std::string_view, 3> kResAttributeList{"protocolInfo", "duration", "resolution"};
constexpr xml::Names kResAttributes(kResAttributeList);

// A copy of `element` in a document of its own that declares the namespace prefixes it uses.
std::shared_ptr<const xml::Document> standaloneCopy(xml::Element element) {
  auto parsed = xml::Document::parse(ElementText::serialize(element, {}));
  // Only a null element serialises to nothing; it reads as an empty item.
  if (!parsed) parsed = xml::Document::parse(std::string_view("<item/>"));
  return std::make_shared<const xml::Document>(std::move(*parsed));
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
  auto album = static_cast<const UPnPItem&>(*this).album;
  return album ? std::optional<std::string>(*album) : std::nullopt;
}
std::optional<std::string> UPnPItemTags::artist() const {
  auto artist = static_cast<const UPnPItem&>(*this).artist;
  return artist ? std::optional<std::string>(*artist) : std::nullopt;
}
std::optional<std::string> UPnPItemTags::genre() const {
  auto genre = static_cast<const UPnPItem&>(*this).genre;
  return genre ? std::optional<std::string>(*genre) : std::nullopt;
}

UPnPItem::Source UPnPItem::sourceFor(xml::Element element, std::shared_ptr<const xml::Document> document) {
  if (document) return {element, std::move(document)};
  auto copy = standaloneCopy(element);
  return {copy->root(), copy};
}

UPnPItem::UPnPItem(xml::Element element) : UPnPItem(sourceFor(element, nullptr)) {}

UPnPItem::UPnPItem(xml::Element element, std::shared_ptr<const xml::Document> document)
    : UPnPItem(sourceFor(element, std::move(document))) {}

UPnPItem::UPnPItem(Source source) : document_(std::move(source.document)), didl_(source.element, {}) {
  const xml::Element element = source.element;
  if (auto id = element.attribute("id")) {
    id_ = *id;
  } else {
    id_ = keep(foundation::makeUuid());
  }

  bool hasTitle = false, hasClass = false;
  xml::Element albumArt;
  element.forEachChild(kChildNames, [&](xml::Element child, int index) {
    switch (index) {
      case kRes:
        readResource(child, element);
        break;
      case kTitle:
        if (!hasTitle) title_ = textOf(child);
        hasTitle = true;
        break;
      case kClass:
        if (!hasClass) {
          std::string_view classText = textOf(child);
          type_ = typeForClass(classText);
          if (auto word = lastTrimmedPart(classText, '.'); !word.empty()) itemClass_ = word;
        }
        hasClass = true;
        break;
      case kAlbumArt:
        if (!albumArt) albumArt = child;
        break;
      case kAlbum:
        if (!album) album = textOf(child);
        break;
      case kArtist:
        if (!artist) artist = textOf(child);
        break;
      case kGenre:
        if (!genre) genre = textOf(child);
        break;
      case kDate:
        if (!date) date = textOf(child);
        break;
      default:
        break;
    }
  });
  // A thumbnail res wins over the album art, wherever it stands.
  if (albumArt && !thumbnailUrl) {
    if (auto url = foundation::trim(textOf(albumArt)); !url.empty()) thumbnailUrl = url;
  }
}

std::string_view UPnPItem::keep(std::string text) {
  keptTexts_.push_front(std::move(text));
  return keptTexts_.front();
}

std::string_view UPnPItem::textOf(xml::Element element) {
  if (auto leaf = element.leafText()) return *leaf;
  return keep(element.text());
}

void UPnPItem::readResource(xml::Element res, xml::Element item) {
  std::array<std::optional<std::string_view>, kResAttributeList.size()> attributes;
  res.attributes(kResAttributes, attributes);
  const auto& [protocolInfo, durationText, resolutionText] = attributes;
  if (!protocolInfo) return;
  const ProtocolInfo info = readProtocolInfo(*protocolInfo);
  if (info.parts < 3) return;
  std::string_view text = foundation::trim(textOf(res));
  if (info.thumbnail && !thumbnailUrl) {
    if (!text.empty()) thumbnailUrl = text;
    return;
  }
  if (!looksLikeWebUrl(text)) return;
  std::optional<graphics::Size> resolution;
  if (resolutionText) resolution = parseResolution(*resolutionText);
  resources.emplace_back(std::string(info.mimeType), text, info.converted, resolution, durationText, res, item);
}

MediaResPtr UPnPItem::playableResource() const {
  if (resources.empty() || !resources.front()->mediaUrl.isValid()) return nullptr;
  return resources.front();
}

std::optional<std::string> UPnPItem::itemClass() const {
  return itemClass_ ? std::optional<std::string>(*itemClass_) : std::nullopt;
}

std::optional<std::string> UPnPItem::duration() const {
  if (resources.empty() || !resources.front()->duration) return std::nullopt;
  return std::string(*resources.front()->duration);
}

std::optional<graphics::Size> UPnPItem::resolution() const {
  return resources.empty() ? std::nullopt : resources.front()->resolution;
}

PictureRequest UPnPItem::loadThumbnail(graphics::Size, ImageCompletion completion) {
  if (!completion) return {};
  if (type_ == BAItemType::container) {
    completion(URLHelper::defaultFolderImage());
    return {};
  }
  std::optional<std::string> url;
  if (thumbnailUrl) {
    url = std::string(*thumbnailUrl);
  } else if (auto resource = playableResource(); resource && type_ == BAItemType::imageItem) {
    url = resource->mediaUrl.absoluteString();
  }
  // Without a picture to fetch, or when the fetch fails, the cell keeps its placeholder. Only web
  // addresses are fetched: a server's answer must not make us open local files or other schemes.
  if (!url || !foundation::webAddressWithHost(*url)) return {};
  return loadImage(
      url, {}, [completion = std::move(completion)](std::optional<graphics::Image> image, std::optional<std::string>) {
        if (image) completion(std::move(image));
      });
}

PictureRequest UPnPItem::loadPreviewImage(const PreviewOptionPtr&, ProgressHandler progress,
                                          ImageCompletion completion) {
  std::optional<std::string> url;
  if (type_ == BAItemType::imageItem) {
    if (auto resource = playableResource()) url = resource->mediaUrl.absoluteString();
  } else if (thumbnailUrl) {
    url = std::string(*thumbnailUrl);
  }
  if (url) {
    if (!foundation::webAddressWithHost(*url)) {
      if (completion) completion(std::nullopt);
      return {};
    }
    return loadImage(
        url,
        [progress = std::move(progress)](int64_t received, int64_t expected) {
          if (progress) progress(expected < 1 ? 0.0 : static_cast<double>(received) / static_cast<double>(expected));
        },
        [completion = std::move(completion)](std::optional<graphics::Image> image, std::optional<std::string> error) {
          if (completion) completion(error ? std::nullopt : std::move(image));
        });
  }

  // Nothing to download: the preview placeholder, in the media's shape, stands in for it.
  graphics::Size size = kPlaceholderSize;
  if (auto shape = resolution(); shape && shape->width > 0 && shape->height > 0 && shape->width < kMaxPlaceholderSide &&
                                 shape->height < kMaxPlaceholderSide) {
    size = *shape;
  }
  if (completion) completion(placeholderOfShape(size));
  return {};
}

void UPnPItem::prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion completion) {
  if (completion) completion(true);
}

void UPnPItem::getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion completion) {
  if (!completion) return;
  if (auto resource = playableResource()) {
    completion(resource->mediaUrl.get(), nullptr);
  } else {
    completion(std::nullopt, nullptr);
  }
}

void UPnPItem::getData(const PreviewOptionPtr& option, DataCompletion completion) {
  if (!completion) return;
  auto resource = playableResource();
  if (type_ != BAItemType::imageItem || !resource) {
    completion(nullptr);
    return;
  }
  PreviewOption options = option ? *option : PreviewOption();
  auto cached = ImageCacheLookup::cachedImage(resource->mediaUrl.absoluteString());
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
  auto chosen = playableResource();
  if (!chosen) return nullptr;
  if (needsLocalServing(option ? *option : PreviewOption())) {
    auto url = registerAndResolve(option, localBaseUrl);
    auto metadata =
        makeDIDLMetadata(id(), "object.item.imageItem", title(), "image/jpeg", "*", url, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return std::make_shared<UPnPMediaInfo>(url, std::move(metadata));
  }
  // The album art is for the renderer to fetch: a web URL or none.
  auto albumArt = thumbnailUrl && foundation::webAddressWithHost(*thumbnailUrl) ? thumbnailUrl : std::nullopt;
  auto metadata =
      makeDIDLMetadataWithRes(id_, upnpClassFor(type_), title_, chosen->xml(), date, album, artist, genre, albumArt);
  return std::make_shared<UPnPMediaInfo>(chosen->mediaUrl.absoluteString(), std::move(metadata));
}

std::optional<cast::MediaInformation> UPnPItem::makeCastMediaInfo(const PreviewOptionPtr& option,
                                                                  const foundation::Url& localBaseUrl) {
  auto chosen = playableResource();
  if (!chosen) return std::nullopt;
  if (needsLocalServing(option ? *option : PreviewOption())) {
    auto url = registerAndResolve(option, localBaseUrl);
    return makeCastMediaInformation(url, cast::StreamType::buffered, "image/jpeg", cast::MetadataType::photo, title(),
                                    0);
  }
  double seconds = Util::parseDuration(chosen->duration);
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;  // a server's garbage is no duration
  return makeCastMediaInformation(chosen->mediaUrl.absoluteString(), cast::StreamType::buffered, chosen->mimeType,
                                  castKindFor(type_), title(), seconds);
}
