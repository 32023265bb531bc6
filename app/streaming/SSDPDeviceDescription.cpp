#include "app/streaming/SSDPDevice.h"
#include "platform/foundation/Text.h"

#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/TvConversation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpClient.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/xml/Document.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string_view>

// The description fetch: a first GET with a 30 s deadline handled on the main queue, then on
// failure one more GET with a 60 s deadline whose received pieces are kept, so that a document
// cut short by its deadline can still be read. Completions of the HTTP client run on its callback
// thread; they hold the record weakly and do nothing once it is gone or its fetch was cancelled.
// They never write the record there: they hand what they received to the main queue or, for the
// pieces, to the record's queue.
// Fetches of all records share a few slots, so that a crowd of peers that never answer cannot
// hold an unbounded number of connections.

namespace {

constexpr double kThrottleSeconds = 30;
constexpr double kFirstAttemptTimeoutSeconds = 30;
constexpr double kSecondAttemptTimeoutSeconds = 60;
// Real descriptions are a few KiB; anything near this is a broken or hostile peer.
constexpr size_t kMaxDescriptionBytes = 1 << 20;
constexpr size_t kMaxLoggedDocumentChars = 4096;
constexpr size_t kMaxLoggedUrlChars = 512;

using DeviceRef = std::weak_ptr<SSDPDevice>;

}  // namespace

// The record's fetch: the request in flight (to cancel it) and a generation that a cancellation
// moves on, so that answers and waiting starts of an older generation are dropped.
struct SSDPDescriptionFetch {
  std::mutex mutex;
  uint64_t generation = 0;
  std::optional<net::HttpTask> task;

  uint64_t current() {
    std::lock_guard lock(mutex);
    return generation;
  }
  bool isCurrent(uint64_t expected) { return current() == expected; }
};

// A new location announced for a known UUID while it is weighed, and what is remembered of the
// hosts that announced one. The fetch (the old location's check, then the new description's read)
// has its own generation; the rest is read and written on the main queue only.
struct SSDPLocationMove {
  std::shared_ptr<SSDPDescriptionFetch> fetch = std::make_shared<SSDPDescriptionFetch>();
  std::optional<std::string> weighing;        // the new location, as it is read
  uint64_t generation = 0;                    // of `fetch`, for `weighing`
  std::optional<double> oldAnsweredAt;        // when the record's location last answered a check
  std::map<std::string, double> loggedHosts;  // other hosts, by when their announcement was logged

  bool isWeighing() const { return weighing && fetch->isCurrent(generation); }
};

namespace {

using FetchRef = std::shared_ptr<SSDPDescriptionFetch>;

// The slots shared by the description fetches of every record. A start that finds them all
// taken waits in line; when too many wait, the oldest gives way (a later announcement asks again).
class FetchSlots {
 public:
  struct Start {
    std::function<bool()> isLive;  // false once the record or its fetch is gone
    std::function<bool()> run;     // false: nothing was started
  };

  static FetchSlots& shared() {
    static auto* slots = new FetchSlots;  // completions may run while the process exits
    return *slots;
  }

  void submit(Start start) {
    {
      std::lock_guard lock(mutex_);
      if (inFlight_ >= SSDPDevice::kMaxDescriptionFetches) {
        if (waiting_.size() >= SSDPDevice::kMaxWaitingDescriptionFetches) {
          std::erase_if(waiting_, [](const Start& waiting) { return !waiting.isLive(); });
        }
        if (waiting_.size() >= SSDPDevice::kMaxWaitingDescriptionFetches) {
          waiting_.pop_front();
          ++skipped_;
        }
        waiting_.push_back(std::move(start));
        return;
      }
      ++inFlight_;
    }
    if (!start.run()) release();
  }

  // A fetch has ended: its slot goes to the next waiting start that still has a record.
  void release() {
    for (;;) {
      Start next;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
          --inFlight_;
          return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      if (next.run()) return;
    }
  }

  // How many waiting starts gave way since the last report; reports come at most every 10 s.
  size_t takeSkipped() {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (skipped_ == 0 || now - lastReport_ < std::chrono::seconds(10)) return 0;
    lastReport_ = now;
    return std::exchange(skipped_, 0);
  }

