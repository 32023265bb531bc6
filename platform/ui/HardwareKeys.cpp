#include "platform/ui/HardwareKeys.h"

#include <utility>

namespace ui {

namespace {

struct Capture {
  int token = 0;
  HardwareKeys::VolumeKeyHandler handler;
};

// Never destroyed: the handler belongs to a screen, which must not go during exit.
Capture& current() {
  static auto* const capture = new Capture;
  return *capture;
}

int nextToken = 1;

}  // namespace

int HardwareKeys::captureVolumeKeys(VolumeKeyHandler handler) {
  current() = {nextToken++, std::move(handler)};
  return current().token;
}

void HardwareKeys::releaseVolumeKeys(int token) {
  if (current().token == token) current() = {};
}

bool HardwareKeys::volumeKeyPressed(bool up) {
  if (!current().handler) return false;
  // A copy: the handler may release or replace the capture.
  VolumeKeyHandler handler = current().handler;
  handler(up);
  return true;
}

}  // namespace ui
