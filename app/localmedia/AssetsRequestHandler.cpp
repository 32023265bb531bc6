#include "app/localmedia/AssetsRequestHandler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "app/localmedia/ServedResponses.h"
#include "app/localmedia/httpserver/HTTPRedirectResponse.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/StreamRelayItem.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Image.h"

namespace {

// One answer handed from an item's completion, on whatever thread it runs, to the waiting
// handler. Shared with the completion so that a completion arriving after the handler gave up
// finds live state and is dropped.
template <typename T>
class Handoff {
 public:
  void deliver(T value) {
    std::lock_guard lock(mutex_);
    if (closed_ || value_) return;
    value_ = std::move(value);
    delivered_.notify_all();
  }

  // The delivered value, or absent when none came within `seconds`. Later deliveries are ignored.
  std::optional<T> wait(double seconds) {
    std::unique_lock lock(mutex_);
    delivered_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return value_.has_value(); });
    closed_ = true;
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  std::optional<T> value_;
  bool closed_ = false;
};

std::atomic<RelayResponder> relayResponder{nullptr};

std::shared_ptr<HTTPResponse> notFound() {
  advancedLogger.info("HTTP RESPONSE 404");
  return std::make_shared<ErrorResponse>(404);
}

foundation::ByteSourcePtr waitForData(BAMediaItem& item, const PreviewOptionPtr& option, double seconds) {
  auto handoff = std::make_shared<Handoff<foundation::ByteSourcePtr>>();
  item.getData(option, [handoff](foundation::ByteSourcePtr data) { handoff->deliver(std::move(data)); });
  return handoff->wait(seconds).value_or(nullptr);
}

std::optional<foundation::Url> waitForUrl(BAMediaItem& item, const PreviewOptionPtr& option, double seconds) {
  auto handoff = std::make_shared<Handoff<std::optional<foundation::Url>>>();
  item.getPreviewUrl(option, [handoff](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem>) {
    handoff->deliver(std::move(url));
  });
  return handoff->wait(seconds).value_or(std::nullopt);
}

// A JPEG's size sits in its header, behind EXIF and colour profiles (up to 64 KiB each) at most.
constexpr size_t kPictureHeaderBytes = 256 * 1024;

// The DLNA headers of the entry's answer of `data`: a picture's profile goes by the size of what
// is served.
std::map<std::string, std::string> headersFor(const URLHelper::ServedEntry& entry,
                                              const foundation::ByteSourcePtr& data) {
  std::optional<graphics::Size> pictureSize;
  const auto type = entry.item->type();
  if (data && type != BAItemType::audioItem && type != BAItemType::videoItem) {
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(data->size(), kPictureHeaderBytes)));
    const auto read = data->read(0, head);
    if (read > 0) {
      head.resize(static_cast<size_t>(read));
      pictureSize = graphics::Image::peekPixelSize(head);
    }
  }
  return URLHelper::httpHeaders(*entry.option, *entry.item, pictureSize);
}

void postUnavailable(const BAMediaItemPtr& item) {
  dispatch::main().async(
      [item] { foundation::NotificationCenter::defaultCenter().post(kServedItemUnavailableNotification, item); });
}

}  // namespace

void setRelayResponder(RelayResponder responder) {
  relayResponder.store(responder);
}

std::shared_ptr<HTTPResponse> assetsResponse(const std::optional<std::string>& method,
                                             const std::optional<std::string>& uri, double waitSeconds,
                                             const AssetsRequestContext& context) {
  if (method && uri) advancedLogger.info("HTTP REQUEST {} : {}", peerTextForLog(*method), peerTextForLog(*uri));
  if (!uri) return notFound();

  std::string path = *uri;
  replaceAll(path, "&amp;", "&");
  auto entry = URLHelper::servedItem(path);
  if (!entry) return notFound();

  // HEAD is answered as GET is, from the item's bytes (the core writes no body for it): TVs size
  // a file with HEAD before they fetch it. Only a relayed stream, whose length is its source's,
  // answers with its headers alone.
  const bool head = method && foundation::toUpperAscii(*method) == "HEAD";
  if (head && dynamic_cast<const StreamRelayItem*>(entry->item.get())) {
    return std::make_shared<HeadResponse>(URLHelper::httpHeaders(*entry->option, *entry->item));
  }

  if (const auto relay = relayResponder.load()) {
    if (auto response = relay(entry->item, context, uri)) return response;
  }

  if (entry->item->makesDataLater(*entry->option)) {
    if (auto connection = context.connection.lock()) {
      auto late = std::make_shared<LateDataResponse>(
          connection, [entry = *entry](const foundation::ByteSourcePtr& data) { return headersFor(entry, data); },
          [item = entry->item] { postUnavailable(item); });
      late->waitAtMost(std::max(waitSeconds, kLateDataWaitSeconds));
      entry->item->getData(entry->option, [late](foundation::ByteSourcePtr data) { late->deliver(std::move(data)); });
      return late;
    }
  }

  if (auto data = waitForData(*entry->item, entry->option, waitSeconds)) {
    auto headers = headersFor(*entry, data);
    return std::make_shared<DataResponse>(std::move(data), std::move(headers));
  }

  auto url = waitForUrl(*entry->item, entry->option, waitSeconds);
  if (url && foundation::isWebAddress(url->absoluteString())) {
    advancedLogger.info("HTTP RESPONSE Redirect {}", url->absoluteString());
    return std::make_shared<HTTPRedirectResponse>(url->absoluteString());
  }
  // A registered item that gives nothing: the renderer that was handed it learns why it cannot
  // play it.
  postUnavailable(entry->item);
  return notFound();
}
