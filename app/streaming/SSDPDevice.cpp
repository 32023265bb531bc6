/*
 * Keeps one UPnP device's stored properties in step with its SSDP messages and answers questions
 * from them: whether it is gone, what to call it, which icon fits. The static helpers judge raw
 * headers without needing a record. For a record, update() sorts a message by sender and NTS,
 * writes the properties, and posts the notification last, so observers find the new values in
 * place. The record's mutex covers its uuid and queue here, while the test clock has a lock of its
 * own.
 */
#include "app/streaming/SSDPDevice.h"

#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/PeerQuirks.h"
#include "app/streaming/UPnPDeviceTypes.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <chrono>
#include <string_view>

namespace {

std::mutex clockMutex;
std::function<double()> testClock;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::optional<std::string> header(const SSDPHeaders& headers, const std::string& key) {
  auto found = headers.find(key);
  return found == headers.end() ? std::nullopt : std::optional(found->second);
}

std::string parseUUID(const SSDPHeaders& headers) {
  auto usn = header(headers, "usn");
  // A missing or unreadable USN yields a generated uuid, so the record still has an identity of
  // its own rather than an empty one.
  if (!usn) return foundation::makeUuid();
  if (auto uuid = SSDPDevice::uuidOfUsn(*usn)) return *uuid;
  advancedLogger.error("can not parse UUID {}", *usn);
  return foundation::makeUuid();
}

bool namesTV(const std::string& text) {
  return PeerQuirks::matches(PeerRule::television, text);
}

}  // namespace

std::shared_ptr<SSDPDevice> SSDPDevice::make(const SSDPHeaders& headers) {
  // The constructor is private, so std::make_shared cannot reach it. The shared owner is required:
  // update() calls shared_from_this().
  return std::shared_ptr<SSDPDevice>(new SSDPDevice(headers));
}

SSDPDevice::SSDPDevice(const SSDPHeaders& headers) : properties(headers), uuid_(parseUUID(headers)) {
  // Stamped after the headers are copied, so it replaces a header of that name. `set` takes the
  // value first, then the key.
  properties.set(Util::decimalText(now()), "aliveTime");
}

