#pragma once

#include <functional>
#include <memory>

#include "app/model/MediaNode.h"
#include "app/playback/ImageZoomingView.h"

// Loads the preview image of `node`'s item, for the current settings, into `view`: the view is
// not ready and takes no touches meanwhile, shows a download ring while the item fetches the
// image, and once the image is there it becomes ready, shows it and reports its region at once
// (so the page hears `imagePreviewChanged`). An item that gives no image leaves the view not
// ready and calls `failed` (when given). A newer call for the same view cancels this one. Main
// thread; the image is put in from the main queue, holding the view weakly.
void showPreview(const MediaNode& node, const std::shared_ptr<ImageZoomingView>& view,
                 std::function<void()> failed = {});