 private:
  std::mutex mutex_;
  size_t inFlight_ = 0;
  size_t skipped_ = 0;
  std::chrono::steady_clock::time_point lastReport_;
  std::deque<Start> waiting_;
};

// Starts `request` in a slot for the record's current fetch generation; `completion` runs on the
// client's callback thread after the slot is free, and only while the generation holds.
void startFetch(const DeviceRef& weak, const FetchRef& fetch, uint64_t generation, net::HttpRequest request,
                net::HttpProgress progress, std::function<void(net::HttpResponse)> completion) {
  if (size_t skipped = FetchSlots::shared().takeSkipped()) {
    advancedLogger.error("description fetches: {} waiting ones gave way to newer ones", skipped);
  }
  auto isLive = [weak, fetch, generation] { return !weak.expired() && fetch->isCurrent(generation); };
  FetchSlots::shared().submit(
      {isLive, [weak, fetch, generation, request = std::move(request), progress = std::move(progress),
                completion = std::move(completion)]() mutable {
         if (weak.expired()) return false;
         std::lock_guard lock(fetch->mutex);
         if (fetch->generation != generation) return false;
         fetch->task = net::HttpClient::shared().start(
             std::move(request), std::move(progress),
             [fetch, generation, completion = std::move(completion)](net::HttpResponse response) {
               FetchSlots::shared().release();
               {
                 std::lock_guard lock(fetch->mutex);
                 if (fetch->generation != generation) return;
                 fetch->task.reset();
               }
               completion(std::move(response));
             });
         return true;
       }});
}

// --- Which hosts a description may come from ---

struct IpAddress {
  int family = 0;
  std::array<uint8_t, 16> bytes{};
  size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<IpAddress> parseAddress(std::string_view text) {
  std::string host(text.substr(0, text.find('%')));  // an IPv6 scope does not change the address
  IpAddress address;
  if (inet_pton(AF_INET, host.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (inet_pton(AF_INET6, host.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address.bytes.data(), kMapped, sizeof kMapped) == 0) {
      // An IPv4 address written as IPv6 reaches the IPv4 host.
      IpAddress mapped{AF_INET, {}};
      std::memcpy(mapped.bytes.data(), address.bytes.data() + 12, 4);
      return mapped;
    }
    return address;
  }
  return std::nullopt;
}

bool sameAddress(const IpAddress& a, const IpAddress& b) {
  return a.family == b.family && std::memcmp(a.bytes.data(), b.bytes.data(), a.size()) == 0;
}

// Loopback, and the unspecified address that connects to this computer too.
bool isLocalOnly(const IpAddress& address) {
  static const std::array<uint8_t, 16> kZero{};
  if (address.family == AF_INET)
    return address.bytes[0] == 127 || std::memcmp(address.bytes.data(), kZero.data(), 4) == 0;
  if (std::memcmp(address.bytes.data(), kZero.data(), 15) != 0) return false;
  return address.bytes[15] == 1 || address.bytes[15] == 0;
}

bool samePrefix(const IpAddress& a, const IpAddress& b, const IpAddress& mask) {
  if (a.family != b.family || a.family != mask.family) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a.bytes[i] & mask.bytes[i]) != (b.bytes[i] & mask.bytes[i])) return false;
  }
  return true;
}

IpAddress defaultMask(int family) {
  // A /24 or /64 when the receiving interface does not say.
  IpAddress mask{family, {}};
  std::fill_n(mask.bytes.begin(), family == AF_INET ? 3 : 8, 0xff);
  return mask;
}

std::string withHost(const foundation::Url& url, const std::string& host) {
  // Only the authority's host is replaced: the same text elsewhere in the URL is not an address.
  std::string_view current = url.host();
  size_t offset = static_cast<size_t>(current.data() - url.absoluteString().data());
  std::string rewritten = url.absoluteString();
  bool bracketed = offset > 0 && rewritten[offset - 1] == '[';
  std::string replacement = host;
  if (host.find(':') != std::string::npos && !bracketed) replacement = "[" + host + "]";
  if (host.find(':') == std::string::npos && bracketed) {
    rewritten.replace(offset - 1, current.size() + 2, replacement);
  } else {
    rewritten.replace(offset, current.size(), replacement);
  }
  return rewritten;
}

bool hostsEqual(std::string_view a, std::string_view b) {
  if (auto x = parseAddress(a), y = parseAddress(b); x && y) return sameAddress(*x, *y);
  return foundation::equalsIgnoringCase(a, b);
}

void postUpdated(const std::shared_ptr<SSDPDevice>& device) {
  foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, device);
}

std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

net::HttpRequest descriptionRequest(const std::string& url, double timeoutSeconds) {
  net::HttpRequest request("GET", url);
  request.headers.set("User-Agent", SSDPExplorer::userAgent());
  request.timeoutSeconds = timeoutSeconds;
  request.maxBodyBytes = kMaxDescriptionBytes;
  // A redirect could point anywhere, this computer included; the device serves its own description.
  request.followRedirects = false;
  return request;
}

// The document of a successful answer: an HTTP status from 200 to 399 and a body that is XML.
std::optional<xml::Document> describedDocument(const net::HttpResponse& response) {
  if (response.error || response.statusCode < 200 || response.statusCode >= 400) return std::nullopt;
  return xml::Document::parse(std::span<const uint8_t>(response.body));
}

