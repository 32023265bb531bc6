/*
 * Runs one HTTP transfer for callers that ask for the same URL with the same decode options while
 * it is in progress. download() adds each caller to an entry of State::running, and the caller
 * that creates the entry starts the request. Progress comes in on the client's thread, the
 * response is decoded and stored on the global queue, and both reach the callers through the main
 * queue. State::mutex guards the table and its entries. Callbacks and tokens hold State weakly, so
 * late ones do nothing once the downloader is gone.
 */
#include "platform/webimage/ImageDownloader.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/HttpClient.h"
#include "platform/webimage/ImageCache.h"

#include <map>
#include <mutex>
#include <vector>

namespace webimage {

namespace {

// Copies share one finished flag, so a progress report posted from a copy is still dropped once
// the completion has run.
struct Subscriber {
  DownloadProgress progress;
  DownloadCompletion completion;
  // Touched on the main queue only: progress posted before the completion but run after it is dropped.
  std::shared_ptr<bool> finished = std::make_shared<bool>(false);

  void finish(std::optional<graphics::Image> image, std::optional<std::string> error) const {
    dispatch::main().async(
        [completion = completion, finished = finished, image = std::move(image), error = std::move(error)]() mutable {
          *finished = true;
          if (completion) completion(std::move(image), std::move(error));
        });
  }

  void report(int64_t received, int64_t expected) const {
    if (!progress) return;
    dispatch::main().async([progress = progress, finished = finished, received, expected] {
      if (!*finished) progress(received, expected);
    });
  }
};

// The fields are guarded by State::mutex. While an entry is in State::running it has at least one
// subscriber.
struct Download {
  std::map<uint64_t, Subscriber> subscribers;
  net::HttpTask task;
  bool abandoned = false;  // every caller left before the transfer was handed its task
};

// A transport error's own message comes first; otherwise status 404 with the reason "Not Found"
// gives "HTTP 404 Not Found".
std::string failureText(const net::HttpResponse& response) {
  if (response.error) return response.error->message;
  return "HTTP " + std::to_string(response.statusCode) + " " + response.reasonPhrase().value_or("");
}

}  // namespace

struct ImageDownloader::State {
  State(net::HttpClient& client, ImageCache& cache) : client(client), cache(cache) {}

  // Both references must outlive a decode still running when the downloader is destroyed, because
  // that decode holds State until it ends.
  net::HttpClient& client;
  ImageCache& cache;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Download>> running;  // by URL text
  uint64_t nextId = 0;

