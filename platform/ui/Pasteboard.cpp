#include "platform/ui/Pasteboard.h"

#include <utility>

namespace ui {

namespace {

std::shared_ptr<Pasteboard>& generalPasteboard() {
  static std::shared_ptr<Pasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
  return pasteboard;
}

}  // namespace

Pasteboard& Pasteboard::general() {
  return *generalPasteboard();
}

void Pasteboard::setGeneral(std::shared_ptr<Pasteboard> pasteboard) {
  generalPasteboard() = pasteboard ? std::move(pasteboard) : std::make_shared<MemoryPasteboard>();
}

}  // namespace ui