std::string failureReason(const net::HttpResponse& response) {
  if (auto phrase = response.reasonPhrase()) return *phrase;
  if (response.error) return response.error->message;
  return "Unknown";
}

std::string resultSummary(const net::HttpResponse& response) {
  if (response.statusCode != 0) return fmt::format("(GET answered with status {})", response.statusCode);
  return "(GET got no answer)";
}

void storeErrorCode(SSDPDevice& device, const net::HttpResponse& response) {
  device.properties.set(response.statusCode != 0 ? std::optional(std::to_string(response.statusCode)) : std::nullopt,
                        "errorCode");
}

// A leaf element's text; the XML text of an element with children ("serviceList").
std::string elementValue(xml::Element element) {
  return element.children().empty() ? element.text() : element.outerXml();
}

// Embedded devices become records of their own that share the parent's description URL (and its
// URLBase), so their URLs resolve like the parent's. Only one level is expanded.
void parseDeviceList(const std::shared_ptr<SSDPDevice>& device, xml::Element deviceList,
                     const std::string& serviceUrl) {
  for (xml::Element child : deviceList.children()) {
    if (child.localName() == "device") {
      SSDPHeaders table;
      for (xml::Element field : child.children()) {
        std::string key(field.localName());
        if (SSDPDevice::isDiscoveryKey(key)) continue;
        table[key] = elementValue(field);
        if (key == "UDN" && table[key].starts_with("uuid:")) table["usn"] = table[key];
      }
      table["location"] = serviceUrl;
      if (auto host = device->properties.get("descriptionHost")) table["descriptionHost"] = *host;
      for (const char* key : {"remoteHost", "localHost", "announcedHost"}) {
        if (auto value = device->properties.get(key)) table[key] = *value;
      }
      table["update"] = "description";
      table.erase("error");
      if (auto base = device->properties.get("URLBase")) table["URLBase"] = *base;
      postUpdated(SSDPDevice::make(table));
    }
    device->properties.set("description", "updateInfo");
    device->properties.remove("error");
    postUpdated(device);
  }
}

void readTransportActions(const std::shared_ptr<SSDPDevice>& device);

// Copies the description into the record. Runs on the main queue, or on the record's queue for a
// document read from the second attempt's pieces.
void parseOneDocument(const std::shared_ptr<SSDPDevice>& device, const xml::Document& document,
                      const std::string& serviceUrl) {
  xml::Element root = document.root();
  advancedLogger.info("parse document: {}", root.outerXml().substr(0, kMaxLoggedDocumentChars));
  // The host that served this document: the only one its control and icon URLs may name.
  if (auto url = foundation::Url::parse(serviceUrl))
    device->properties.set(std::string(url->host()), "descriptionHost");
  xml::Element urlBase = root.firstChild("URLBase");
  device->properties.set(urlBase ? std::optional(std::string(foundation::trim(urlBase.text()))) : std::nullopt,
                         "URLBase");
  if (xml::Element description = root.firstChild("device")) {
    for (xml::Element child : description.children()) {
      std::string key(child.localName());
      if (SSDPDevice::isDiscoveryKey(key)) continue;
      std::string value = elementValue(child);
      device->properties.set(value, key);
      if (key == "UDN" && value.starts_with("uuid:") && value != device->uuid()) device->setUuid(value);
      if (key == "deviceList") parseDeviceList(device, child, serviceUrl);
    }
  } else {
    advancedLogger.error("parseOneDocument with firstchild failed!");
  }
  device->properties.set("description", "update");
  device->properties.remove("error");
  postUpdated(device);
  readTransportActions(device);
}

void getDescriptionWithProgress(const DeviceRef& weak, const FetchRef& fetch, uint64_t generation,
                                const std::string& url);

