/*
 * Describes one resolved video to two kinds of player. For a UPnP renderer the asset registers
 * itself as a served item of the local server and puts the resulting URL into DIDL metadata; when
 * that item is requested, relayedResponse casts it back to an asset and opens a YouTubeResponse on
 * it. A cast receiver gets the stream's own URL and nothing is registered. The first constructor
 * call installs relayedResponse, so the hook is in place before any asset can be registered.
 */
#include "app/youtube/YouTubeAsset.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "app/localmedia/AssetsRequestHandler.h"
#include "app/model/CastMediaInformation.h"
#include "app/model/DIDLWriter.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/youtube/YouTubeResponse.h"

namespace {

// The DIDL-Lite duration: "213" reads as 03:33; anything that is not a number as "00:00".
std::string didlDuration(const std::optional<std::string>& duration) {
  if (!duration || duration->empty()) return "00:00";
  double seconds = 0;
  const char* begin = duration->data();
  const char* end = begin + duration->size();
  // from_chars stops at the first character it cannot use, so the whole text counts only if it
  // reached end: "213s" gives "00:00", while "213" gives 213 seconds, which is 3 * 60 + 33.
  auto [at, error] = std::from_chars(begin, end, seconds);
  if (error != std::errc() || at != end) return "00:00";
  return formatPlaybackTime(seconds);
}

// The local server's answer for a served item of the site: the relay of its stream.
std::shared_ptr<HTTPResponse> relayedResponse(const std::shared_ptr<BAMediaItem>& item,
                                              const AssetsRequestContext& context,
                                              const std::optional<std::string>& uri) {
  // An item of another class fails the cast and gets a null answer.
  auto video = std::dynamic_pointer_cast<YouTubeAsset>(item);
  if (!video) return nullptr;
  return YouTubeResponse::make(*video, {context.connection, context.range, uri});
}

}  // namespace

YouTubeAsset::YouTubeAsset(std::string id, foundation::Url streamingUrl, uint64_t contentLength)
    : id_(std::move(id)), streamingUrl_(std::move(streamingUrl)), contentLength_(contentLength) {
  // The server learns how to answer for the site's items with the first one, before any can be
  // served.
  static const bool relayed = (setRelayResponder(&relayedResponse), true);
  (void)relayed;
}

YouTubeAsset::~YouTubeAsset() = default;

std::optional<graphics::Size> YouTubeAsset::resolution() const {
  if (!width || !height) return std::nullopt;
  return graphics::Size{static_cast<double>(*width), static_cast<double>(*height)};
}

// Returns a copy made under the lock, so the caller keeps a consistent set even if setCookie
// replaces it meanwhile.
std::optional<YouTubeAsset::Cookies> YouTubeAsset::cookie() const {
  std::lock_guard lock(cookieMutex_);
  return cookie_;
}

void YouTubeAsset::setCookie(std::optional<Cookies> cookie) {
  std::lock_guard lock(cookieMutex_);
  cookie_ = std::move(cookie);
}

std::string YouTubeAsset::describe() const {
  return fmt::format("<YouTubeAsset: {}>", fmt::ptr(this));
}

UPnPMediaInfoPtr YouTubeAsset::makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) {
  // The table takes a shared_ptr to this asset, so one must already own it. A null option is
  // registered as a default PreviewOption.
  auto path = URLHelper::registerServedItem(shared_from_this(), option ? *option : PreviewOption());
  // A registered path is "/<UUID>.mp4", a valid reference against any base.
  auto resolved = localBaseUrl.resolve(path);
  // The fallback joins plain text: substr(1) drops the path's leading slash, which suits a base
  // that ends in one.
  auto url = resolved ? resolved->absoluteString() : localBaseUrl.absoluteString() + path.substr(1);
  auto metadata = makeDIDLMetadata(id_, "object.item.videoItem", title_, "video/mp4", "*", url, std::nullopt,
                                   didlDuration(duration_), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt);
  advancedLogger.info("{} upnp media info: {}, video id:{}, url: {}", describe(), metadata, id_, url);
  return std::make_shared<UPnPMediaInfo>(url, metadata);
}

std::optional<cast::MediaInformation> YouTubeAsset::makeCastMediaInfo(const PreviewOptionPtr&, const foundation::Url&) {
  // Without a duration the receiver is told 0 seconds.
  auto seconds = duration_ ? Util::parseDuration(*duration_) : 0.0;
  auto info = makeCastMediaInformation(streamingUrl_.absoluteString(), cast::StreamType::buffered, "video/mp4",
                                       cast::MetadataType::movie, title_, seconds);
  advancedLogger.info("{} cast media info, video id:{}, url: {}", describe(), id_, streamingUrl_.absoluteString());
  return info;
}
