#include "app/streaming/UPnPRenderer.h"

#include <utility>

#include "app/streaming/SSDPExplorer.h"

UPnPRenderer::UPnPRenderer(SSDPDevicePtr device) : device_(std::move(device)), id_(device_->uuid()) {}

std::string UPnPRenderer::name() const {
  return device_->displayName();
}

std::optional<std::string> UPnPRenderer::manufacture() const {
  return device_->properties.get("manufacturer");
}

std::optional<std::string> UPnPRenderer::modelName() const {
  return device_->properties.get("modelName");
}

std::optional<std::string> UPnPRenderer::modelNumber() const {
  return device_->properties.get("modelNumber");
}

std::optional<std::string> UPnPRenderer::host() const {
  return device_->properties.get("remoteHost");
}

std::optional<std::string> UPnPRenderer::localAddress() const {
  if (auto local = device_->properties.get("localHost")) return local;
  return SSDPExplorer::localAddress(std::nullopt);
}

std::optional<std::string> UPnPRenderer::icon() const {
  auto url = device_->iconURL();
  if (!url) return std::nullopt;
  return url->absoluteString();
}