// Handles the answer of a fetch on the main queue. `retry` asks for the second attempt after a
// failure; a LOCATION whose host is not the address the device sent from is rewritten to that
// address and always retried there.
void parseDescriptionResult(const DeviceRef& weak, const FetchRef& fetch, uint64_t generation,
                            net::HttpResponse response, const std::string& serviceUrl, bool retry) {
  dispatch::main().async([weak, fetch, generation, response = std::move(response), serviceUrl, retry]() mutable {
    std::shared_ptr<SSDPDevice> device = weak.lock();
    if (!device || !fetch->isCurrent(generation)) return;
    if (auto document = describedDocument(response)) {
      parseOneDocument(device, *document, serviceUrl);
      return;
    }
    std::string reason = failureReason(response);
    std::string retryUrl = serviceUrl;
    auto location = device->properties.get("location");
    auto remoteHost = device->properties.get("remoteHost");
    std::optional<foundation::Url> locationUrl = location ? foundation::Url::parse(*location) : std::nullopt;
    if (locationUrl && !locationUrl->host().empty() && remoteHost) {
      if (!hostsEqual(locationUrl->host(), *remoteHost)) {
        std::string rewritten = withHost(*locationUrl, *remoteHost);
        device->properties.set(std::string(locationUrl->host()), "announcedHost");
        device->properties.set(rewritten, "location");
        retryUrl = rewritten;
        retry = true;
      }
      device->properties.set("descriptionError", "updateInfo");
      device->properties.set(reason, "error");
      storeErrorCode(*device, response);
      advancedLogger.error("get description {} {} {}", serviceUrl, resultSummary(response), reason);
      postUpdated(device);
    }
    advancedLogger.error("get description {} failed, responce: {}", serviceUrl, reason);
    if (retry) {
      getDescriptionWithProgress(weak, fetch, generation, retryUrl);
      return;
    }
    device->properties.set("descriptionError", "update");
    device->properties.set(reason, "error");
    storeErrorCode(*device, response);
    postUpdated(device);
  });
}

void getDescriptionWithProgress(const DeviceRef& weak, const FetchRef& fetch, uint64_t generation,
                                const std::string& url) {
  advancedLogger.info("getDescriptionWithProgress {} begin", url);
  // Progress and completion run on the client's one callback thread, so the buffer needs no lock.
  auto received = std::make_shared<std::string>();
  startFetch(
      weak, fetch, generation, descriptionRequest(url, kSecondAttemptTimeoutSeconds),
      [received](int64_t, int64_t, std::span<const uint8_t> piece) { received->append(piece.begin(), piece.end()); },
      [weak, fetch, generation, url, received](net::HttpResponse response) {
        advancedLogger.info("getDescriptionWithProgress {} done", url);
        if (response.error && response.error->kind == net::TransportError::Kind::tooLarge) {
          advancedLogger.error("getDescriptionWithProgress {} refused: larger than {} bytes", url,
                               kMaxDescriptionBytes);
          return;
        }
        if (describedDocument(response)) {
          advancedLogger.info("getDescriptionWithProgress result is ok");
          parseDescriptionResult(weak, fetch, generation, std::move(response), url, false);
        } else if (!received->empty() && response.statusCode < 300) {
          advancedLogger.info("getDescriptionWithProgress has data, try to parse");
          auto device = weak.lock();
          if (!device) return;
          // The pieces move off the client's thread; the record's fields are written on its own
          // queue, one after another with the SOAP answers that write them too.
          device->queue()->async([weak, fetch, generation, url, text = std::move(*received)] {
            auto device = weak.lock();
            if (!device || !fetch->isCurrent(generation)) return;
            if (auto document = xml::Document::parse(text)) parseOneDocument(device, *document, url);
          });
        } else {
          advancedLogger.info("getDescriptionWithProgress no data");
        }
      });
}

// The base of the record's relative URLs: its description's URLBase when that is a usable URL,
// else the description's own URL.
std::optional<foundation::Url> resolutionBase(const SSDPDevice& device) {
  for (const char* key : {"URLBase", "location"}) {
    if (auto text = device.properties.get(key)) {
      if (auto url = foundation::webAddressWithHost(foundation::trim(*text))) return url;
    }
  }
  return std::nullopt;
}

// The host that served the description; before one was fetched, the host of its location.
std::optional<std::string> descriptionHost(const SSDPDevice& device) {
  if (auto host = device.properties.get("descriptionHost")) return host;
  if (auto location = device.properties.get("location")) {
    if (auto url = foundation::webAddressWithHost(foundation::trim(*location)))
      return std::string(url->host());
  }
  return std::nullopt;
}

// Device-given URLs are followed only when they are http or https and stay on the host that
// served the description. A device whose LOCATION had to be moved to the address it sent from
// often still names the address it announced in URLBase and control URLs: those are moved the same
// way, to the host that answered, and never followed to the announced one.
std::optional<std::string> deviceUrl(const SSDPDevice& device, const std::optional<foundation::Url>& url) {
  if (!url || !foundation::isWebAddressWithHost(*url)) return std::nullopt;
  auto host = descriptionHost(device);
  if (host && hostsEqual(url->host(), *host)) return url->absoluteString();
  if (auto announced = device.properties.get("announcedHost"); host && announced && hostsEqual(url->host(), *announced))
    return withHost(*url, *host);
  advancedLogger.error("refused {}: not on the description's host {}",
                       url->absoluteString().substr(0, kMaxLoggedUrlChars), host.value_or("(none)"));
  return std::nullopt;
}

