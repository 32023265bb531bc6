/*
 * Turns each SOAP POST to one of four control paths into an Action, logs it and picks its answer:
 * a responder first, then the scripted queue, then an empty success. One mutex guards the log,
 * scripts, responders and holds. One condition variable serves both sides: an arrival wakes
 * waitFor(), and a release or the destructor wakes held answers.
 */
#include "tests/streaming/ScriptedUPnPDevice.h"

#include "platform/xml/Document.h"

#include <chrono>
#include <utility>

namespace testsupport {

namespace {

// Each name makes both a control path and a record property, as in "/ctl/AVTransport" and
// "AVTransportControlURL".
constexpr const char* kServices[] = {"AVTransport", "RenderingControl", "ConnectionManager", "ContentDirectory"};

// Puts the content in as it is, so callers must escape any text within it.
std::string envelope(const std::string& bodyContent) {
  return "<?xml version=\"1.0\"?>\r\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         bodyContent + "</s:Body></s:Envelope>";
}

// Works one character at a time, so the ampersands it adds are not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". Quotes stay, which is fine for element text but not for attributes.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

ScriptedUPnPDevice::ScriptedUPnPDevice() {
  for (const char* service : kServices) {
    std::string name = service;
    server_.route("POST", "/ctl/" + name,
                  [this, name](const FixtureRequest& request) { return answer(name, request); });
  }
}

// Wakes the answers still held, so that the server, destroyed next, can join its threads; an
// action left unreleased would otherwise block the destruction.
ScriptedUPnPDevice::~ScriptedUPnPDevice() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

SSDPDevicePtr ScriptedUPnPDevice::makeRecord(const std::map<std::string, std::string>& properties) {
  auto device = SSDPDevice::make({{"usn", "uuid:scripted::upnp:rootdevice"}, {"location", server_.url("/desc.xml")}});
  for (const char* service : kServices) {
    // The value comes first and the property's name second.
    device->properties.set(server_.url("/ctl/") + service, std::string(service) + "ControlURL");
  }
  for (const auto& [key, value] : properties) device->properties.set(value, key);
  return device;
}

FixtureResponse ScriptedUPnPDevice::success(const std::string& action,
                                            const std::map<std::string, std::string>& values) {
  std::string fields;
  // Only values are escaped; names must already be valid element names.
  for (const auto& [name, value] : values) fields += "<" + name + ">" + escaped(value) + "</" + name + ">";
  return FixtureResponse::text(200,
                               envelope("<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:Any:1\">" +
                                        fields + "</u:" + action + "Response>"),
                               "text/xml; charset=\"utf-8\"");
}

// The UPnP code travels in the body's errorCode while the HTTP status is 500, as SOAP over HTTP
// has it for faults.
FixtureResponse ScriptedUPnPDevice::fault(int code) {
  return FixtureResponse::text(500,
                               envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                                        "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                                        std::to_string(code) +
                                        "</errorCode><errorDescription>scripted</errorDescription></UPnPError>"
                                        "</detail></s:Fault>"),
                               "text/xml; charset=\"utf-8\"");
}

// Replaces whatever was left of an earlier script; an empty list brings back the plain success.
void ScriptedUPnPDevice::script(const std::string& action, std::vector<FixtureResponse> answers) {
  std::lock_guard lock(mutex_);
  scripts_[action] = std::deque<FixtureResponse>(answers.begin(), answers.end());
}

// The responder runs with the mutex held, so it must not call methods that lock it, such as
// actions() or script(), or it would deadlock. An empty one falls through to the script.
void ScriptedUPnPDevice::respond(const std::string& action, Responder answer) {
  std::lock_guard lock(mutex_);
  responders_[action] = std::move(answer);
}

void ScriptedUPnPDevice::hold(const std::string& action) {
  std::lock_guard lock(mutex_);
  held_.insert(action);
}

void ScriptedUPnPDevice::release(const std::string& action) {
  std::lock_guard lock(mutex_);
  held_.erase(action);
  // Wakes every waiter, as answers to different actions may be held; each checks its own name
  // again.
  changed_.notify_all();
}

std::vector<ScriptedUPnPDevice::Action> ScriptedUPnPDevice::actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

std::vector<std::string> ScriptedUPnPDevice::names(const std::string& service) const {
  std::vector<std::string> list;
  // actions() takes the lock and returns a copy, so this must not hold the mutex itself.
  for (const auto& action : actions()) {
    if (service.empty() || action.service == service) list.push_back(action.name);
  }
  return list;
}

size_t ScriptedUPnPDevice::count(const std::string& action) const {
  size_t n = 0;
  for (const auto& name : names()) n += name == action;
  return n;
}

// Counts from the device's creation, so a wait for one more Play after two needs `times` 3.
// Arrivals before the call count at once; false means the time ran out.
bool ScriptedUPnPDevice::waitFor(const std::string& action, size_t times, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] {
    size_t n = 0;
    for (const auto& a : actions_) n += a.name == action;
    return n >= times;
  });
}

FixtureResponse ScriptedUPnPDevice::answer(const std::string& service, const FixtureRequest& request) {
  Action action{service, "", {}, request.body};
  auto soapAction = request.header("SOAPACTION").value_or("");
  // A header ending in `AVTransport:1#Play"` gives Play. Without a hash the name stays empty, and
  // the request is still logged.
  if (auto hash = soapAction.find('#'); hash != std::string::npos) {
    action.name = soapAction.substr(hash + 1);
    if (!action.name.empty() && action.name.back() == '"') action.name.pop_back();
  }
  // A body that does not parse leaves the arguments empty, with its text kept in the Action.
  if (auto document = xml::Document::parse(std::string_view(request.body))) {
    auto call = document->root().firstChild("Body").firstChild(action.name);
    for (xml::Element argument : call.children()) action.arguments[std::string(argument.name())] = argument.text();
  }

  std::unique_lock lock(mutex_);
  // Logged before the wait, so that waitFor() can see a held action arrive while its answer is
  // still due.
  actions_.push_back(action);
  changed_.notify_all();
  // Waiting lets go of the mutex, so the test can go on scripting. The answer is chosen
  // afterwards, and a script set during the hold applies.
  changed_.wait(lock, [&] { return stopping_ || !held_.contains(action.name); });
  if (auto responder = responders_.find(action.name); responder != responders_.end() && responder->second) {
    return responder->second(action);
  }
  auto& queue = scripts_[action.name];
  if (queue.empty()) return success(action.name);
  auto response = queue.front();
  // The last answer stays in the queue: a 701 followed by a success gives 701, success, success.
  if (queue.size() > 1) queue.pop_front();
  return response;
}

}  // namespace testsupport
