/*
 * Looks for one picture in up to three places, going on only when the last one had nothing: the
 * memory cache, the cache's own query, then the network. A memory hit is answered inside the call.
 * The later steps share one Load, held by their closures and by the returned request, and its two
 * flags decide which of result, error or cancel reaches the caller.
 */
#include "app/model/ImageLoading.h"

#include <memory>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpHeaders.h"
#include "platform/webimage/ImageCache.h"
#include "platform/webimage/ImageDownloader.h"

namespace {

// One request for one picture. Main queue only.
struct Load {
  ImageLoadProgress progress;
  ImageLoadCompletion completion;
  webimage::DownloadToken token;
  bool cancelled = false;
  bool finished = false;

  // The flag is set before the callback runs, so a completion that cancels its own request finds
  // the load finished and queues no second answer.
  void finish(std::optional<graphics::Image> image, std::optional<std::string> error) {
    if (finished) return;
    finished = true;
    if (completion) completion(std::move(image), std::move(error));
  }
};

void startDownload(const std::shared_ptr<Load>& load, const foundation::Url& url, webimage::DecodeOptions decoding) {
  net::HttpHeaders headers;
  headers.add("User-Agent", kBrowserUserAgent);
  // Kept in the shared load so that the request's cancel can stop the transfer.
  load->token = webimage::ImageDownloader::shared().download(
      url, std::move(headers),
      [load](int64_t received, int64_t expected) {
        if (load->progress && !load->cancelled) load->progress(received, expected);
      },
      [load](std::optional<graphics::Image> image, std::optional<std::string> error) {
        // A cancelled load has its own "cancelled" answer on the way.
        if (load->cancelled) return;
        load->finish(std::move(image), std::move(error));
      },
      decoding);
}

}  // namespace

PictureRequest loadImage(const std::optional<std::string>& url, ImageLoadProgress progress,
                         ImageLoadCompletion completion, webimage::DecodeOptions decoding) {
  // A missing URL and one that does not parse end in the same error.
  std::optional<foundation::Url> parsed = url ? foundation::Url::parse(*url) : std::nullopt;
  if (!parsed) {
    if (completion) completion(std::nullopt, "empty source");
    return {};
  }
  webimage::ImageCache& cache = webimage::ImageCache::shared();
  const std::string key = parsed->absoluteString();
  // On a hit the completion has run before the caller holds a request, so an empty one is
  // returned.
  if (std::optional<graphics::Image> image = cache.imageFromMemory(key)) {
    if (completion) completion(std::move(image), std::nullopt);
    return {};
  }
  auto load = std::make_shared<Load>();
  load->progress = std::move(progress);
  load->completion = std::move(completion);
  cache.queryImage(
      key,
      [load, url = *parsed, decoding](std::optional<graphics::Image> image) {
        // On the cache's queue: the load belongs to the main queue.
        dispatch::main().async([load, url, decoding, image = std::move(image)]() mutable {
          // Cancelled during the cache query: the "cancelled" answer is already queued, so no
          // download may start.
          if (load->cancelled) return;
          if (image) {
            load->finish(std::move(image), std::nullopt);
          } else {
            startDownload(load, url, decoding);
          }
        });
      },
      decoding);
  return PictureRequest([load] {
    // A repeated cancel, or one after the end, does nothing.
    if (load->finished || load->cancelled) return;
    load->cancelled = true;
    load->token.cancel();
    // Later, not from inside the cancel: the asker may well be starting its next request.
    dispatch::main().async([load] { load->finish(std::nullopt, "cancelled"); });
  });
}