std::optional<std::string> resolveHttp(const SSDPDevice& device, const foundation::Url& base,
                                       std::string_view reference) {
  return deviceUrl(device, base.resolve(foundation::trim(reference)));
}

// One URL (`field`: "controlURL", "SCPDURL") of the first service in the record's service list
// whose type names `service` and whose URL resolves, kept to the description's host.
std::optional<std::string> serviceURL(const SSDPDevice& device, const std::string& service, const char* field) {
  auto serviceList = device.properties.get("serviceList");
  auto base = resolutionBase(device);
  if (!serviceList || !base) return std::nullopt;
  auto document = xml::Document::parse(*serviceList);
  if (!document) return std::nullopt;
  for (xml::Element entry : document->root().children()) {
    if (entry.localName() != "service") continue;
    xml::Element serviceType = entry.firstChild("serviceType");
    xml::Element url = entry.firstChild(field);
    if (!serviceType || !url || serviceType.text().find(service) == std::string::npos) continue;
    if (auto resolved = resolveHttp(device, *base, url.text())) return resolved;
  }
  return std::nullopt;
}

// The URL of a service's own description (its SCPDURL), resolved as the control URLs are.
std::optional<std::string> serviceDescriptionURL(const SSDPDevice& device, const std::string& service) {
  return serviceURL(device, service, "SCPDURL");
}

// Whether a service description names the action; absent when it is no service description with
// an action list (then it tells nothing).
std::optional<bool> listsAction(const net::HttpResponse& response, std::string_view action) {
  auto document = describedDocument(response);
  if (!document || document->root().localName() != "scpd") return std::nullopt;
  xml::Element actionList = document->root().firstChild("actionList");
  if (!actionList) return std::nullopt;
  // An AVTransport names Play and Stop at least: an empty list is no account of the service.
  bool any = false;
  for (xml::Element entry : actionList.children()) {
    if (entry.localName() != "action") continue;
    any = true;
    if (xml::Element name = entry.firstChild("name"); name && foundation::trim(name.text()) == action) return true;
  }
  if (!any) return std::nullopt;
  return false;
}

// A TV that cannot pause often says so only in its AVTransport service's action list (no Pause):
// read once per location of its description, so that the first pause tap already knows. The read
// runs beside the device's actions (the HTTP client, not the action chain), bounded like the
// description's; an unreadable list changes nothing (the answers to Pause still teach it).
void readTransportActions(const std::shared_ptr<SSDPDevice>& device) {
  auto url = serviceDescriptionURL(*device, "AVTransport");
  if (!url || device->properties.get("transportDescriptionURL") == *url) return;
  device->properties.set(*url, "transportDescriptionURL");
  DeviceRef weak = device;
  net::HttpClient::shared().start(
      descriptionRequest(*url, kFirstAttemptTimeoutSeconds), nullptr, [weak, url = *url](net::HttpResponse response) {
        dispatch::main().async([weak, url, response = std::move(response)] {
          auto device = weak.lock();
          if (!device) return;
          const std::optional<bool> pauses = listsAction(response, "Pause");
          // What this location's description says replaces what another's (or a 602) taught.
          DeviceManners::of(device->uuid()).described(url, pauses);
          if (!pauses) {
            advancedLogger.info("{} service description {} unread {}", device->uuid(),
                                url.substr(0, kMaxLoggedUrlChars), resultSummary(response));
            return;
          }
          advancedLogger.info("{} service description {} lists {}Pause", device->uuid(),
                              url.substr(0, kMaxLoggedUrlChars), *pauses ? "" : "no ");
        });
      });
}

// Stops a fetch, in flight or waiting for a slot: its answer is dropped. Any thread.
void cancelFetch(const FetchRef& fetch) {
  std::optional<net::HttpTask> task;
  {
    std::lock_guard lock(fetch->mutex);
    ++fetch->generation;
    task = std::exchange(fetch->task, std::nullopt);
  }
  if (task) task->cancel();
}

// The UDN a description names for its root device; absent when it names none.
std::optional<std::string> udnOf(const xml::Document& document) {
  xml::Element udn = document.root().firstChild("device").firstChild("UDN");
  if (!udn) return std::nullopt;
  return std::string(foundation::trim(udn.text()));
}

// Whether a location still serves the device: any HTTP answer counts (a busy device may answer
// with an error) except a description of another device (the address went to someone else).
bool stillServes(const net::HttpResponse& response, const std::string& uuid) {
  if (response.statusCode == 0) return false;
  if (auto document = describedDocument(response)) {
    auto udn = udnOf(*document);
    return !udn || *udn == uuid;
  }
  return true;
}

