/*
 * Keeps the device registry in step with cast discovery: a receiver of a listed kind is wrapped in
 * a CastRenderer and added, and a lost one is taken out by its id. The registry's answer decides
 * whether the change is logged.
 */
#include "app/streaming/CastDeviceFinder.h"

#include "app/model/DataModel.h"
#include "app/model/DeviceSearch.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/CastRenderer.h"

#include <cstddef>
#include <memory>

namespace {

bool isListedKind(cast::DeviceType type) {
  return type == cast::DeviceType::tv || type == cast::DeviceType::speaker || type == cast::DeviceType::speakerGroup;
}

}  // namespace

void CastDeviceFinder::didInsertDevice(const cast::DevicePtr& device, size_t) {
  if (!device || !isListedKind(device->type)) return;
  auto& model = DataModel::shared();
  // Discovery may report a receiver again (an address change, a second instance name): the
  // screens must not show it twice.
  if (firstIndexOfDevice(model.devices, device->deviceId)) return;
  auto renderer = std::make_shared<CastRenderer>(device);
  if (model.addDevice(renderer)) advancedLogger.info("device added {} {}", device->deviceId, renderer->name());
}

void CastDeviceFinder::didRemoveDevice(const cast::DevicePtr& device, size_t) {
  if (!device) return;
  // Goes by id alone, so the kind is not checked again.
  if (DataModel::shared().removeDevice(device->deviceId)) {
    advancedLogger.info("device removed {}", device->friendlyName.value_or(""));
  }
}
