#include "app/streaming/SSDPDevice.h"

#include "app/model/AdvancedLogger.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/HttpClient.h"
#include "platform/xml/Document.h"
#include "platform/xml/Escape.h"

#include <span>
#include <string_view>

namespace {

constexpr double kActionTimeoutSeconds = 30;
// Browse answers of large folders are the biggest ones; a few MiB is far beyond any real page.
constexpr size_t kMaxAnswerBytes = 4 << 20;
// Failure lines quote the answer; an HTML error page need not fill the log.
constexpr size_t kMaxLoggedAnswerChars = 2048;
constexpr std::string_view kSoapUserAgent = "iOS/8.2 UPnP/1.0 DLNADOC/1.50 Kelo-Mobile/1.0";

std::string serviceType(const std::string& service) { return "urn:schemas-upnp-org:service:" + service + ":1"; }

std::string envelope(const std::string& service, const std::string& action,
                     const std::optional<SSDPDevice::ActionArguments>& argument) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "<s:Body>\r\n";
  text += "<u:" + action + " xmlns:u=\"" + serviceType(service) + "\">\r\n";
  if (argument) {
    for (const auto& [name, value] : *argument) text += "<" + name + ">" + xml::escape(value) + "</" + name + ">\r\n";
  }
  text += "</u:" + action + ">\r\n</s:Body>\r\n</s:Envelope>\r\n";
  return text;
}

std::string failureReason(const net::HttpResponse& response) {
  if (auto phrase = response.reasonPhrase()) return *phrase;
  if (response.error) return response.error->message;
  return "Unknown";
}

// Every child element of `element` that has text, by its name without prefix.
void addTexts(xml::Element element, SSDPDevice::ActionAnswer& answer) {
  for (xml::Element child : element.children()) {
    std::string text = child.text();
    if (!text.empty()) answer[std::string(child.localName())] = std::move(text);
  }
}

// Reads a parsed answer; absent when it is neither a fault nor a success, so that it fails as an
// unreadable one does (a well-formed XHTML error page is XML too).
std::optional<SSDPDevice::ActionAnswer> readDocument(const xml::Document& document, const net::HttpResponse& response,
                                                     const std::string& url, const std::string& service,
                                                     const std::string& action) {
  SSDPDevice::ActionAnswer answer;
  xml::Element first = *document.root().firstChild("Body").children().begin();
  if (first && first.name().find("Fault") != std::string_view::npos) {
    addTexts(first.firstChild("detail").firstChild("UPnPError"), answer);
    answer["error"] = "UPnPError";
    auto field = [&answer](const std::string& key) {
      auto found = answer.find(key);
      return found == answer.end() ? std::string() : found->second;
    };
    advancedLogger.info("postAction {} {} {} failed, error: {} {}", url, service, action, field("errorCode"),
                        field("errorDescription"));
    return answer;
  }
  if (!response.isSuccess()) return std::nullopt;
  if (first) addTexts(first, answer);
  return answer;
}

SSDPDevice::ActionAnswer exchange(SSDPDevice& device, const std::string& url, const std::string& service,
                                  const std::string& action, const std::optional<SSDPDevice::ActionArguments>& argument) {
  // Transport state and position are polled every second while playing: they stay out of the log.
  const bool quiet = action == "GetTransportInfo" || action == "GetPositionInfo";
  std::string body = envelope(service, action, argument);
  net::HttpRequest request("POST", url);
  request.headers.set("User-Agent", std::string(kSoapUserAgent));
  request.headers.set("Content-Type", "text/xml; charset=\"utf-8\"");
  request.headers.set("SOAPACTION", "\"" + serviceType(service) + "#" + action + "\"");
  request.setBody(body);
  request.timeoutSeconds = kActionTimeoutSeconds;
  request.maxBodyBytes = kMaxAnswerBytes;
  if (!quiet) advancedLogger.info("postAction {} request : {}\r\n{}", action, url, body);

  net::HttpResponse response = net::HttpClient::send(request);
  std::string text = response.bodyText();
  if (!quiet) advancedLogger.info("postAction {} response :{}\r\n {}", action, url, text);

  if (response.isSuccess() && text.find_first_not_of(" \t\r\n") == std::string::npos) {
    // An action without out-arguments may be answered with nothing at all.
    device.properties.set(Util::decimalText(SSDPDevice::now()), "aliveTime");
    return {};
  }
  if (auto document = xml::Document::parse(std::span<const uint8_t>(response.body))) {
    device.properties.set(Util::decimalText(SSDPDevice::now()), "aliveTime");
    if (auto answer = readDocument(*document, response, url, service, action)) return *answer;
  }
  SSDPDevice::ActionAnswer answer{{"error", failureReason(response)}};
  if (response.statusCode != 0) answer["errorCode"] = std::to_string(response.statusCode);
  advancedLogger.error("postAction {} failed, response: {}, conntent: {}", url, answer["error"],
                       text.empty() ? std::string("Empty") : text.substr(0, kMaxLoggedAnswerChars));
  return answer;
}

}  // namespace

void SSDPDevice::postAction(const std::string& service, const std::string& action,
                            const std::optional<ActionArguments>& argument,
                            std::function<void(const ActionAnswer&)> complete) {
  std::optional<std::string> url = controlURL(service);
  if (!url) {
    dispatch::main().async([complete = std::move(complete)] { complete({{"error", "no control URL"}}); });
    return;
  }
  // The block keeps the record until its answer is in: the exchange has a deadline, and the
  // caller hears exactly once.
  queue()->async([self = shared_from_this(), url = *url, service, action, argument, complete = std::move(complete)] {
    ActionAnswer answer = exchange(*self, url, service, action, argument);
    dispatch::main().async([complete, answer = std::move(answer)] { complete(answer); });
  });
}

void SSDPDevice::handleProtocolInfo(const ActionAnswer& answer, const std::shared_ptr<SSDPDevice>& device) {
  if (!device) return;
  if (auto error = answer.find("error"); error != answer.end()) {
    device->properties.set(error->second, "error");
    device->properties.set("protocolInfoError", "updateInfo");
  } else {
    for (const auto& [key, value] : answer) device->properties.set(value, key);
    device->properties.set("protocolInfo", "updateInfo");
    device->properties.remove("error");
  }
  foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, device);
}
