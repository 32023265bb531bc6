#include "app/model/ImageCacheLookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/services/AdvancedLogger.h"
#include "platform/webimage/ImageCache.h"

namespace {

// A disk read takes milliseconds; this only keeps a stuck cache from holding an HTTP connection.
constexpr std::chrono::seconds kLookupTimeout{10};

}  // namespace

std::optional<graphics::Image> ImageCacheLookup::cachedImage(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  // Shared with the cache's answer, which may come after a time-out has given up on it.
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<graphics::Image> image;
  };
  auto answer = std::make_shared<Answer>();
  webimage::ImageCache::shared().queryImage(*key, [answer](std::optional<graphics::Image> image) {
    std::lock_guard lock(answer->mutex);
    answer->image = std::move(image);
    answer->done = true;
    answer->ready.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  if (!answer->ready.wait_for(lock, kLookupTimeout, [&] { return answer->done; })) {
    advancedLogger.error("image cache lookup timed out: {}", *key);
    return std::nullopt;
  }
  if (answer->image && answer->image->isNull()) return std::nullopt;
  return std::move(answer->image);
}
