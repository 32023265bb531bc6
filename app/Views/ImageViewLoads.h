#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/model/PictureRequest.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"

// The pictures that one screen's (or one cell's) image views are waiting for. Cells are reused
// while their pictures are still on the way, so each view shows the answers of its newest request
// only: asking again for a view, or `cancel`, cancels the view's earlier request and drops its late
// answers. Nothing is kept for views that have gone. Answers reach the views before `show` returns
// or later from the main queue; once the owner is gone, late answers are dropped. Main queue only.
class ImageViewLoads {
 public:
  using Completion = std::function<void(std::optional<graphics::Image>)>;
  // Starts the model's work for one picture with the completion to hand over; returns its request.
  using Ask = std::function<PictureRequest(Completion completion)>;

  ImageViewLoads();
  ImageViewLoads(const ImageViewLoads&) = delete;
  ImageViewLoads& operator=(const ImageViewLoads&) = delete;

  // Asks for a picture for `view`. Every answer of this request is put into the view (an absent
  // image clears it) while it is the view's newest request.
  void show(const ui::ImageViewPtr& view, const Ask& ask);
  // Ends the view's request, if it has one: a row that shows a fixed picture now.
  void cancel(const ui::ImageView& view);

 private:
  struct Entry {
    std::weak_ptr<ui::ImageView> view;
    uint64_t request = 0;
    PictureRequest work;
  };
  using Entries = std::unordered_map<const ui::ImageView*, Entry>;

  std::shared_ptr<Entries> entries_;
  uint64_t lastRequest_ = 0;
};
