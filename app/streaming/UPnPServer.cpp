/*
 * Fetches one page of a container's children with a Browse action and turns the answer into media
 * items. The answer handler passes the Result text to the DIDL-Lite parser, then hands the items,
 * a success flag and a count to the callback through the main queue. Whether the device is the
 * maker's server is decided when the request goes out, and that choice picks the item class for
 * the whole page. The handler captures all it needs, not the server object, so requests share no
 * state.
 */
#include "app/streaming/UPnPServer.h"

#include "app/model/FolderItem.h"
#include "app/model/HearthboxItem.h"
#include "app/model/UPnPItem.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/UPnPDeviceTypes.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/xml/Document.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

namespace {

constexpr const char* kHearthboxModel = "Kelo Hearthbox";

bool isHearthboxRecord(const SSDPDevice& device) {
  return device.properties.get("modelName") == kHearthboxModel;
}

// The page's NumberReturned when it is a count the request allows; absent otherwise.
std::optional<int> numberReturned(const SSDPDevice::ActionAnswer& answer, int maxResults, int entries) {
  auto found = answer.find("NumberReturned");
  if (found == answer.end()) return std::nullopt;
  const auto& text = found->second;
  int value = 0;
  // The number must fill the whole text: "12" passes, while "12 items", an empty text or a value
  // too large for int gives no count.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  // A server may send more entries than asked for, so the larger number is the bound: with 50
  // requested and 60 parsed, 60 is accepted and 61 is not. Without a positive maxResults only the
  // parsed entries bound it.
  int limit = maxResults > 0 ? std::max(maxResults, entries) : entries;
  if (value > limit) return std::nullopt;
  return value;
}

}  // namespace

UPnPServer::UPnPServer(SSDPDevicePtr device)
    : RecordDevice(std::move(device)), rootItem_(std::make_shared<FolderItem>("0", "Root")) {}

bool UPnPServer::isHearthbox() const {
  return isHearthboxRecord(*device_);
}

bool UPnPServer::isDLNAServer() const {
  // Keeps the two kinds apart: a device with the maker's model name is not also reported as a
  // plain DLNA server.
  if (isHearthbox()) return false;
  auto type = device_->properties.get("deviceType");
  return type && type->find(kMediaServerType) != std::string::npos;
}

void UPnPServer::browser(const BAMediaItemPtr& container, int firstIndex, int maxResults, BrowseCallback callback) {
  bool hearthbox = isHearthbox();
  auto id = container->id();
  auto title = container->title();
  SSDPDevice::ActionArguments arguments{{"ObjectID", id},
                                        {"BrowseFlag", "BrowseDirectChildren"},
                                        {"Filter", "*"},
                                        {"StartingIndex", std::to_string(firstIndex)},
                                        {"RequestedCount", std::to_string(maxResults)},
                                        {"SortCriteria", "+dc:title"}};
  advancedLogger.info("browser {} {}", id, title);
  device_->postAction(
      "ContentDirectory", "Browse", std::move(arguments),
      [container, firstIndex, maxResults, hearthbox, id, title,
       callback = std::move(callback)](const SSDPDevice::ActionAnswer& answer) {
        std::vector<BAMediaItemPtr> items;
        bool delivered = false;
        int returned = 0;
        auto error = answer.find("error");
        auto result = answer.find("Result");
        if (answer.empty() || error != answer.end()) {
          advancedLogger.info("browser failed {} {} {}", id, title, error != answer.end() ? error->second : "");
        } else if (result != answer.end()) {
          auto page = parseDIDLPage(result->second, hearthbox);
          items = std::move(page.items);
          delivered = page.isDIDL;
          // Falls back on entries, not on items.size(): if 3 of 20 entries were dropped, the
          // caller must still advance by 20 or it would fetch some again.
          returned = numberReturned(answer, maxResults, page.entries).value_or(page.entries);
          advancedLogger.info("browser result {} {} {}", id, title, items.size());
        }
        if (!callback) return;
        dispatch::main().async([callback, container, firstIndex, items = std::move(items), delivered, returned] {
          callback(container, firstIndex, items, delivered, returned);
        });
      });
}

std::vector<BAMediaItemPtr> UPnPServer::parseDIDL(std::string_view text, bool isHearthbox) {
  return parseDIDLPage(text, isHearthbox).items;
}

UPnPServer::Page UPnPServer::parseDIDLPage(std::string_view text, bool isHearthbox) {
  Page page;
  auto parsed = xml::Document::parse(text);
  if (!parsed || parsed->root().name() != "DIDL-Lite") return page;
  // Set before any child is read, so a valid document without children counts as a delivered,
  // empty page.
  page.isDIDL = true;
  // The items keep the document: their texts are views into it, and their XML texts are
  // serialised from it only when asked for.
  auto document = std::make_shared<const xml::Document>(std::move(*parsed));
  for (xml::Element child : document->root().children()) {
    if (!child.attribute("id")) continue;
    ++page.entries;
    BAMediaItemPtr item =
        isHearthbox ? std::make_shared<HearthboxItem>(child, document) : std::make_shared<UPnPItem>(child, document);
    // Dropped only after it was counted, which keeps the paging count in step with the server's
    // list.
    if (item->type() == BAItemType::item) continue;
    page.items.push_back(std::move(item));
  }
  return page;
}
