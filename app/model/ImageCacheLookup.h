#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Image.h"

// Asks the image cache (memory, then disk) whether it holds an image for `key`, and waits for the
// answer (at most 10 s). Must not be called on the queue the cache answers on; the HTTP server
// calls it on its connection queue.
class ImageCacheLookup {
 public:
  static std::optional<graphics::Image> cachedImage(const std::optional<std::string>& key);
};
