#include "app/streaming/UPnPRenderer.h"

#include "app/streaming/SSDPExplorer.h"

std::optional<std::string> UPnPRenderer::localAddress() const {
  if (auto local = device_->properties.get("localHost")) return local;
  return SSDPExplorer::localAddress(std::nullopt);
}
