#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/youtube/YouTubeAsset.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpResponse.h"

// Why a resolution gave no asset: the resolution's own codes in the domain "YouTubeHelperError",
// or a failed transfer of the player request in the domain "HttpClient" with the transport
// error's kind as code.
struct YouTubeHelperError {
  static constexpr const char* kDomain = "YouTubeHelperError";
  static constexpr const char* kTransferDomain = "HttpClient";
  enum Code {
    cancelled = 1,       // given up by its owner
    noVideoId = 2,       // the page URL has no "v" parameter
    unusableAnswer = 4,  // the player answer holds no stream that can be played
  };

  std::string domain;
  int code = 0;
  std::string message;  // for logs

  static YouTubeHelperError make(Code code);
  static YouTubeHelperError transfer(const net::TransportError& error);
  bool is(Code own) const { return domain == kDomain && code == own; }
  std::string description() const;
};

class YouTubeHelper;

// Receives the one result of a YouTubeHelper: an asset or an error, never both. Held weakly.
class YouTubeHelperDelegate {
 public:
  virtual ~YouTubeHelperDelegate() = default;
  // Called on the main queue (inside `start()` when the page URL has no video id or the helper
  // was cancelled before it started).
  virtual void youTubeHelperDidLoad(YouTubeHelper& helper, std::shared_ptr<YouTubeAsset> asset,
                                    std::optional<YouTubeHelperError> error) = 0;
};

// Turns the URL of a video page into a playable YouTubeAsset: takes the video id from the URL,
// asks the site's player API once (POST "/youtubei/v1/player" on the configured base URL, with the
// configured key), and picks the widest progressive format (picture and sound together). One
// helper resolves one URL once, without retry; its owner cancels it when the page moves on.
//
// The service's base URL and key come from ServiceConfiguration ("youtube.playerBaseURL",
// "youtube.apiKey") and are never logged.
//
// Made, started and cancelled on the main queue; every step and the delegate call run there.
// A running request holds its helper until it ends, so an abandoned helper still finishes (and
// then finds no delegate). Always make it with `make`.
class YouTubeHelper : public std::enable_shared_from_this<YouTubeHelper> {
 public:
  static constexpr double kRequestTimeoutSeconds = 60.0;
  // Player answers are a few hundred KiB; anything far larger is not one.
  static constexpr size_t kMaxAnswerBytes = 8 * 1024 * 1024;
  static constexpr size_t kMaxAnswerDepth = 64;
  // No stream has a side beyond this; larger values are garbage that would overflow later.
  static constexpr int64_t kMaxPictureSide = 65535;
  static constexpr int64_t kMaxAudioChannels = 255;

  static std::shared_ptr<YouTubeHelper> make(foundation::Url url, std::weak_ptr<YouTubeHelperDelegate> delegate);
  ~YouTubeHelper();
  YouTubeHelper(const YouTubeHelper&) = delete;
  YouTubeHelper& operator=(const YouTubeHelper&) = delete;

  // Runs the resolution; only the first call does anything.
  void start();
  // Gives the resolution up: the running request is cancelled and the delegate then receives
  // code 1, once. Only the first call does anything.
  void cancel();

  const foundation::Url& url() const { return url_; }
  const std::optional<std::string>& videoId() const { return videoId_; }
  const std::shared_ptr<YouTubeAsset>& asset() const { return asset_; }
  const std::optional<YouTubeHelperError>& error() const { return error_; }
  bool started() const { return started_; }
  bool cancelled() const { return cancelled_; }
  bool finished() const { return finished_; }

  // The player request for `videoId` against `baseUrl` ("https://host"): method, URL, headers and
  // the JSON body with its members in their fixed order.
  static net::HttpRequest playerRequest(const std::string& baseUrl, const std::string& apiKey,
                                        const std::string& videoId);
  // The asset described by a player answer, or code 4. Never throws, whatever the bytes.
  struct ParseResult {
    std::shared_ptr<YouTubeAsset> asset;
    std::optional<YouTubeHelperError> error;
  };
  static ParseResult parseVideoInfo(const std::vector<uint8_t>& body, const std::string& videoId);

  // Tests: the player request's time-out instead of kRequestTimeoutSeconds; 0 restores it.
  static void setRequestTimeoutForTesting(double seconds);

  std::string describe() const;

 private:
  YouTubeHelper(foundation::Url url, std::weak_ptr<YouTubeHelperDelegate> delegate);

  void didParseVideoUrl(std::optional<std::string> id, std::optional<YouTubeHelperError> error);
  void downloadVideoInfo(const std::string& id);
  void didDownloadVideoInfo(std::optional<std::vector<uint8_t>> data, std::optional<YouTubeHelperError> error);
  void didParseVideoInfo(std::shared_ptr<YouTubeAsset> asset, std::optional<YouTubeHelperError> error);
  void didFinish(std::shared_ptr<YouTubeAsset> asset, std::optional<YouTubeHelperError> error);

  const foundation::Url url_;
  std::weak_ptr<YouTubeHelperDelegate> delegate_;
  std::optional<net::HttpTask> task_;
  std::optional<std::string> videoId_;
  std::optional<std::vector<uint8_t>> data_;
  std::shared_ptr<YouTubeAsset> asset_;
  std::optional<YouTubeHelperError> error_;
  bool started_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
};

// The "v" parameter of the URL's query as the URL holds it (still percent-encoded); absent
// without a query or without "v".
std::optional<std::string> youTubeVideoId(const foundation::Url& url);

// A query split at every "&" and each part at every "=": the first piece is the key, the last the
// value, a later key replaces an earlier one; a part without "=" maps to itself.
std::map<std::string, std::string> queryParameters(std::string_view query);