std::optional<std::string> headerOf(const SSDPHeaders& headers, const char* key) {
  auto found = headers.find(key);
  return found == headers.end() ? std::nullopt : std::optional(found->second);
}

// A new location on its way to being taken, as the announcement named it.
struct NewLocation {
  std::string target;     // where its description is read (the sender's address when it had to be)
  std::string announced;  // the LOCATION as written
  SSDPHeaders headers;    // the announcement
  bool fromDeviceHost = false;
};

// Moves the record to a new location whose description was read and names this device: the URLs
// learnt at the old place go, the ordinary fetch of the old place is dropped, and the document is
// taken as any description is.
void takeLocation(const std::shared_ptr<SSDPDevice>& device, const FetchRef& descriptionFetch, const NewLocation& moved,
                  const xml::Document& document, const std::string& why) {
  const std::string old = device->properties.get("location").value_or("");
  cancelFetch(descriptionFetch);
  for (const auto& [key, value] : device->properties.dictionary()) {
    if (key.ends_with("ControlURL")) device->properties.remove(key);
  }
  for (const char* key : {"icon", "URLBase", "descriptionHost", "announcedHost"}) device->properties.remove(key);
  device->properties.set(moved.target, "location");
  for (const char* key : {"remoteHost", "localHost"}) device->properties.set(headerOf(moved.headers, key), key);
  if (moved.target != moved.announced) {
    if (auto url = foundation::Url::parse(foundation::trim(moved.announced)))
      device->properties.set(std::string(url->host()), "announcedHost");
  }
  device->properties.set(Util::decimalText(SSDPDevice::now()), "lastGetDescription");
  advancedLogger.info("{} moved from {} to {}: {}", device->uuid(), old.substr(0, kMaxLoggedUrlChars),
                      moved.target.substr(0, kMaxLoggedUrlChars), why);
  parseOneDocument(device, document, moved.target);
}

}  // namespace

SSDPDevice::~SSDPDevice() {
  cancelDescription();
}

std::shared_ptr<SSDPDescriptionFetch> SSDPDevice::descriptionFetch() {
  std::lock_guard lock(mutex_);
  if (!fetch_) fetch_ = std::make_shared<SSDPDescriptionFetch>();
  return fetch_;
}

std::shared_ptr<SSDPLocationMove> SSDPDevice::locationMove() {
  std::lock_guard lock(mutex_);
  if (!move_) move_ = std::make_shared<SSDPLocationMove>();
  return move_;
}

void SSDPDevice::cancelDescription() {
  std::shared_ptr<SSDPDescriptionFetch> fetch;
  std::shared_ptr<SSDPLocationMove> move;
  {
    std::lock_guard lock(mutex_);
    fetch = fetch_;
    move = move_;
  }
  if (fetch) cancelFetch(fetch);
  if (move) cancelFetch(move->fetch);
}

bool SSDPDevice::isWeighingLocation() const {
  std::shared_ptr<SSDPLocationMove> move;
  {
    std::lock_guard lock(mutex_);
    move = move_;
  }
  return move && move->isWeighing();
}

bool SSDPDevice::isFromDeviceHost(const SSDPHeaders& headers) const {
  auto sender = headerOf(headers, "remoteHost");
  auto known = properties.get("remoteHost");
  std::optional<std::string> locationHost;
  if (auto location = properties.get("location")) {
    if (auto url = foundation::webAddressWithHost(foundation::trim(*location))) locationHost = std::string(url->host());
  }
  // A record made without an address (by hand) has nothing to hold a sender against.
  if (!known && !locationHost) return true;
  if (!sender) return !known;
  return (known && hostsEqual(*sender, *known)) || (locationHost && hostsEqual(*sender, *locationHost));
}

