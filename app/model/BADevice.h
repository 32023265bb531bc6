#pragma once

#include <memory>
#include <optional>
#include <string>

// Any device or media source the app knows: a renderer, a media server, the computer's own
// library. The registry finds, dedupes and removes devices by `id`. Main thread only.
class BADevice {
 public:
  virtual ~BADevice() = default;

  virtual std::string id() const = 0;
  virtual std::string name() const = 0;
  virtual std::optional<std::string> manufacture() const = 0;
  virtual std::optional<std::string> modelName() const = 0;
  virtual std::optional<std::string> modelNumber() const = 0;
  virtual std::optional<std::string> host() const = 0;          // the device's own address
  virtual std::optional<std::string> localAddress() const = 0;  // this computer's address toward it
  virtual std::optional<std::string> icon() const = 0;          // URL text of its icon
  virtual bool isReady() const = 0;

  // A free slot for the screens; nothing in discovery or control reads it.
  std::shared_ptr<void> userData;
};

using BADevicePtr = std::shared_ptr<BADevice>;
