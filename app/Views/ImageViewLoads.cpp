#include "app/Views/ImageViewLoads.h"

#include <utility>

ImageViewLoads::ImageViewLoads() : entries_(std::make_shared<Entries>()) {}

void ImageViewLoads::show(const ui::ImageViewPtr& view, const Ask& ask) {
  if (!view || !ask) return;
  // A view that went away may have left its address to a new one.
  std::erase_if(*entries_, [](const auto& entry) { return entry.second.view.expired(); });
  cancel(*view);
  const uint64_t request = ++lastRequest_;
  (*entries_)[view.get()] = Entry{view, request, {}};
  std::weak_ptr<Entries> weakEntries = entries_;
  std::weak_ptr<ui::ImageView> weakView = view;
  PictureRequest work = ask([weakEntries, weakView, request](std::optional<graphics::Image> image) {
    auto entries = weakEntries.lock();
    auto target = weakView.lock();
    if (!entries || !target) return;
    auto current = entries->find(target.get());
    if (current == entries->end() || current->second.request != request) return;
    target->setImage(std::move(image));
  });
  // The answer may have come already, and even a newer request for the same view meanwhile.
  if (auto current = entries_->find(view.get()); current != entries_->end() && current->second.request == request) {
    current->second.work = std::move(work);
  }
}

void ImageViewLoads::cancel(const ui::ImageView& view) {
  auto current = entries_->find(&view);
  if (current == entries_->end()) return;
  PictureRequest work = std::move(current->second.work);
  entries_->erase(current);
  work.cancel();
}
