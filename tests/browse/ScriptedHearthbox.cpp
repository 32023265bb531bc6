/*
 * Plays a UPnP media server for the tests over HTTP. The constructor routes control requests to
 * answer(), which reads the Browse arguments, cuts the asked page out of the tree filled by set(),
 * and sends the DIDL-Lite text from didl() inside a SOAP envelope. makeRecord() builds the device
 * record that leads the app to that route. The tree and the list of requests are used by the
 * test's thread and the server's threads, so both are touched under mutex_.
 */
#include "tests/browse/ScriptedHearthbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/xml/Document.h"

namespace testsupport {

namespace {

// Works byte by byte, so UTF-8 text passes unchanged. Single quotes are left alone; the attributes
// written here use double quotes.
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
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The text of the first descendant element of that local name; empty without one.
std::string argument(const xml::Element& element, const std::string& name) {
  // Searches depth first and ignores namespace prefixes. A matching child ends the search at its
  // level even when its text is empty, but to the level above an empty result looks like no match,
  // and the search goes on with the next sibling.
  for (xml::Element child : element.children()) {
    if (child.localName() == name) return child.text();
    if (auto found = argument(child, name); !found.empty()) return found;
  }
  return {};
}

}  // namespace

ScriptedHearthbox::ScriptedHearthbox() {
  server_.route("POST", "/ctl/ContentDirectory", [this](const FixtureRequest& request) { return answer(request); });
}

// Replaces the container's whole list; nothing is appended.
void ScriptedHearthbox::set(const std::string& containerId, std::vector<Entry> children) {
  std::lock_guard lock(mutex_);
  tree_[containerId] = std::move(children);
}

// The property calls take the value first and the key second. The control path is the one route
// set up here, so the record carries the control URL itself.
SSDPDevicePtr ScriptedHearthbox::makeRecord(const std::string& uuid, const std::string& name) {
  auto device =
      SSDPDevice::make({{"usn", "uuid:" + uuid + "::upnp:rootdevice"}, {"location", server_.url("/desc.xml")}});
  device->properties.set("urn:schemas-upnp-org:device:MediaServer:1", "deviceType");
  device->properties.set("Kelo Hearthbox", "modelName");
  device->properties.set(name, "friendlyName");
  device->properties.set(server_.url("/ctl/ContentDirectory"), "ContentDirectoryControlURL");
  return device;
}

// Returns a copy made under the lock, so the caller can read it while further requests arrive.
std::vector<std::pair<std::string, int>> ScriptedHearthbox::browses() const {
  std::lock_guard lock(mutex_);
  return browses_;
}

std::string ScriptedHearthbox::didl(const std::vector<Entry>& entries) const {
  std::string text =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
  for (const auto& entry : entries) {
    // rfind from position 0 can match only at the start, which makes this a prefix test:
    // "object.container.Timeline" is a container, "object.item.videoItem" is not.
    const bool container = entry.upnpClass.rfind("object.container", 0) == 0;
    const std::string element = container ? "container" : "item";
    text +=
        fmt::format("<{} id=\"{}\" parentID=\"-\" restricted=\"1\"><dc:title>{}</dc:title><upnp:class>{}</upnp:class>",
                    element, escaped(entry.id), escaped(entry.title), entry.upnpClass);
    if (!container) {
      const auto file = server_.url("/media/" + entry.id);
      text += fmt::format("<res protocolInfo=\"http-get:*:video/mp4:*\" resolution=\"3840x2160\">{}.mp4</res>", file);
      // The height follows at 16:9 in whole numbers: 1920 gives 1080 and 1280 gives 720.
      for (int width : kConvertedWidths) {
        text += fmt::format(
            "<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_CI=1\" "
            "resolution=\"{}x{}\">{}-{}.mp4</res>",
            width, width * 9 / 16, file, width);
      }
    }
    text += "</" + element + ">";
  }
  return text + "</DIDL-Lite>";
}

FixtureResponse ScriptedHearthbox::answer(const FixtureRequest& request) {
  // A body that does not parse is refused before it is recorded, so it never shows up in
  // browses().
  auto document = xml::Document::parse(request.body);
  if (!document) return FixtureResponse::text(400, "not XML");
  const auto objectId = argument(document->root(), "ObjectID");
  // A missing argument reads as 0. A negative start is raised to 0 before it is turned into an
  // unsigned size.
  const int start = std::max(0, std::atoi(argument(document->root(), "StartingIndex").c_str()));
  const int count = std::atoi(argument(document->root(), "RequestedCount").c_str());
  std::vector<Entry> page;
  size_t total = 0;
  {
    std::lock_guard lock(mutex_);
    browses_.emplace_back(objectId, start);
    auto found = tree_.find(objectId);
    if (found != tree_.end()) {
      const auto& all = found->second;
      total = all.size();
      const size_t from = std::min(all.size(), static_cast<size_t>(start));
      // A count of 0 means everything from the start on. With five children, start 4 and count 3
      // this gives 4 to 5: one entry, with a total of 5. A start past the end gives an empty page
      // with the total intact.
      const size_t to = count > 0 ? std::min(all.size(), from + static_cast<size_t>(count)) : all.size();
      page.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  // The DIDL text travels as the text of Result, so it is escaped once more here. A title "A&B" is
  // "A&amp;B" in the DIDL and "A&amp;amp;B" in the envelope, and the client undoes one level with
  // each parse.
  const auto body = fmt::format(
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>{}</Result>"
      "<NumberReturned>{}</NumberReturned><TotalMatches>{}</TotalMatches><UpdateID>1</UpdateID>"
      "</u:BrowseResponse></s:Body></s:Envelope>",
      escaped(didl(page)), page.size(), total);
  return FixtureResponse::text(200, body, "text/xml; charset=\"utf-8\"");
}

}  // namespace testsupport
