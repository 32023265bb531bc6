#include "app/model/ImageLoading.h"

#include <memory>
#include <unordered_map>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpHeaders.h"
#include "platform/webimage/ImageCache.h"
#include "platform/webimage/ImageDownloader.h"

namespace {

// One request to fill one view. Main queue only.
struct ViewLoad {
  std::weak_ptr<ui::ImageView> view;
  ImageLoadProgress progress;
  ImageLoadCompletion completion;
  webimage::DownloadToken token;
  bool finished = false;

  void finish(std::optional<graphics::Image> image, std::optional<std::string> error) {
    if (finished) return;
    finished = true;
    if (completion) completion(std::move(image), std::move(error));
  }
};

// The load each view is showing now: a newer load on a reused view (a table row) replaces the
// older one, whose late answer must not overwrite the newer picture.
std::unordered_map<const ui::ImageView*, std::shared_ptr<ViewLoad>>& currentLoads() {
  static std::unordered_map<const ui::ImageView*, std::shared_ptr<ViewLoad>> loads;
  return loads;
}

// The view, while it is alive and this load is still the one it shows.
ui::ImageViewPtr viewOf(const std::shared_ptr<ViewLoad>& load) {
  ui::ImageViewPtr view = load->view.lock();
  if (!view) return nullptr;
  auto it = currentLoads().find(view.get());
  return it != currentLoads().end() && it->second == load ? view : nullptr;
}

void endLoad(const ui::ImageViewPtr& view, const std::shared_ptr<ViewLoad>& load, std::optional<graphics::Image> image,
             std::optional<std::string> error) {
  currentLoads().erase(view.get());
  load->finish(std::move(image), std::move(error));
}

std::shared_ptr<ViewLoad> beginLoad(const ui::ImageViewPtr& view, ImageLoadProgress progress,
                                    ImageLoadCompletion completion) {
  auto& loads = currentLoads();
  std::erase_if(loads, [](const auto& entry) { return entry.second->view.expired(); });
  if (auto it = loads.find(view.get()); it != loads.end()) {
    std::shared_ptr<ViewLoad> replaced = it->second;
    replaced->token.cancel();
    // Later, not from inside this call: the replaced caller may well start yet another load.
    dispatch::main().async([replaced] { replaced->finish(std::nullopt, "cancelled"); });
  }
  auto load = std::make_shared<ViewLoad>();
  load->view = view;
  load->progress = std::move(progress);
  load->completion = std::move(completion);
  loads[view.get()] = load;
  return load;
}

void startDownload(const std::shared_ptr<ViewLoad>& load, const foundation::Url& url,
                   webimage::DecodeOptions decoding) {
  net::HttpHeaders headers;
  headers.add("User-Agent", kBrowserUserAgent);
  load->token = webimage::ImageDownloader::shared().download(
      url, std::move(headers),
      [load](int64_t received, int64_t expected) {
        if (load->progress && viewOf(load)) load->progress(received, expected);
      },
      [load](std::optional<graphics::Image> image, std::optional<std::string> error) {
        ui::ImageViewPtr view = viewOf(load);
        if (!view) return;
        if (image) view->setImage(image);
        endLoad(view, load, std::move(image), std::move(error));
      },
      decoding);
}

}  // namespace

void loadImage(const ui::ImageViewPtr& view, const std::optional<std::string>& url,
               std::optional<graphics::Image> placeholder, ImageLoadProgress progress, ImageLoadCompletion completion,
               webimage::DecodeOptions decoding) {
  if (!view) {
    if (completion) completion(std::nullopt, "empty source");
    return;
  }
  std::shared_ptr<ViewLoad> load = beginLoad(view, std::move(progress), std::move(completion));
  std::optional<foundation::Url> parsed = url ? foundation::Url::parse(*url) : std::nullopt;
  if (!parsed) {
    endLoad(view, load, std::nullopt, "empty source");
    return;
  }
  webimage::ImageCache& cache = webimage::ImageCache::shared();
  const std::string key = parsed->absoluteString();
  if (std::optional<graphics::Image> image = cache.imageFromMemory(key)) {
    view->setImage(image);
    endLoad(view, load, std::move(image), std::nullopt);
    return;
  }
  view->setImage(std::move(placeholder));
  cache.queryImage(
      key,
      [load, url = *parsed, decoding](std::optional<graphics::Image> image) {
        // On the cache's queue: the view and the load table belong to the main queue.
        dispatch::main().async([load, url, decoding, image = std::move(image)]() mutable {
          ui::ImageViewPtr view = viewOf(load);
          if (!view) return;
          if (image) {
            view->setImage(image);
            endLoad(view, load, std::move(image), std::nullopt);
          } else {
            startDownload(load, url, decoding);
          }
        });
      },
      decoding);
}