  // Takes the transfer out of the table, so that a later request starts afresh (or hits the cache).
  std::map<uint64_t, Subscriber> takeSubscribers(const std::string& key, const std::shared_ptr<Download>& download) {
    std::lock_guard lock(mutex);
    // The pointers are compared because a cancelled transfer may end after a newer one has taken
    // the same key; that newer entry must stay.
    if (auto it = running.find(key); it != running.end() && it->second == download) running.erase(it);
    // Moved out under the lock, so a cancel that comes later finds no subscriber and the
    // completion is not run twice.
    return std::move(download->subscribers);
  }
};

ImageDownloader& ImageDownloader::shared() {
  // Never destroyed: transfers may still complete while the process exits.
  static ImageDownloader* downloader = new ImageDownloader(net::HttpClient::shared(), ImageCache::shared());
  return *downloader;
}

ImageDownloader::ImageDownloader(net::HttpClient& client, ImageCache& cache)
    : state_(std::make_shared<State>(client, cache)) {}

ImageDownloader::~ImageDownloader() {
  std::vector<net::HttpTask> tasks;
  {
    // Tasks are copied under the lock but cancelled after it is released, as the client's
    // callbacks take the same mutex.
    std::lock_guard lock(state_->mutex);
    for (auto& [key, download] : state_->running) tasks.push_back(download->task);
  }
  for (const net::HttpTask& task : tasks) task.cancel();
}

DownloadToken ImageDownloader::download(const foundation::Url& url, net::HttpHeaders headers, DownloadProgress progress,
                                        DownloadCompletion completion, DecodeOptions options) {
  // Images are stored under this text with either decode option; only the key of the running table
  // tells the two apart.
  const std::string cacheKey = url.absoluteString();
  // Transfers are shared only by callers that want the bytes decoded the same way.
  const std::string key = options.shrinkLargeData ? cacheKey + "\n#shrink" : cacheKey;
  std::shared_ptr<Download> download;
  uint64_t id = 0;
  bool first = false;
  {
    std::lock_guard lock(state_->mutex);
    id = ++state_->nextId;
    // A new key gets a null pointer here, which marks this caller as the one that must start the
    // transfer.
    std::shared_ptr<Download>& slot = state_->running[key];
    if (!slot) {
      slot = std::make_shared<Download>();
      first = true;
    }
    download = slot;
    download->subscribers.emplace(id, Subscriber{std::move(progress), std::move(completion)});
  }

  // Weak references let a caller keep its token long after the transfer without keeping the image
  // subscribers or the downloader's state alive.
  std::weak_ptr<State> weakState = state_;
  std::weak_ptr<Download> weakDownload = download;
  DownloadToken token([weakState, weakDownload, key, id] {
    auto state = weakState.lock();
    auto download = weakDownload.lock();
    if (!state || !download) return;
    std::optional<Subscriber> leaving;
    net::HttpTask stop;
    {
      std::lock_guard lock(state->mutex);
      auto it = download->subscribers.find(id);
      if (it == download->subscribers.end()) return;
      leaving = std::move(it->second);
      download->subscribers.erase(it);
      // The last caller to leave also removes the entry, so the next request for this key starts a
      // new transfer instead of joining a stopped one.
      if (download->subscribers.empty()) {
        if (auto running = state->running.find(key); running != state->running.end() && running->second == download) {
          state->running.erase(running);
        }
        download->abandoned = true;
        stop = download->task;
      }
    }
    stop.cancel();
    leaving->finish(std::nullopt, "cancelled");
  });
  if (!first) return token;

  net::HttpRequest request("GET", url);
  request.headers = std::move(headers);
  request.timeoutSeconds = kTimeoutSeconds;
  request.maxBodyBytes = kMaxImageBytes;
  // Started without the lock, since progress may arrive before start returns. The callbacks own
  // the Download, which therefore outlives its place in the table.
  net::HttpTask task = state_->client.start(
      std::move(request),
      // On the client's callback thread.
      [weakState, download](int64_t received, int64_t expected, std::span<const uint8_t>) {
        auto state = weakState.lock();
        if (!state) return;
        // Copied so that callers can join or leave meanwhile. A report posted after a caller's
        // cancellation is dropped by its finished flag.
        std::vector<Subscriber> listeners;
        {
          std::lock_guard lock(state->mutex);
          for (const auto& [subscriberId, subscriber] : download->subscribers) listeners.push_back(subscriber);
        }
        for (const Subscriber& listener : listeners) listener.report(received, expected);
      },
      [weakState, download, key, cacheKey, options](net::HttpResponse response) {
        // Decoding can take a while for large photos; keep it off the client's callback thread.
        dispatch::global().async(
            [weakState, download, key, cacheKey, options, response = std::move(response)]() mutable {
              auto state = weakState.lock();
              if (!state) return;
              std::optional<graphics::Image> image;
              std::optional<std::string> error;
              if (!response.isSuccess()) {
                error = failureText(response);
              } else if (!(image = decodeImage(response.body, options)) || image->isNull()) {
                // A null image counts as a failure, so callers get either an image or an error,
                // not both.
                image.reset();
                error = "The downloaded data is not an image.";
              } else {
                // Stored before the entry is removed: until then a new caller joins this transfer
                // and is served by the loop below. The body can be moved because decoding is over.
                state->cache.store(*image, cacheKey, true, std::move(response.body));
              }
              // Ids grow with each request, so completions are posted in the order the callers
              // joined. After the last caller has cancelled, the map is empty.
              for (const auto& [subscriberId, subscriber] : state->takeSubscribers(key, download)) {
                subscriber.finish(image, error);
              }
            });
      });

  bool abandoned = false;
  {
    std::lock_guard lock(state_->mutex);
    download->task = task;
    abandoned = download->abandoned;
  }
  if (abandoned) task.cancel();
  return token;
}

}  // namespace webimage
