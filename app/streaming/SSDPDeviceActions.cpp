#include "app/streaming/SSDPDevice.h"

#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/HttpClient.h"
#include "platform/xml/Document.h"
#include "platform/xml/Escape.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

namespace {

// Browse answers of large folders are the biggest ones; a few MiB is far beyond any real page.
constexpr size_t kMaxAnswerBytes = 4 << 20;
// Failure lines quote the answer; an HTML error page need not fill the log.
constexpr size_t kMaxLoggedAnswerChars = 2048;
constexpr std::string_view kSoapUserAgent = "iOS/8.2 UPnP/1.0 DLNADOC/1.50 Kelo-Mobile/1.0";

std::string serviceType(const std::string& service) {
  return "urn:schemas-upnp-org:service:" + service + ":1";
}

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

// One action as it was asked for; the request is built on the main queue, where the control URL
// is read.
struct PendingAction {
  net::HttpRequest request;
  std::string url;
  std::string service;
  std::string action;
  SSDPDevice::ActionArguments arguments;
  bool quiet = false;
  bool command = false;
  std::function<void(const SSDPDevice::ActionAnswer&)> complete;
};

PendingAction makeAction(const std::string& url, const std::string& service, const std::string& action,
                         const std::optional<SSDPDevice::ActionArguments>& argument) {
  PendingAction pending;
  // Transport state and position are polled every second while playing: they stay out of the log.
  pending.quiet = action == "GetTransportInfo" || action == "GetPositionInfo";
  pending.url = url;
  pending.service = service;
  pending.action = action;
  if (argument) pending.arguments = *argument;
  std::string body = envelope(service, action, argument);
  net::HttpRequest& request = pending.request;
  request = net::HttpRequest("POST", url);
  request.headers.set("User-Agent", std::string(kSoapUserAgent));
  request.headers.set("Content-Type", "text/xml; charset=\"utf-8\"");
  request.headers.set("SOAPACTION", "\"" + serviceType(service) + "#" + action + "\"");
  request.setBody(body);
  request.timeoutSeconds = SSDPDevice::kActionTimeoutSeconds;
  request.maxBodyBytes = kMaxAnswerBytes;
  // A device answers its own actions; a redirect could send the request anywhere.
  request.followRedirects = false;
  // The envelopes at debug level: they would be half of the console.
  if (!pending.quiet) {
    advancedLogger.info("postAction {} request : {}", action, url);
    advancedLogger.debug("SOAP request body of {}:\r\n{}", action, body.substr(0, kMaxLoggedAnswerChars));
  }
  return pending;
}

// `pollFailing` says whether the device's last poll action failed: a device that went away fails
// every poll, once a second, and its log says so when that starts and when it ends, not each time.
SSDPDevice::ActionAnswer interpret(SSDPDevice& device, const PendingAction& pending, const net::HttpResponse& response,
                                   std::atomic<bool>& pollFailing) {
  const std::string& url = pending.url;
  std::string text = response.bodyText();
  if (!pending.quiet) {
    advancedLogger.info("postAction {} response :{}", pending.action, url);
    advancedLogger.debug("SOAP response body of {}:\r\n {}", pending.action, text.substr(0, kMaxLoggedAnswerChars));
  }

  if (pending.quiet && response.isSuccess() && pollFailing.exchange(false)) {
    advancedLogger.info("postAction {} {} answered again", url, pending.action);
  }
  if (response.isSuccess() && text.find_first_not_of(" \t\r\n") == std::string::npos) {
    // An action without out-arguments may be answered with nothing at all.
    device.properties.set(Util::decimalText(SSDPDevice::now()), "aliveTime");
    return {};
  }
  if (auto document = xml::Document::parse(std::span<const uint8_t>(response.body))) {
    device.properties.set(Util::decimalText(SSDPDevice::now()), "aliveTime");
    if (auto answer = readDocument(*document, response, url, pending.service, pending.action)) return *answer;
  }
  SSDPDevice::ActionAnswer answer{{"error", failureReason(response)}};
  if (response.statusCode != 0) answer["errorCode"] = std::to_string(response.statusCode);
  if (!pending.quiet || !pollFailing.exchange(true)) {
    advancedLogger.error("postAction {} failed, response: {}, conntent: {}", url, answer["error"],
                         text.empty() ? std::string("Empty") : text.substr(0, kMaxLoggedAnswerChars));
  }
  return answer;
}

}  // namespace

// The actions of one device, sent one at a time in the order they were posted: the next goes out
// once the answer of the previous one has been read and its completion queued on the main queue.
struct SSDPActionChain {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<PendingAction> waiting;
  bool sending = false;
  size_t outstanding = 0;  // posted and not yet completed
  std::atomic<bool> pollFailing = false;
};

