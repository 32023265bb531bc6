#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/webimage/ImageDecoder.h"

// Loads the image at `url` into the view through the image downloader and cache, showing
// `placeholder` meanwhile, with a browser User-Agent (some media servers refuse other clients).
// `progress` gets received and expected bytes (expected < 1 when unknown); `completion` gets the
// image or an error text. Without a usable URL the completion gets an "empty source" error at once.
// `decoding` says how the downloaded (or disk-cached) bytes become the picture.
// All callbacks run on the main queue; a view released meanwhile gets nothing.
using ImageLoadProgress = std::function<void(int64_t received, int64_t expected)>;
using ImageLoadCompletion = std::function<void(std::optional<graphics::Image> image, std::optional<std::string> error)>;

void loadImage(const ui::ImageViewPtr& view, const std::optional<std::string>& url,
               std::optional<graphics::Image> placeholder, ImageLoadProgress progress, ImageLoadCompletion completion,
               webimage::DecodeOptions decoding = {});

inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.0.2 "
    "Safari/605.1.15";
