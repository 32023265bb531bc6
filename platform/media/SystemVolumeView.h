#pragma once

#include <memory>

#include "platform/graphics/Geometry.h"
#include "platform/ui/View.h"

namespace media {

// A view holding one slider bound to the app's output volume (AudioSession): setting the slider's
// value, by code or by dragging it, sets the volume, and a volume change from elsewhere (the
// volume keys) moves the slider. Main thread only.
class SystemVolumeView : public ui::View {
 public:
  explicit SystemVolumeView(const graphics::Rect& frame = {});
  ~SystemVolumeView() override;

 private:
  int observer_ = 0;
};

}  // namespace media
