#include "app/streaming/UPnPServer.h"

#include <utility>

UPnPServer::UPnPServer(SSDPDevicePtr device) : device_(std::move(device)), id_(device_->uuid()) {}

std::string UPnPServer::name() const {
  return device_->displayName();
}

std::optional<std::string> UPnPServer::manufacture() const {
  return device_->properties.get("manufacturer");
}

std::optional<std::string> UPnPServer::modelName() const {
  return device_->properties.get("modelName");
}

std::optional<std::string> UPnPServer::modelNumber() const {
  return device_->properties.get("modelNumber");
}

std::optional<std::string> UPnPServer::host() const {
  return device_->properties.get("remoteHost");
}

std::optional<std::string> UPnPServer::localAddress() const {
  return device_->properties.get("localHost");
}

std::optional<std::string> UPnPServer::icon() const {
  auto url = device_->iconURL();
  if (!url) return std::nullopt;
  return url->absoluteString();
}
