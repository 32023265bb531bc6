#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/ConcurrentDictionary.h"
#include "app/streaming/SSDPExplorer.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Url.h"

// The app's record of one UPnP device: everything it learns (SSDP headers, description fields,
// control URLs, the last error) as text in `properties`, and the serial queue on which its SOAP
// calls run. Posts "deviceUpdated" (object: the record) on the thread of the change whenever
// something observers care about changed. Always made with `make`.
class SSDPDevice : public std::enable_shared_from_this<SSDPDevice> {
 public:
  using ActionArguments = std::vector<std::pair<std::string, std::string>>;
  using ActionAnswer = std::map<std::string, std::string>;

  static std::shared_ptr<SSDPDevice> make(const SSDPHeaders& headers);

  // The queue "renderer" of this device's SOAP calls, made on first use.
  dispatch::SerialQueuePtr queue();

  std::string uuid() const;
  void setUuid(std::string uuid);

  ConcurrentDictionary<std::string, std::string> properties;

  bool isDLNAServer() const;
  void update(const SSDPHeaders& headers);
  std::string displayName() const;
  std::string deviceKindInfoKey() const;

  // Description (fetch, parse, embedded devices) and the URLs resolved from it. getDescription is
  // called on the main queue; results are stored (and "deviceUpdated" posted) on the main queue or,
  // for the second attempt, on the HTTP client's callback thread. At most one fetch starts per 30 s.
  // Relative URLs resolve against the description's URLBase when it has one, else its own URL.
  void getDescription(bool retry);
  std::optional<foundation::Url> iconURL();
  std::optional<std::string> controlURL(const std::string& service);

  // Sends one SOAP action on this device's queue (actions of one device run one after another);
  // `complete` runs exactly once on the main queue with the answer table. Argument values are raw
  // text: they are XML-escaped here. An answer with "error" is a failure ("UPnPError" with the
  // fault's "errorCode", or a reason with the HTTP status as "errorCode"); an empty table is a
  // success without values. Without a control URL for the service the answer is an error at once.
  // Call on the main queue.
  void postAction(const std::string& service, const std::string& action, const std::optional<ActionArguments>& argument,
                  std::function<void(const ActionAnswer&)> complete);

  // Seconds since 1970 as the record reads them for "aliveTime" and the description throttle.
  // Tests replace the wall clock with their own (an empty function puts it back).
  static double now();
  static void setClockForTesting(std::function<double()> clock);

  static bool isRootDeviceAnnouncement(const SSDPHeaders& headers);
  static bool isExcludedServer(const SSDPHeaders& headers);
  // The completion every sender of GetProtocolInfo hands to postAction; runs on the main queue.
  static void handleProtocolInfo(const ActionAnswer& answer, const std::shared_ptr<SSDPDevice>& device);

 private:
  explicit SSDPDevice(const SSDPHeaders& headers);

  mutable std::mutex mutex_;  // guards uuid_ and queue_: a description retry writes from the HTTP thread
  std::string uuid_;
  dispatch::SerialQueuePtr queue_;
};

using SSDPDevicePtr = std::shared_ptr<SSDPDevice>;
