/*
 * Resolves a page URL in a chain of steps on the main queue: start reads the id, downloadVideoInfo
 * posts the player request, parseVideoInfo turns the answer into an asset, and didFinish reports
 * to the delegate. Each did... step first stores its result in the members, then looks at
 * cancelled_, and only then goes on, so a cancelled helper still ends through didFinish, with the
 * cancelled error. Failures take the same exit early. Building the request and parsing the answer
 * are static and use no helper state, so both can run without a network.
 */
#include "app/youtube/YouTubeHelper.h"

#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Url.h"

namespace {

constexpr const char* kPlayerPath = "/youtubei/v1/player";
constexpr const char* kDefaultBaseUrl = "https://www.youtube.com";
constexpr const char* kDefaultApiKey = "Kx8On0Nc8Fo4Da5Pq4Xh4Tp1Re2Ek7Qt0Hi5Cn_";
// The desktop browser the player API expects for its web client.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_8_2) AppleWebKit/537.4 (KHTML, like Gecko) "
    "Chrome/22.0.1229.79 Safari/537.4";

using Json = nlohmann::json;

// Atomic because it is shared by all helpers and may be set from another thread than the one
// building a request. Zero or less leaves the normal time-out in force.
std::atomic<double> requestTimeoutOverride{0};

// Nesting deeper than `limit` is refused before parsing, so that no parser or destructor walks a
// hostile answer recursively.
bool nestingWithin(const std::vector<uint8_t>& body, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (uint8_t byte : body) {
    if (inString) {
      // The byte after a backslash is skipped whatever it is, so an escaped quote does not end the
      // string. Brackets inside a string open nothing and must not count.
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        inString = false;
      }
      continue;
    }
    if (byte == '"') {
      inString = true;
    } else if (byte == '{' || byte == '[') {
      if (++depth > limit) return false;
    } else if ((byte == '}' || byte == ']') && depth > 0) {
      // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned counter
      // to a huge value.
      --depth;
    }
  }
  return true;
}

