#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/model/PictureRequest.h"
#include "platform/graphics/Image.h"
#include "platform/webimage/ImageDecoder.h"

// Loads the image at `url` through the image downloader and cache, with a browser User-Agent (some
// media servers refuse other clients): the memory cache answers before the call returns, otherwise
// the disk cache and then the network answer later. `progress` gets received and expected bytes
// (expected < 1 when unknown); `completion` runs exactly once with the image or an error text:
// "empty source" at once without a usable URL, "cancelled" (later, from the main queue) when the
// request is cancelled first. `decoding` says how the downloaded (or disk-cached) bytes become the
// picture. All callbacks run on the main queue; after a cancel no progress is reported and no
// download is started.
using ImageLoadProgress = std::function<void(int64_t received, int64_t expected)>;
using ImageLoadCompletion = std::function<void(std::optional<graphics::Image> image, std::optional<std::string> error)>;

PictureRequest loadImage(const std::optional<std::string>& url, ImageLoadProgress progress,
                         ImageLoadCompletion completion, webimage::DecodeOptions decoding = {});

inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.0.2 "
    "Safari/605.1.15";