double SSDPDevice::now() {
  {
    // The test clock runs under this lock, so it must not call now() or setClockForTesting()
    // itself: std::mutex is not recursive.
    std::lock_guard lock(clockMutex);
    if (testClock) return testClock();
  }
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SSDPDevice::setClockForTesting(std::function<double()> clock) {
  std::lock_guard lock(clockMutex);
  testClock = std::move(clock);
}

dispatch::SerialQueuePtr SSDPDevice::queue() {
  // Creation happens under the lock so that two threads asking first at once get the same queue;
  // two queues would not keep one order.
  std::lock_guard lock(mutex_);
  if (!queue_) queue_ = dispatch::SerialQueue::make("renderer");
  return queue_;
}

std::string SSDPDevice::uuid() const {
  std::lock_guard lock(mutex_);
  return uuid_;
}

void SSDPDevice::setUuid(std::string uuid) {
  std::lock_guard lock(mutex_);
  uuid_ = std::move(uuid);
}

bool SSDPDevice::isDLNAServer() const {
  // The maker's own server is ruled out before the type is looked at, even if it describes itself
  // as a media server. The header spells the name with a hyphen, the model name with a space. A
  // device whose type is not yet stored also gives false.
  if (contains(properties.get("server").value_or(""), "Kelo-Hearthbox")) return false;
  if (contains(properties.get("modelName").value_or(""), "Kelo Hearthbox")) return false;
  auto deviceType = properties.get("deviceType");
  return deviceType && contains(*deviceType, kMediaServerType);
}

// SSDP messages arrive on the main queue only, so the read of the stored state and the writes
// that follow never interleave with another update.
void SSDPDevice::update(const SSDPHeaders& headers) {
  auto nts = header(headers, "nts");
  // A message without NTS is a search answer and counts as an announcement, just like alive and
  // update.
  const bool announces = !nts || *nts == "ssdp:alive" || *nts == "ssdp:update";
  const bool moved = announces && isNewLocation(headers);
  if (announces && !isFromDeviceHost(headers)) {
    // Another host speaking for this UUID: it may only ever offer a new location, weighed apart.
    if (moved) {
      weighNewLocation(headers, false);
    } else {
      refuseAnnouncement(headers, "it is not the host that has it");
    }
    return;
  }
  properties.set(Util::decimalText(now()), "aliveTime");
  // Both flags must be read before anything is stored: storing an alive message overwrites the
  // "nts" that isGone() reads, and a returning device would look as if it had never left.
  bool described = properties.contains("deviceType");
  bool wasGone = isGone();
  auto storeAll = [&] {
    for (const auto& [key, value] : headers) {
      // Where the device is changes only once a new location's description was read and accepted.
      if (moved && (key == "location" || key == "remoteHost" || key == "localHost")) continue;
      properties.set(value, key);
    }
  };
  bool post = false;
  if (!nts) {
    storeAll();
    // A search answer brings no NTS, so a farewell stored earlier would stay and isGone() would
    // remain true; this overwrites it.
    properties.set("ssdp:alive", "nts");
    properties.set("alive", "update");
    post = !described || wasGone;
  } else if (*nts == "ssdp:alive") {
    storeAll();
    properties.set("alive", "update");
    // Repeated alive messages of a described, present device stay silent. After a farewell the
    // next one posts, since wasGone is true; an undescribed device posts each time.
    post = !described || wasGone;
  } else if (*nts == "ssdp:byebye") {
    markGone();
    // The farewell's own headers are not stored, and a device that was never described leaves
    // without a notification.
    post = described;
  } else if (*nts == "ssdp:update") {
    storeAll();
    properties.set("update", "update");
    post = true;
  }
  if (moved) weighNewLocation(headers, true);
  if (post) foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, shared_from_this());
}

bool SSDPDevice::isNewLocation(const SSDPHeaders& headers) const {
  auto announced = header(headers, "location");
  auto stored = properties.get("location");
  // With no stored location nothing has moved: the first one is stored directly by update().
  if (!announced || !stored || *announced == *stored) return false;
  // A LOCATION on another host than the sender is stored moved to the sender: the same LOCATION
  // announced again is no move.
  auto target = descriptionTarget(*announced, header(headers, "remoteHost"), header(headers, "localHost"));
  // An announced location that gives no usable target counts as new, so update() keeps it out of
  // the properties and hands it on to be weighed.
  return !target || *target != *stored;
}

bool SSDPDevice::isGone() const {
  return contains(properties.get("nts").value_or(""), "ssdp:byebye");
}

// Posts nothing itself; a caller that wants observers told must do so, as update() does for a
// farewell.
void SSDPDevice::markGone() {
  properties.set("ssdp:byebye", "nts");
  properties.set("byebye", "update");
}

std::string SSDPDevice::displayName() const {
  for (const char* key : {"friendlyName", "modelName", "modelDescription"}) {
    // Empty values are passed over like absent ones: an empty friendlyName with modelName "X100"
    // gives "X100".
    if (auto value = properties.get(key); value && !value->empty()) return *value;
  }
  return localizedString("check_details_not_identified");
}