// An integer member within [min, max]; absent when missing, of another type or out of range.
std::optional<int64_t> integerMember(const Json& object, const char* name, int64_t min, int64_t max) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so a value above INT64_MAX must be
  // compared before it is cast. This branch does not look at min: the callers pass 0 or INT64_MIN,
  // which no unsigned value can fall below.
  if (found->is_number_unsigned()) {
    auto value = found->get<uint64_t>();
    if (value > static_cast<uint64_t>(max) || max < 0) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  auto value = found->get<int64_t>();
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<std::string> stringMember(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A non-negative decimal integer with an optional leading "+" that fits 64 bits.
std::optional<uint64_t> decimalLength(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. At
    // 1844674407370955161 a further 5 gives exactly UINT64_MAX and passes; a further 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One entry of "formats" as read from the answer. The length stays text here and is converted only
// for the entry that wins.
struct ChosenFormat {
  int64_t width = 0;
  int64_t height = 0;
  int64_t audioChannels = 0;
  std::string url;
  std::string contentLength;
};

// The widest progressive format: the first of equal widths wins, a width of 0 or less never does.
std::optional<ChosenFormat> widestFormat(const Json& streamingData) {
  auto formats = streamingData.find("formats");
  if (formats == streamingData.end() || !formats->is_array()) return std::nullopt;
  std::optional<ChosenFormat> best;
  int64_t bestWidth = 0;
  for (const auto& format : *formats) {
    if (!format.is_object()) continue;
    // The lower bound is open, so a negative width is read normally and then loses against
    // bestWidth, which starts at 0. A width above kMaxPictureSide counts as absent and drops the
    // entry.
    auto width = integerMember(format, "width", INT64_MIN, YouTubeHelper::kMaxPictureSide);
    auto height = integerMember(format, "height", 0, YouTubeHelper::kMaxPictureSide);
    auto url = stringMember(format, "url");
    auto channels = integerMember(format, "audioChannels", 0, YouTubeHelper::kMaxAudioChannels);
    auto length = stringMember(format, "contentLength");
    // An entry lacking one of the five members is passed over, and the others still compete.
    if (!width || !height || !url || !channels || !length) continue;
    // Strictly greater keeps the earlier of two equals: of widths 640, 1280 and 1280 the second
    // entry is chosen.
    if (*width > bestWidth) {
      bestWidth = *width;
      best = ChosenFormat{*width, *height, *channels, std::move(*url), std::move(*length)};
    }
  }
  return best;
}

// A missing or malformed list only leaves the asset without a picture. The address is checked for
// the winner alone, so when the widest entry has no usable web URL, no narrower one is tried.
std::optional<foundation::Url> widestThumbnail(const Json& videoDetails) {
  auto thumbnail = videoDetails.find("thumbnail");
  if (thumbnail == videoDetails.end() || !thumbnail->is_object()) return std::nullopt;
  auto list = thumbnail->find("thumbnails");
  if (list == thumbnail->end() || !list->is_array()) return std::nullopt;
  std::optional<std::string> best;
  int64_t bestWidth = 0;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto width = integerMember(entry, "width", INT64_MIN, INT64_MAX);
    auto url = stringMember(entry, "url");
    if (!width || !url) continue;
    if (*width > bestWidth) {
      bestWidth = *width;
      best = std::move(url);
    }
  }
  // Only web URLs are ever fetched or handed to a renderer.
  return best ? foundation::webAddressWithHost(*best) : std::nullopt;
}

}  // namespace

YouTubeHelperError YouTubeHelperError::make(Code code) {
  // Indexed directly by the code, so the empty texts at 0 and 3 hold the places of numbers that
  // have no code. A new code needs its text at the matching index.
  static constexpr const char* kMessages[] = {"", "The resolution was cancelled.", "The page URL has no video id.", "",
                                              "The player answer holds no playable stream."};
  return {kDomain, code, kMessages[code]};
}

// The separate domain keeps a transport kind from matching one of the helper's own codes in is(),
// even when the numbers are equal.
YouTubeHelperError YouTubeHelperError::transfer(const net::TransportError& error) {
  return {kTransferDomain, static_cast<int>(error.kind), error.message};
}

std::string YouTubeHelperError::description() const {
  return fmt::format("Error Domain={} Code={} \"{}\"", domain, code, message);
}

std::optional<std::string> youTubeVideoId(const foundation::Url& url) {
  auto query = url.query();
  if (!query) return std::nullopt;
  auto parameters = queryParameters(*query);
  // A repeated parameter has already been reduced to its last value: "v=a&v=b" gives "b".
  auto found = parameters.find("v");
  if (found == parameters.end()) return std::nullopt;
  return found->second;
}

// For example, "a=1&b&c=x=y" gives a to 1, b to b and c to y; the middle piece x is lost. An empty
// query still has one part, which maps the empty key to an empty value.
std::map<std::string, std::string> queryParameters(std::string_view query) {
  std::map<std::string, std::string> parameters;
  size_t start = 0;
  while (true) {
    size_t end = query.find('&', start);
    std::string_view part = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t firstEquals = part.find('=');
    size_t lastEquals = part.rfind('=');
    // Without "=" firstEquals is npos, and substr then takes the whole part as the key.
    std::string key(part.substr(0, firstEquals));
    std::string value(lastEquals == std::string_view::npos ? part : part.substr(lastEquals + 1));
    parameters.insert_or_assign(std::move(key), std::move(value));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parameters;
}

std::shared_ptr<YouTubeHelper> YouTubeHelper::make(foundation::Url url, std::weak_ptr<YouTubeHelperDelegate> delegate) {
  // The constructor is private, which rules out make_shared. The helper must be owned by a
  // shared_ptr because downloadVideoInfo calls shared_from_this.
  return std::shared_ptr<YouTubeHelper>(new YouTubeHelper(std::move(url), std::move(delegate)));
}

YouTubeHelper::YouTubeHelper(foundation::Url url, std::weak_ptr<YouTubeHelperDelegate> delegate)
    : url_(std::move(url)), delegate_(std::move(delegate)) {}

YouTubeHelper::~YouTubeHelper() {
  advancedLogger.info("{} did deinit. url: {}", describe(), url_.absoluteString());
}

std::string YouTubeHelper::describe() const {
  return fmt::format("<YouTubeHelper: {}>", fmt::ptr(this));
}

void YouTubeHelper::start() {
  if (started_) return;
  // Set before the first step, because didFinish may call the delegate inside this call and a
  // nested start must do nothing.
  started_ = true;
  auto id = youTubeVideoId(url_);
  if (id) {
    didParseVideoUrl(std::move(id), std::nullopt);
  } else {
    didParseVideoUrl(std::nullopt, YouTubeHelperError::make(YouTubeHelperError::noVideoId));
  }
}

void YouTubeHelper::cancel() {
  if (cancelled_) return;
  // The delegate is not called from here. The request's completion is posted to the main queue, so
  // it runs after cancelled_ is set, and didDownloadVideoInfo then reports the cancellation.
  // Before start there is no task, and start itself reports it.
  if (task_) task_->cancel();
  cancelled_ = true;
}

void YouTubeHelper::didParseVideoUrl(std::optional<std::string> id, std::optional<YouTubeHelperError> error) {
  if (error) {
    advancedLogger.error("{} did parse video url. url: {}, error: {}", describe(), url_.absoluteString(),
                         error->description());
  }
  // Stored before the cancellation check, so videoId() and error() show what was found even when
  // the result is "cancelled".
  videoId_ = id;
  error_ = error;
  if (cancelled_) return didFinish(nullptr, YouTubeHelperError::make(YouTubeHelperError::cancelled));
  if (!id) return didFinish(nullptr, error);
  downloadVideoInfo(*id);
}

// Builds the request without sending it. ordered_json keeps members in the order they are assigned
// here, where the plain json type would sort them by name, so moving an assignment changes the
// body's bytes.
net::HttpRequest YouTubeHelper::playerRequest(const std::string& baseUrl, const std::string& apiKey,
                                              const std::string& videoId) {
  using Ordered = nlohmann::ordered_json;
  Ordered client;
  client["hl"] = "en";
  client["clientName"] = "WEB";
  client["clientVersion"] = "2.20210721.00.00";
  client["clientFormFactor"] = "UNKNOWN_FORM_FACTOR";
  client["clientScreen"] = "WATCH";
  client["mainAppWebInfo"] = Ordered{{"graftUrl", "/watch?v=" + videoId}};
  Ordered request;
  request["useSsl"] = true;
  request["internalExperimentFlags"] = Ordered::array();
  request["consistencyTokenJars"] = Ordered::array();
  Ordered context;
  context["client"] = std::move(client);
  context["user"] = Ordered{{"lockedSafetyMode", false}};
  context["request"] = std::move(request);
  Ordered playback;
  playback["vis"] = 0;
  playback["splay"] = false;
  playback["autoCaptionsDefaultOn"] = false;
  playback["autonavState"] = "STATE_NONE";
  playback["html5Preference"] = "HTML5_PREF_WANTS";
  playback["lactMilliseconds"] = "-1";
  Ordered body;
  body["context"] = std::move(context);
  body["videoId"] = videoId;
  body["playbackContext"] = Ordered{{"contentPlaybackContext", std::move(playback)}};
  body["racyCheckOk"] = false;
  body["contentCheckOk"] = false;

  net::HttpRequest http("POST", baseUrl + kPlayerPath + "?key=" + apiKey);
  // Read once into a local, so the test and the use below see the same value.
  double timeoutOverride = requestTimeoutOverride;
  http.timeoutSeconds = timeoutOverride > 0 ? timeoutOverride : kRequestTimeoutSeconds;
  // Limits the body during the transfer; parseVideoInfo checks the size again because it can be
  // called with bytes from elsewhere.
  http.maxBodyBytes = kMaxAnswerBytes;
  http.headers.set("User-Agent", kUserAgent);
  http.headers.set("Content-Type", "application/json");
  // Invalid UTF-8 in an id cannot come from a parsed URL; replace rather than throw regardless.
  http.setBody(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return http;
}

void YouTubeHelper::setRequestTimeoutForTesting(double seconds) {
  requestTimeoutOverride = seconds;
}

void YouTubeHelper::downloadVideoInfo(const std::string& id) {
  auto& configuration = foundation::ServiceConfiguration::shared();
  auto baseUrl = configuration.value("youtube.playerBaseURL", kDefaultBaseUrl);
  auto apiKey = configuration.value("youtube.apiKey", kDefaultApiKey);
  // Registered with the logger before the key goes into the request URL.
  advancedLogger.addSecret(apiKey);
  auto request = playerRequest(baseUrl, apiKey, id);
  // The completion holds the helper: an abandoned helper lives until its request ends.
  task_ = net::HttpClient::shared().start(std::move(request), nullptr, [self = shared_from_this()](net::HttpResponse response) {
    // The completion moves to the main queue before it touches the helper, whose members have no
    // lock. By then task_ has been assigned, since this function is running on that queue.
    dispatch::main().async([self, response = std::move(response)]() mutable {
      if (response.error && response.error->kind != net::TransportError::Kind::tooLarge) {
        self->didDownloadVideoInfo(std::nullopt, YouTubeHelperError::transfer(*response.error));
      } else if (response.error) {
        // An answer too large to be a player answer is an unusable one, not a failed transfer.
        self->didDownloadVideoInfo(std::vector<uint8_t>{}, std::nullopt);
      } else {
        self->didDownloadVideoInfo(std::move(response.body), std::nullopt);
      }
    });
  });
}

void YouTubeHelper::didDownloadVideoInfo(std::optional<std::vector<uint8_t>> data,
                                         std::optional<YouTubeHelperError> error) {
  if (error) {
    advancedLogger.error("{} did download video info. url: {}, error: {}", describe(), url_.absoluteString(),
                         error->description());
  }
  data_ = data;
  error_ = error;
  if (cancelled_) return didFinish(nullptr, YouTubeHelperError::make(YouTubeHelperError::cancelled));
  // Callers pass either data or an error. An empty vector still counts as data: it fails to parse
  // and so ends as unusableAnswer.
  if (!data) return didFinish(nullptr, error);
  auto parsed = parseVideoInfo(*data, videoId_.value_or(""));
  didParseVideoInfo(std::move(parsed.asset), std::move(parsed.error));
}

// Checks run from cheap to costly: size, then nesting, then the parse, then the members. Details
// such as the title are optional, while a missing stream, address or length makes the whole answer
// unusable.
YouTubeHelper::ParseResult YouTubeHelper::parseVideoInfo(const std::vector<uint8_t>& body, const std::string& videoId) {
  auto unusable = [] { return ParseResult{nullptr, YouTubeHelperError::make(YouTubeHelperError::unusableAnswer)}; };
  if (body.size() > kMaxAnswerBytes || !nestingWithin(body, kMaxAnswerDepth)) return unusable();
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  Json answer = Json::parse(body.begin(), body.end(), nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return unusable();

  std::optional<std::string> title, description, lengthSeconds;
  std::optional<foundation::Url> thumbnail;
  // Without "videoDetails" the asset is still made and keeps its default title.
  if (auto details = answer.find("videoDetails"); details != answer.end() && details->is_object()) {
    title = stringMember(*details, "title");
    description = stringMember(*details, "shortDescription");
    lengthSeconds = stringMember(*details, "lengthSeconds");
    thumbnail = widestThumbnail(*details);
  }

  auto streamingData = answer.find("streamingData");
  if (streamingData == answer.end() || !streamingData->is_object()) return unusable();
  auto chosen = widestFormat(*streamingData);
  if (!chosen) return unusable();
  // Only the chosen format is tried: if its address or length is unusable, the next widest does
  // not take its place.
  auto streamUrl = foundation::webAddressWithHost(chosen->url);
  auto length = decimalLength(chosen->contentLength);
  if (!streamUrl || !length) return unusable();

  auto asset = std::make_shared<YouTubeAsset>(videoId, std::move(*streamUrl), *length);
  if (title) asset->setTitle(std::move(*title));
  asset->shortDescription = std::move(description);
  // widestFormat capped both sides at 65535 and the channels at 255, so these casts to int lose
  // nothing.
  asset->height = static_cast<int>(chosen->height);
  asset->width = static_cast<int>(chosen->width);
  asset->thumbnail = std::move(thumbnail);
  asset->setDuration(std::move(lengthSeconds));
  asset->audioChannels = static_cast<int>(chosen->audioChannels);
  return {std::move(asset), std::nullopt};
}

void YouTubeHelper::didParseVideoInfo(std::shared_ptr<YouTubeAsset> asset, std::optional<YouTubeHelperError> error) {
  if (error) {
    advancedLogger.error("{} did parse video info. url: {}, error: {}", describe(), url_.absoluteString(),
                         error->description());
  }
  error_ = error;
  // A copy stays with the helper. After a late cancellation asset() still holds it, although the
  // delegate is given none.
  asset_ = asset;
  if (cancelled_) return didFinish(nullptr, YouTubeHelperError::make(YouTubeHelperError::cancelled));
  didFinish(std::move(asset), std::move(error));
}

void YouTubeHelper::didFinish(std::shared_ptr<YouTubeAsset> asset, std::optional<YouTubeHelperError> error) {
  if (error) {
    advancedLogger.error("{} did finish. url: {}, error: {}", describe(), url_.absoluteString(), error->description());
  } else if (asset) {
    advancedLogger.info("{} did finish. url: {}, streaming url: {}", describe(), url_.absoluteString(),
                        asset->streamingUrl().absoluteString());
  }
  // Set before the delegate is called, so the delegate already sees finished() as true. The locked
  // pointer keeps the delegate alive during the call, and a delegate that is gone is skipped.
  finished_ = true;
  if (auto delegate = delegate_.lock()) delegate->youTubeHelperDidLoad(*this, std::move(asset), std::move(error));
}
