#include "app/streaming/SSDPDevice.h"

#include "app/model/AdvancedLogger.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/HttpClient.h"
#include "platform/xml/Document.h"

#include <cctype>
#include <charconv>
#include <span>
#include <string_view>

// The description fetch: a first GET with a 30 s deadline handled on the main queue, then on
// failure one more GET with a 60 s deadline whose received pieces are kept, so that a document
// cut short by its deadline can still be read. Completions of the HTTP client run on its callback
// thread; they hold the record weakly and do nothing once it is gone.

namespace {

constexpr double kThrottleSeconds = 30;
constexpr double kFirstAttemptTimeoutSeconds = 30;
constexpr double kSecondAttemptTimeoutSeconds = 60;
// Real descriptions are a few KiB; anything near this is a broken or hostile peer.
constexpr size_t kMaxDescriptionBytes = 1 << 20;

using DeviceRef = std::weak_ptr<SSDPDevice>;

void postUpdated(const std::shared_ptr<SSDPDevice>& device) {
  foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, device);
}

std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isHttpUrl(const foundation::Url& url) {
  std::string scheme(url.scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (scheme == "http" || scheme == "https") && !url.host().empty();
}

net::HttpRequest descriptionRequest(const std::string& url, double timeoutSeconds) {
  net::HttpRequest request("GET", url);
  request.headers.set("User-Agent", SSDPExplorer::userAgent());
  request.timeoutSeconds = timeoutSeconds;
  request.maxBodyBytes = kMaxDescriptionBytes;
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
void parseDeviceList(const std::shared_ptr<SSDPDevice>& device, xml::Element deviceList, const std::string& serviceUrl) {
  for (xml::Element child : deviceList.children()) {
    if (child.localName() == "device") {
      SSDPHeaders table;
      for (xml::Element field : child.children()) {
        std::string key(field.localName());
        table[key] = elementValue(field);
        if (key == "UDN" && table[key].starts_with("uuid:")) table["usn"] = table[key];
      }
      table["location"] = serviceUrl;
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

// Copies the description into the record. Runs on the main queue, or on the HTTP client's
// callback thread for a document read from the second attempt's pieces.
void parseOneDocument(const std::shared_ptr<SSDPDevice>& device, const xml::Document& document,
                      const std::string& serviceUrl) {
  xml::Element root = document.root();
  advancedLogger.info("parse document: {}", root.outerXml());
  xml::Element urlBase = root.firstChild("URLBase");
  device->properties.set(urlBase ? std::optional(std::string(trimmedText(urlBase.text()))) : std::nullopt, "URLBase");
  if (xml::Element description = root.firstChild("device")) {
    for (xml::Element child : description.children()) {
      std::string key(child.localName());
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
}

void getDescriptionWithProgress(const DeviceRef& weak, const std::string& url);

// Handles the answer of a fetch on the main queue. `retry` asks for the second attempt after a
// failure; a LOCATION whose host is not the address the device sent from is rewritten to that
// address and always retried there.
void parseDescriptionResult(const DeviceRef& weak, net::HttpResponse response, const std::string& serviceUrl,
                            bool retry) {
  dispatch::main().async([weak, response = std::move(response), serviceUrl, retry]() mutable {
    std::shared_ptr<SSDPDevice> device = weak.lock();
    if (!device) return;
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
      std::string_view host = locationUrl->host();
      if (host != *remoteHost) {
        // Only the authority's host is replaced: the same text elsewhere in the URL is not an address.
        size_t offset = static_cast<size_t>(host.data() - locationUrl->absoluteString().data());
        std::string rewritten = locationUrl->absoluteString();
        rewritten.replace(offset, host.size(), *remoteHost);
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
      getDescriptionWithProgress(weak, retryUrl);
      return;
    }
    device->properties.set("descriptionError", "update");
    device->properties.set(reason, "error");
    storeErrorCode(*device, response);
    postUpdated(device);
  });
}

void getDescriptionWithProgress(const DeviceRef& weak, const std::string& url) {
  advancedLogger.info("getDescriptionWithProgress {} begin", url);
  // Progress and completion run on the client's one callback thread, so the buffer needs no lock.
  auto received = std::make_shared<std::string>();
  net::HttpClient::shared().start(
      descriptionRequest(url, kSecondAttemptTimeoutSeconds),
      [received](int64_t, int64_t, std::span<const uint8_t> piece) { received->append(piece.begin(), piece.end()); },
      [weak, url, received](net::HttpResponse response) {
        advancedLogger.info("getDescriptionWithProgress {} done", url);
        if (response.error && response.error->kind == net::TransportError::Kind::tooLarge) {
          advancedLogger.error("getDescriptionWithProgress {} refused: larger than {} bytes", url, kMaxDescriptionBytes);
          return;
        }
        if (describedDocument(response)) {
          advancedLogger.info("getDescriptionWithProgress result is ok");
          parseDescriptionResult(weak, std::move(response), url, false);
        } else if (!received->empty()) {
          advancedLogger.info("getDescriptionWithProgress has data, try to parse");
          auto document = xml::Document::parse(*received);
          auto device = weak.lock();
          if (document && device) parseOneDocument(device, *document, url);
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
      if (auto url = foundation::Url::parse(trimmedText(*text)); url && isHttpUrl(*url)) return url;
    }
  }
  return std::nullopt;
}

// Device-given URLs are followed only when they are http or https.
std::optional<std::string> resolveHttp(const foundation::Url& base, std::string_view reference) {
  auto url = base.resolve(trimmedText(reference));
  if (!url || !isHttpUrl(*url)) return std::nullopt;
  return url->absoluteString();
}

}  // namespace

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
  advancedLogger.info("get description from  {}", *location);
  DeviceRef weak = weak_from_this();
  net::HttpClient::shared().start(descriptionRequest(*location, kFirstAttemptTimeoutSeconds), nullptr,
                                  [weak, location = *location, retry](net::HttpResponse response) {
                                    advancedLogger.info("get description from {} done", location);
                                    parseDescriptionResult(weak, std::move(response), location, retry);
                                  });
}

std::optional<foundation::Url> SSDPDevice::iconURL() {
  if (auto icon = properties.get("icon")) return foundation::Url::parse(*icon);
  auto iconList = properties.get("iconList");
  auto base = resolutionBase(*this);
  if (!iconList || !base) return std::nullopt;
  auto document = xml::Document::parse(*iconList);
  if (!document) return std::nullopt;
  xml::Element url = document->root().firstChild("icon").firstChild("url");
  if (!url) return std::nullopt;
  auto resolved = resolveHttp(*base, url.text());
  if (!resolved) return std::nullopt;
  properties.set(*resolved, "icon");
  return foundation::Url::parse(*resolved);
}

std::optional<std::string> SSDPDevice::controlURL(const std::string& service) {
  const std::string cacheKey = service + "ControlURL";
  if (auto cached = properties.get(cacheKey)) return cached;
  auto serviceList = properties.get("serviceList");
  auto base = resolutionBase(*this);
  if (!serviceList || !base) return std::nullopt;
  auto document = xml::Document::parse(*serviceList);
  if (!document) return std::nullopt;
  for (xml::Element entry : document->root().children()) {
    if (entry.localName() != "service") continue;
    xml::Element serviceType = entry.firstChild("serviceType");
    xml::Element control = entry.firstChild("controlURL");
    if (!serviceType || !control || serviceType.text().find(service) == std::string::npos) continue;
    if (auto resolved = resolveHttp(*base, control.text())) {
      properties.set(*resolved, cacheKey);
      return resolved;
    }
  }
  return std::nullopt;
}