namespace {

std::mutex transportMutex;
SSDPDevice::ActionTransport testTransport;

SSDPDevice::ActionTransport transportForTesting() {
  std::lock_guard lock(transportMutex);
  return testTransport;
}

void sendNext(const std::shared_ptr<SSDPDevice>& device, const std::shared_ptr<SSDPActionChain>& chain);

// The action's answer is in: its completion is queued on the main queue and the next action goes.
void answered(const std::shared_ptr<SSDPDevice>& device, const std::shared_ptr<SSDPActionChain>& chain,
              const std::shared_ptr<PendingAction>& pending, const net::HttpResponse& response) {
  SSDPDevice::ActionAnswer answer = interpret(*device, *pending, response, chain->pollFailing);
  dispatch::main().async([complete = std::move(pending->complete), answer = std::move(answer)] { complete(answer); });
  {
    std::lock_guard lock(chain->mutex);
    chain->sending = false;
    --chain->outstanding;
    chain->idle.notify_all();
  }
  sendNext(device, chain);
}

// The test's transport in place of the HTTP client: everything runs on the main queue, and the
// deadline is a main-queue timer, so that a test on the virtual clock sees a lost request time out.
void exchangeInProcess(const std::shared_ptr<SSDPDevice>& device, const std::shared_ptr<SSDPActionChain>& chain,
                       const std::shared_ptr<PendingAction>& pending, const SSDPDevice::ActionTransport& transport) {
  auto done = std::make_shared<bool>(false);
  auto finish = [device, chain, pending, done](const net::HttpResponse& response) {
    if (std::exchange(*done, true)) return;
    answered(device, chain, pending, response);
  };
  auto deadline = dispatch::main().after(pending->request.timeoutSeconds, [finish] {
    net::HttpResponse response;
    response.error = net::TransportError{net::TransportError::Kind::timeout, "The request timed out."};
    finish(response);
  });
  SSDPDevice::ActionExchange exchange{pending->url, pending->service, pending->action, pending->arguments};
  dispatch::main().async([transport, exchange = std::move(exchange), finish, deadline] {
    transport(exchange, [finish, deadline](const SSDPDevice::ActionReply& reply) {
      dispatch::main().async([finish, deadline, reply] {
        deadline->cancel();
        net::HttpResponse response;
        if (reply.status == 0) {
          response.error =
              net::TransportError{net::TransportError::Kind::cannotConnect, "Could not connect to the server."};
        } else {
          response.statusCode = reply.status;
          response.body.assign(reply.body.begin(), reply.body.end());
        }
        finish(response);
      });
    });
  });
}

// Sends the chain's next action, if any and none is out. Callable from any thread.
void sendNext(const std::shared_ptr<SSDPDevice>& device, const std::shared_ptr<SSDPActionChain>& chain) {
  std::shared_ptr<PendingAction> pending;
  {
    std::lock_guard lock(chain->mutex);
    if (chain->sending || chain->waiting.empty()) return;
    chain->sending = true;
    pending = std::make_shared<PendingAction>(std::move(chain->waiting.front()));
    chain->waiting.pop_front();
  }
  if (auto transport = transportForTesting()) {
    exchangeInProcess(device, chain, pending, transport);
    return;
  }
  net::HttpRequest request = pending->request;
  // The completion keeps the record until its answer is in: the exchange has a deadline, and the
  // caller hears exactly once. The answer is read on the device's queue, off the client's thread.
  net::HttpClient::shared().start(std::move(request), nullptr, [device, chain, pending](net::HttpResponse response) {
    device->queue()->async(
        [device, chain, pending, response = std::move(response)] { answered(device, chain, pending, response); });
  });
}

}  // namespace

std::shared_ptr<SSDPActionChain> SSDPDevice::actionChain() {
  std::lock_guard lock(mutex_);
  if (!actions_) actions_ = std::make_shared<SSDPActionChain>();
  return actions_;
}

void SSDPDevice::postAction(const std::string& service, const std::string& action,
                            const std::optional<ActionArguments>& argument,
                            std::function<void(const ActionAnswer&)> complete, Turn turn) {
  std::optional<std::string> url = controlURL(service);
  if (!url) {
    dispatch::main().async([complete = std::move(complete)] { complete({{"error", "no control URL"}}); });
    return;
  }
  PendingAction pending = makeAction(*url, service, action, argument);
  pending.complete = std::move(complete);
  auto chain = actionChain();
  {
    std::lock_guard lock(chain->mutex);
    pending.command = turn == Turn::command;
    auto place = chain->waiting.end();
    if (pending.command) {
      place = std::find_if(chain->waiting.begin(), chain->waiting.end(),
                           [](const PendingAction& waiting) { return !waiting.command; });
    }
    chain->waiting.insert(place, std::move(pending));
    ++chain->outstanding;
  }
  sendNext(shared_from_this(), chain);
}

void SSDPDevice::setActionExchangeForTesting(ActionTransport transport) {
  std::lock_guard lock(transportMutex);
  testTransport = std::move(transport);
}

size_t SSDPDevice::pendingActions() {
  auto chain = actionChain();
  std::lock_guard lock(chain->mutex);
  return chain->outstanding;
}

bool SSDPDevice::waitForPendingActions(double seconds) {
  auto chain = actionChain();
  std::unique_lock lock(chain->mutex);
  return chain->idle.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return chain->outstanding == 0; });
}

void SSDPDevice::handleProtocolInfo(const ActionAnswer& answer, const std::shared_ptr<SSDPDevice>& device) {
  if (!device) return;
  if (auto error = answer.find("error"); error != answer.end()) {
    device->properties.set(error->second, "error");
    device->properties.set("protocolInfoError", "updateInfo");
  } else {
    for (const auto& [key, value] : answer) {
      if (!SSDPDevice::isDiscoveryKey(key)) device->properties.set(value, key);
    }
    device->properties.set("protocolInfo", "updateInfo");
    device->properties.remove("error");
  }
  foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, device);
}
