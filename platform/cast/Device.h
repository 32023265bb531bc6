#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cast {

// The receiver kinds, numbered as the app's device filter counts them.
enum class DeviceType { generic = 0, tv = 1, speaker = 2, speakerGroup = 3, nearbyUnpaired = 4 };

// The capability bits a receiver advertises in its "ca" TXT value.
namespace capability {
constexpr uint32_t kVideoOut = 1 << 0;
constexpr uint32_t kVideoIn = 1 << 1;
constexpr uint32_t kAudioOut = 1 << 2;
constexpr uint32_t kAudioIn = 1 << 3;
constexpr uint32_t kMultizoneGroup = 1 << 5;
}  // namespace capability

struct DeviceIcon {
  std::string url;  // absolute http URL on the receiver
  int width = 0;    // 0 when the receiver does not say
  int height = 0;

  friend bool operator==(const DeviceIcon&, const DeviceIcon&) = default;
};

// A cast receiver as discovery (or a test) knows it. Discovery keeps one object per receiver and
// updates it in place on the main queue when the receiver's announcement changes, so a holder of
// the pointer always sees the latest address and name; read it on the main queue only.
struct Device {
  static constexpr uint16_t kDefaultPort = 8009;
  // Receivers serve their setup pages and icons over plain HTTP on this port.
  static constexpr uint16_t kHttpPort = 8008;

  std::string deviceId;                    // the receiver's "id": stable across restarts
  std::optional<std::string> friendlyName;  // "fn"
  std::optional<std::string> modelName;     // "md"
  std::optional<std::string> deviceVersion;  // "ve"
  std::string statusText;                   // "rs": what the receiver is showing, may be empty
  std::string address;                      // numeric IPv4 text
  uint16_t port = kDefaultPort;
  uint32_t capabilities = 0;                // capability bits
  DeviceType type = DeviceType::generic;
  std::vector<DeviceIcon> icons;
  std::string serviceName;                  // the DNS-SD instance name it was found under

  bool isSameDevice(const Device& other) const { return !deviceId.empty() && deviceId == other.deviceId; }
  bool hasCapability(uint32_t bits) const { return (capabilities & bits) == bits; }

  // The kind a receiver's capability bits describe: a group when it says so, a TV when it has
  // video out, a speaker when it has audio out only.
  static DeviceType typeForCapabilities(uint32_t capabilities);

  friend bool operator==(const Device&, const Device&) = default;
};

using DevicePtr = std::shared_ptr<const Device>;

}  // namespace cast
