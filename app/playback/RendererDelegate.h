#pragma once

#include <optional>
#include <string>

// What the renderer picker tells the screen that owns it. The screen records the choice (in
// `DataModel::curRendererId`) and restarts its playback there.
//
// The picker names the target by renderer id, never by row index or name: the registry can change
// between the moment the picker lists the renderers and the tap, and an index or a name would then
// point at another device. Main thread only.
class RendererDelegate {
 public:
  virtual ~RendererDelegate() = default;
  // This computer when `rendererId` is absent, else the renderer of `DataModel::renderers()` with
  // that id (it is in the registry when the call is made).
  virtual void selectRenderer(const std::optional<std::string>& rendererId) = 0;
};