// The first match wins, in the order device type, server, friendly name, model description, model
// name. A field that matches nothing falls through to the next: a server of "Linux" and a friendly
// name of "Home Router" give the router key, provided neither matches the television rule.
std::string SSDPDevice::deviceKindInfoKey() const {
  if (auto deviceType = properties.get("deviceType")) {
    if (contains(*deviceType, "WFADevice") || contains(*deviceType, "InternetGatewayDevice"))
      return "Info_router_enable";
  }
  if (auto server = properties.get("server")) {
    std::string lower = foundation::toLowerAscii(*server);
    if (contains(lower, "windows")) return "Info_pc_enable";
    if (namesTV(*server)) return "Info_tv_enable";
    // Must come before the plain "hearthbox" test, which also matches this longer text and would
    // turn a receiver into the HBX kind.
    if (contains(lower, "hearthbox receiver")) return "Info_mobile_enable";
    if (contains(lower, "hearthbox")) return "Info_HBX_enable";
    if (contains(lower, "router")) return "Info_router_enable";
  }
  if (auto friendlyName = properties.get("friendlyName")) {
    if (namesTV(*friendlyName)) return "Info_tv_enable";
    if (contains(foundation::toLowerAscii(*friendlyName), "router")) return "Info_router_enable";
  }
  if (auto modelDescription = properties.get("modelDescription")) {
    std::string lower = foundation::toLowerAscii(*modelDescription);
    if (namesTV(*modelDescription)) return "Info_tv_enable";
    if (contains(lower, "router")) return "Info_router_enable";
    if (contains(lower, "hearthbox receiver")) return "Info_mobile_enable";
    if (contains(lower, "hearthbox")) return "Info_HBX_enable";
  }
  if (auto modelName = properties.get("modelName")) {
    if (namesTV(*modelName)) return "Info_tv_enable";
    if (contains(foundation::toLowerAscii(*modelName), "router")) return "Info_router_enable";
  }
  return "Info_unknown_enable";
}

bool SSDPDevice::isDiscoveryKey(const std::string& key) {
  static const std::string_view kKeys[] = {"remoteHost",      "localHost",          "location",
                                           "descriptionHost", "announcedHost",      "icon",
                                           "cache-control",   "lastGetDescription", "aliveTime",
                                           "transportDescriptionURL"};
  if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) return true;
  // Covers the control URL of whichever service, by its ending: "AVTransportControlURL" matches,
  // "ControlURLs" does not. The comparison is case-sensitive.
  return std::string_view(key).ends_with("ControlURL");
}

bool SSDPDevice::isRootDeviceAnnouncement(const SSDPHeaders& headers) {
  // One match is enough: a NOTIFY names its target in NT, a search answer in ST, and the USN may
  // repeat it in either.
  for (const char* key : {"nt", "st", "usn"}) {
    if (contains(header(headers, key).value_or(""), "upnp:rootdevice")) return true;
  }
  return contains(header(headers, "server").value_or(""), "Kelo-Hearthbox");
}

std::optional<std::string> SSDPDevice::announcedUuid(const SSDPHeaders& headers) {
  if (headers.empty() || !isRootDeviceAnnouncement(headers) || isExcludedServer(headers)) return std::nullopt;
  auto usn = header(headers, "usn");
  // Unlike parseUUID(), no uuid is made up here: a message that names no device is turned away
  // instead of yielding a random identity.
  if (!usn) return std::nullopt;
  auto uuid = uuidOfUsn(*usn);
  if (!uuid) advancedLogger.error("can not parse UUID {}", *usn);
  return uuid;
}

bool SSDPDevice::isFarewell(const SSDPHeaders& headers) {
  auto nts = headers.find("nts");
  return nts != headers.end() && foundation::containsIgnoringCase(nts->second, "ssdp:byebye");
}

std::optional<std::string> SSDPDevice::uuidOfUsn(std::string_view usn) {
  auto parts = trimmedComponents(usn, "::");
  // Only the first part is examined, and the "uuid:" prefix stays in the result.
  // "upnp:rootdevice::uuid:1234" is therefore absent, although it holds a uuid further on.
  if (parts.empty() || !contains(parts.front(), "uuid:")) return std::nullopt;
  return parts.front();
}

bool SSDPDevice::isExcludedServer(const SSDPHeaders& headers) {
  // A message without a USN is not called excluded; announcedUuid() drops it by its own USN check.
  if (!headers.count("usn")) return false;
  auto server = header(headers, "server");
  if (!server) return false;
  // Stacks that announce root devices this app can neither play to nor browse.
  return contains(*server, "WINDOWS, UPnP/1.0, MicroStack/1.") || contains(*server, "COT/1.0");
}
