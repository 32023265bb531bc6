#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Url.h"
#include "platform/graphics/Image.h"
#include "platform/net/HttpHeaders.h"
#include "platform/webimage/ImageDecoder.h"

namespace net {
class HttpClient;
}

namespace webimage {

class ImageCache;

// Bytes received so far and the announced total (-1 when unknown).
using DownloadProgress = std::function<void(int64_t received, int64_t expected)>;
// The decoded image, or absent with an error text ("cancelled" after a cancel).
using DownloadCompletion = std::function<void(std::optional<graphics::Image> image, std::optional<std::string> error)>;

// One caller's interest in a download.
class DownloadToken {
 public:
  DownloadToken() = default;

  // Detaches this caller: its completion runs with the error "cancelled" unless it has already
  // run, and nothing else of it runs afterwards. The transfer stops when no other caller waits for
  // the same URL. Callable from any thread, any number of times.
  void cancel() const {
    if (cancel_) cancel_();
  }

 private:
  friend class ImageDownloader;
  explicit DownloadToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  std::function<void()> cancel_;
};

// Fetches images over HTTP(S), decodes them (webimage::decodeImage: GIFs animated, a pixel cap,
// large data redrawn smaller when the caller asks) and keeps them in the image cache under the
// URL's text (the bytes as downloaded go to disk). Callers asking for a URL that is already being
// fetched with the same decode options share that transfer (made with the first caller's
// headers). It does not consult the cache itself: look there first, with the same options.
class ImageDownloader {
 public:
  static constexpr size_t kMaxImageBytes = 32 * 1024 * 1024;
  static constexpr double kTimeoutSeconds = 30;

  static ImageDownloader& shared();

  ImageDownloader(net::HttpClient& client, ImageCache& cache);
  ~ImageDownloader();
  ImageDownloader(const ImageDownloader&) = delete;
  ImageDownloader& operator=(const ImageDownloader&) = delete;

  // Callable from any thread. `progress` (may be empty) and `completion` run on the main queue;
  // the completion exactly once.
  DownloadToken download(const foundation::Url& url, net::HttpHeaders headers, DownloadProgress progress,
                         DownloadCompletion completion, DecodeOptions options = {});

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace webimage
