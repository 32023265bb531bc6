#pragma once

#include "app/model/LocalFileItem.h"

#include <memory>

// One of the demo files shipped with the app (a photo, a video, a song), used by the device
// screen's playback test. Its thumbnails come from the shared DemoThumbFactory, made once.
// Threads as for LocalFileItem.
class LocalDemoItem : public LocalFileItem {
 public:
  using LocalFileItem::LocalFileItem;

  void thumbnailImage(ImageCompletion completion) override;
};

using LocalDemoItemPtr = std::shared_ptr<LocalDemoItem>;
