/*
 * Turns the user's choice of playback device into a renderer object, and answers what a page must
 * know before sending an item to it. The choice is shared state, an id in DataModel's
 * curRendererId, looked up in the registry on each request rather than kept as a pointer. A null
 * renderer is therefore an ordinary result, and the helpers here that accept one treat it as this
 * computer. Both rendererForActivation and withoutPicturelessSpeaker rewrite that id, so a later
 * selectedRenderer follows their decision.
 */
#include "app/playback/PageRenderer.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/model/DataModel.h"
#include "app/model/LocalMusicItem.h"
#include "app/model/Util.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/PeerQuirks.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/foundation/DeviceInfo.h"

bool isThisComputer(const std::optional<std::string>& rendererId) {
  return !rendererId || *rendererId == foundation::DeviceInfo::deviceName();
}

std::string thisComputerShownName() {
  return foundation::DeviceInfo::deviceName();
}

std::string shownName(const BARenderControl* renderer) {
  if (!renderer || renderer->isLocal()) return thisComputerShownName();
  return renderer->name();
}

// Compares ids, not pointers, so a renderer registered again as a new object under the same id
// still counts as present.
bool hasLeftTheRegistry(const BARenderControl& renderer) {
  if (renderer.isLocal()) return false;
  const auto& registered = DataModel::shared().renderers();
  return std::none_of(registered.begin(), registered.end(), [&](const BARenderControlPtr& candidate) {
    return candidate && candidate->id() == renderer.id();
  });
}

BARenderControlPtr selectedRenderer() {
  const auto& chosen = DataModel::shared().curRendererId;
  if (!chosen) return nullptr;
  for (const auto& candidate : DataModel::shared().renderers()) {
    if (candidate && candidate->id() == *chosen) return candidate;
  }
  // The id matches no registered renderer; it stays stored, so the same choice works again once
  // that renderer is registered.
  return nullptr;
}

BARenderControlPtr rendererForActivation(const SSDPDevicePtr& destination) {
  if (!destination) return selectedRenderer();
  auto& model = DataModel::shared();
  // The same television found both by SSDP and by the cast library plays through the latter.
  if (auto cast = castRendererMatching(destination->uuid())) {
    model.curRendererId = cast->id();
    return cast;
  }
  // Stored before the lookup, so the choice holds even when the device is not registered and null
  // is returned.
  model.curRendererId = destination->uuid();
  return selectedRenderer();
}

BARenderControlPtr withoutPicturelessSpeaker(const BARenderControlPtr& renderer) {
  // The cast yields null for no renderer and for other kinds, such as cast renderers, and these
  // pass through unchanged.
  auto upnp = std::dynamic_pointer_cast<UPnPRenderer>(renderer);
  if (!upnp) return renderer;
  auto maker = upnp->device()->properties.get("manufacturer");
  if (!maker || !PeerQuirks::matches(PeerRule::soundOnly, *maker)) return renderer;
  DataModel::shared().curRendererId = foundation::DeviceInfo::deviceName();
  return nullptr;
}

std::string startingPlaybackText(const std::string& rendererName) {
  return withDeviceName(localizedString("starting_playback_on_device_name"), rendererName);
}

std::string withDeviceName(std::string text, const std::string& rendererName) {
  const std::string placeholder = "[DEVICE_NAME]";
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), rendererName);
  return text;
}

bool songGoesTo(const LocalMusicItem& song, const BARenderControl& renderer, PreviewOption& option) {
  // A network renderer cannot read this computer's library: the song goes out as its own file
  // when the renderer's sink list takes its type, else as an exported file.
  option.protocolInfo = renderer.protocolInfo();
  // Needs the sink list set above; on false, the option keeps that list but its transcoding is not
  // switched on here.
  if (!song.canBeSent(option)) return false;
  option.transcoding = Transcoding::on;
  return true;
}

bool showsPicturesInASlideShow(const BARenderControl* renderer) {
  if (!renderer || renderer->isLocal()) return false;
  auto model = renderer->modelName();
  return model && PeerQuirks::matches(PeerRule::slideShow, *model);
}
