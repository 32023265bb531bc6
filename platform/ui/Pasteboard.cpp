#include "platform/ui/Pasteboard.h"

#include <utility>

namespace ui {

namespace {

// Never destroyed: the desktop's clipboard, when installed, must not go during exit.
std::shared_ptr<Pasteboard>& generalPasteboard() {
  static auto* const pasteboard = new std::shared_ptr<Pasteboard>(std::make_shared<MemoryPasteboard>());
  return *pasteboard;
}

}  // namespace

Pasteboard& Pasteboard::general() {
  return *generalPasteboard();
}

void Pasteboard::setGeneral(std::shared_ptr<Pasteboard> pasteboard) {
  generalPasteboard() = pasteboard ? std::move(pasteboard) : std::make_shared<MemoryPasteboard>();
}

}  // namespace ui