void SSDPDevice::refuseAnnouncement(const SSDPHeaders& headers, const std::string& why) {
  auto move = locationMove();
  const std::string sender = headerOf(headers, "remoteHost").value_or("a host that gave no address");
  const double at = now();
  auto logged = move->loggedHosts.find(sender);
  if (logged != move->loggedHosts.end() && at >= logged->second && at - logged->second < kImpostorLogSeconds) return;
  // The hosts remembered stay few: a crowd of them pushes out the one logged longest ago.
  constexpr size_t kMaxLoggedHosts = 32;
  if (logged == move->loggedHosts.end() && move->loggedHosts.size() >= kMaxLoggedHosts) {
    move->loggedHosts.erase(std::min_element(move->loggedHosts.begin(), move->loggedHosts.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  move->loggedHosts[sender] = at;
  advancedLogger.error("{} announced by {} at {}: not taken, {}", uuid(), sender.substr(0, kMaxLoggedUrlChars),
                       headerOf(headers, "location").value_or("no location").substr(0, kMaxLoggedUrlChars), why);
}

void SSDPDevice::weighNewLocation(const SSDPHeaders& headers, bool fromDeviceHost) {
  auto announced = headerOf(headers, "location");
  auto target = announced
                    ? descriptionTarget(*announced, headerOf(headers, "remoteHost"), headerOf(headers, "localHost"))
                    : std::nullopt;
  if (!target) {
    refuseAnnouncement(headers, "its location cannot be read");
    return;
  }
  auto move = locationMove();
  if (move->isWeighing()) {
    if (move->weighing == *target) return;
    // The device's own word replaces a weighing under way; another host's waits its turn.
    if (!fromDeviceHost) {
      refuseAnnouncement(headers, "another new location is being weighed");
      return;
    }
  }
  const std::string old = properties.get("location").value_or("");
  const double at = now();
  if (!fromDeviceHost && !old.empty() && move->oldAnsweredAt && at >= *move->oldAnsweredAt &&
      at - *move->oldAnsweredAt < kOldLocationRecheckSeconds) {
    refuseAnnouncement(headers, "its location " + old.substr(0, kMaxLoggedUrlChars) + " answers");
    return;
  }

  const FetchRef fetch = move->fetch;
  cancelFetch(fetch);
  const uint64_t generation = fetch->current();
  move->weighing = *target;
  move->generation = generation;
  const DeviceRef weak = weak_from_this();
  const FetchRef descriptionFetch = this->descriptionFetch();
  const NewLocation moved{*target, *announced, headers, fromDeviceHost};

  // Reads the new description; taken only when it names this device.
  auto readNew = [weak, fetch, generation, descriptionFetch, moved, move](std::string why) {
    advancedLogger.info("get description from  {} (a new location)", moved.target.substr(0, kMaxLoggedUrlChars));
    startFetch(
        weak, fetch, generation, descriptionRequest(moved.target, kFirstAttemptTimeoutSeconds), nullptr,
        [weak, fetch, generation, descriptionFetch, moved, move, why](net::HttpResponse response) {
          dispatch::main().async([weak, fetch, generation, descriptionFetch, moved, move, why,
                                  response = std::move(response)] {
            auto device = weak.lock();
            if (!device || !fetch->isCurrent(generation)) return;
            move->weighing.reset();
            auto document = describedDocument(response);
            if (!document) {
              if (moved.fromDeviceHost) {
                advancedLogger.error("{}: the description at its new location {} was not read {}: it stays at {}",
                                     device->uuid(), moved.target.substr(0, kMaxLoggedUrlChars),
                                     resultSummary(response),
                                     device->properties.get("location").value_or("").substr(0, kMaxLoggedUrlChars));
              } else {
                device->refuseAnnouncement(moved.headers, "its description was not read " + resultSummary(response));
              }
              return;
            }
            auto udn = udnOf(*document);
            const bool same = udn ? *udn == device->uuid() : moved.fromDeviceHost;
            if (!same) {
              device->refuseAnnouncement(
                  moved.headers, "its description names " + udn.value_or("no UDN").substr(0, kMaxLoggedUrlChars));
              return;
            }
            takeLocation(device, descriptionFetch, moved, *document, why);
          });
        });
  };

  if (fromDeviceHost || old.empty()) {
    readNew(fromDeviceHost ? "announced by its own host" : "it had no location");
    return;
  }
  // Another host: the record's location is asked first, and only its silence lets the new one in.
  advancedLogger.info("{}: {} announces a new location {}: asking {} first", uuid(),
                      headerOf(headers, "remoteHost").value_or("").substr(0, kMaxLoggedUrlChars),
                      target->substr(0, kMaxLoggedUrlChars), old.substr(0, kMaxLoggedUrlChars));
  startFetch(
      weak, fetch, generation, descriptionRequest(old, kOldLocationCheckSeconds), nullptr,
      [weak, fetch, generation, move, readNew, old, moved](net::HttpResponse response) {
        dispatch::main().async([weak, fetch, generation, move, readNew, old, moved, response = std::move(response)] {
          auto device = weak.lock();
          if (!device || !fetch->isCurrent(generation)) return;
          if (stillServes(response, device->uuid())) {
            move->weighing.reset();
            move->oldAnsweredAt = SSDPDevice::now();
            device->refuseAnnouncement(moved.headers, "its location " + old.substr(0, kMaxLoggedUrlChars) + " answers");
            return;
          }
          readNew(old.substr(0, kMaxLoggedUrlChars) + " no longer answers " + resultSummary(response));
        });
      });
}

std::optional<std::string> SSDPDevice::descriptionTarget(const std::string& location,
                                                         const std::optional<std::string>& remoteHost,
                                                         const std::optional<std::string>& localHost) {
  auto url = foundation::webAddressWithHost(foundation::trim(location));
  if (!url || !remoteHost) return std::nullopt;
  auto sender = parseAddress(*remoteHost);
  if (!sender) return std::nullopt;
  if (hostsEqual(url->host(), *remoteHost)) return url->absoluteString();

  // Another host than the sender: only a literal address of the sender's network (a device with
  // two addresses) that is not this computer, unless the message came from this computer.
  auto host = parseAddress(url->host());
  bool allowed = host && host->family == sender->family;
  if (allowed) {
    bool fromHere = isLocalOnly(*sender);
    IpAddress mask = defaultMask(sender->family);
    auto local = localHost ? parseAddress(*localHost) : std::nullopt;
    if (local && sameAddress(*local, *sender)) fromHere = true;
    std::vector<IpAddress> own;
    for (const auto& entry : net::NetworkInterfaces::list()) {
      auto address = parseAddress(entry.address);
      if (!address) continue;
      own.push_back(*address);
      if (sameAddress(*address, *sender)) fromHere = true;
      if (local && sameAddress(*address, *local)) {
        if (auto netmask = parseAddress(entry.netmask); netmask && netmask->family == address->family) mask = *netmask;
      }
    }
    bool isOwn = isLocalOnly(*host) ||
                 std::any_of(own.begin(), own.end(), [&](const IpAddress& a) { return sameAddress(a, *host); });
    if (isLocalOnly(*sender)) mask = defaultMask(sender->family);
    allowed = samePrefix(*host, *sender, mask) && (!isOwn || fromHere);
  }
  if (allowed) return url->absoluteString();
  return withHost(*url, *remoteHost);
}

void SSDPDevice::getDescription(bool retry) {
  double current = now();
  if (auto last = properties.get("lastGetDescription")) {
    // A skipped call leaves the window where the last real fetch put it.
    if (auto at = parseSeconds(*last); at && (*at > current || current - *at < kThrottleSeconds)) return;
  }
  auto location = properties.get("location");
  if (!location) {
    advancedLogger.error("location is nil");
    return;
  }
  properties.set(Util::decimalText(current), "lastGetDescription");
  auto target = descriptionTarget(*location, properties.get("remoteHost"), properties.get("localHost"));
  if (!target) {
    advancedLogger.error("get description refused: {} (sender {})", location->substr(0, kMaxLoggedUrlChars),
                         properties.get("remoteHost").value_or("unknown"));
    return;
  }
  if (*target != *location) {
    advancedLogger.info("location {} is not on the sender's network, asking {}",
                        location->substr(0, kMaxLoggedUrlChars), *target);
    if (auto announced = foundation::Url::parse(foundation::trim(*location)))
      properties.set(std::string(announced->host()), "announcedHost");
    properties.set(*target, "location");
  }
  advancedLogger.info("get description from  {}", *target);
  DeviceRef weak = weak_from_this();
  auto fetch = descriptionFetch();
  // A newer fetch replaces one still running (its answer would be older).
  cancelFetch(fetch);
  uint64_t generation = fetch->current();
  startFetch(weak, fetch, generation, descriptionRequest(*target, kFirstAttemptTimeoutSeconds), nullptr,
             [weak, fetch, generation, location = *target, retry](net::HttpResponse response) {
               advancedLogger.info("get description from {} done", location);
               parseDescriptionResult(weak, fetch, generation, std::move(response), location, retry);
             });
}

std::optional<foundation::Url> SSDPDevice::iconURL() {
  if (auto icon = properties.get("icon")) {
    if (auto checked = deviceUrl(*this, foundation::Url::parse(*icon))) return foundation::Url::parse(*checked);
    properties.remove("icon");
  }
  auto iconList = properties.get("iconList");
  auto base = resolutionBase(*this);
  if (!iconList || !base) return std::nullopt;
  auto document = xml::Document::parse(*iconList);
  if (!document) return std::nullopt;
  xml::Element url = document->root().firstChild("icon").firstChild("url");
  if (!url) return std::nullopt;
  auto resolved = resolveHttp(*this, *base, url.text());
  if (!resolved) return std::nullopt;
  properties.set(*resolved, "icon");
  return foundation::Url::parse(*resolved);
}

std::optional<std::string> SSDPDevice::controlURL(const std::string& service) {
  const std::string cacheKey = service + "ControlURL";
  if (auto cached = properties.get(cacheKey)) {
    if (auto checked = deviceUrl(*this, foundation::Url::parse(*cached))) return checked;
    properties.remove(cacheKey);
  }
  auto resolved = serviceURL(*this, service, "controlURL");
  if (resolved) properties.set(*resolved, cacheKey);
  return resolved;
}
