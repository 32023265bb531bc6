/*
 * Drives a UPnPServer against a ScriptedUPnPDevice and checks the pages, items and flags it hands
 * back. A browsing test first scripts the device's Browse answer, then calls the fixture's
 * browse(), which starts the request and runs the main queue until the callback has filled a Page.
 * The listing and the SOAP answer around it come from mixedListing() and browseAnswer(), so the
 * counts the tests expect follow from those two helpers. The device lives as long as the fixture,
 * while makeServer() can replace the server in the middle of a test.
 */
#include "app/streaming/UPnPServer.h"

#include "app/model/HearthboxItem.h"
#include "app/model/UPnPItem.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/streaming/ScriptedUPnPDevice.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::FixtureResponse;
using testsupport::ScriptedUPnPDevice;

constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);

// Declares the dc and upnp prefixes that entry() uses; without them the listing would not be
// namespace-valid XML. Closed at once, it is an empty folder.
constexpr const char* kDidlOpen =
    "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">";

std::string entry(const std::string& element, const std::string& id, const std::string& title,
                  const std::string& upnpClass) {
  // The title goes in as it stands, so a caller must escape markup characters itself.
  return "<" + element + " id=\"" + id + "\" parentID=\"0\" restricted=\"1\"><dc:title>" + title +
         "</dc:title><upnp:class>" + upnpClass + "</upnp:class></" + element + ">";
}

// 3 folders, 5 videos and a text item, interleaved, plus an element without an id.
std::string mixedListing() {
  std::string text = kDidlOpen;
  for (int i = 0; i < 5; ++i) {
    // Folders stop after the third round, which gives the order c0, v0, c1, v1, c2, v2, v3, v4
    // that the tests compare with.
    if (i < 3) text += entry("container", "c" + std::to_string(i), "Folder " + std::to_string(i), "object.container");
    text += entry("item", "v" + std::to_string(i), "Clip " + std::to_string(i), "object.item.videoItem");
  }
  text += entry("item", "t0", "Notes", "object.item.textItem");
  // With this element the listing has ten entries: nine with an id (3 + 5 + 1), of which eight are
  // folders or videos. The tests tell these three numbers apart.
  text += "<item><dc:title>no id</dc:title><upnp:class>object.item.videoItem</upnp:class></item>";
  return text + "</DIDL-Lite>";
}

FixtureResponse browseAnswer(const std::string& result, std::optional<std::string> returned = std::nullopt) {
  std::map<std::string, std::string> values{{"Result", result}, {"TotalMatches", "9"}, {"UpdateID", "1"}};
  // Left out, the argument is missing from the answer altogether, which is a different case from a
  // value that cannot be used.
  if (returned) values["NumberReturned"] = *returned;
  return ScriptedUPnPDevice::success("Browse", values);
}

// The arguments of one browser() callback. The defaults of -1 and false are what browse() returns
// when no callback came.
struct Page {
  BAMediaItemPtr container;
  int firstIndex = -1;
  std::vector<BAMediaItemPtr> items;
  bool success = false;
  int returned = -1;
};

class UPnPServerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    makeServer({{"friendlyName", "NAS"}, {"deviceType", "urn:schemas-upnp-org:device:MediaServer:1"}});
  }
  void TearDown() override {
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  void makeServer(const std::map<std::string, std::string>& properties) {
    // The new record comes from the same device, so answers scripted on device_ also reach a
    // replaced server.
    server_ = std::make_shared<UPnPServer>(device_.makeRecord(properties));
  }

  Page browse(const BAMediaItemPtr& container, int firstIndex = 0) {
    // Stays empty until the callback runs, so a second call or a call that came too early can be
    // told from a page that reports failure.
    std::optional<Page> page;
    server_->browser(container, firstIndex, 50,
                     [&](const BAMediaItemPtr& c, int index, const std::vector<BAMediaItemPtr>& items, bool success,
                         int returned) {
                       EXPECT_TRUE(dispatch::main().isCurrent());
                       EXPECT_FALSE(page) << "called back twice";
                       page = Page{c, index, items, success, returned};
                     });
    // Checked before the queue runs, so this also covers failures that need no network answer,
    // such as a server without a control URL.
    EXPECT_FALSE(page) << "the callback never runs inside browser()";
    EXPECT_TRUE(dispatch::main().runUntil([&] { return page.has_value(); }, kWait));
    // A timeout has been recorded as a test failure by now; the default Page lets the caller go on
    // without reading an empty optional.
    return page.value_or(Page{});
  }

  ScriptedUPnPDevice device_;
  std::shared_ptr<UPnPServer> server_;
};

std::vector<std::string> ids(const std::vector<BAMediaItemPtr>& items) {
  std::vector<std::string> list;
  for (const auto& item : items) list.push_back(item->id());
  return list;
}

TEST_F(UPnPServerTest, BrowsingTheRootAsksFiftyByTitleAndKeepsWhatTheAppShows) {
  device_.script("Browse", {browseAnswer(mixedListing(), "10")});
  auto root = server_->rootItem();
  EXPECT_EQ(root->id(), "0");
  EXPECT_EQ(root->title(), "Root");
  EXPECT_EQ(root->type(), BAItemType::container);

  auto page = browse(root);
  auto actions = device_.actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].service, "ContentDirectory");
  const auto& body = actions[0].body;
  // UPnP expects action arguments in the order of the service description, so their places in the
  // body are compared as well as their presence.
  std::vector<size_t> positions;
  for (const char* argument : {"<ObjectID>0</ObjectID>", "<BrowseFlag>BrowseDirectChildren</BrowseFlag>",
                               "<Filter>*</Filter>", "<StartingIndex>0</StartingIndex>",
                               "<RequestedCount>50</RequestedCount>", "<SortCriteria>+dc:title</SortCriteria>"}) {
    positions.push_back(body.find(argument));
    EXPECT_NE(positions.back(), std::string::npos) << argument;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << body;

  EXPECT_TRUE(page.success);
  EXPECT_EQ(page.container, root);
  EXPECT_EQ(page.firstIndex, 0);
  // The text item and the element without an id are gone, and the rest keeps the order of the
  // document.
  EXPECT_EQ(ids(page.items), (std::vector<std::string>{"c0", "v0", "c1", "v1", "c2", "v2", "v3", "v4"}));
  EXPECT_EQ(page.items[0]->type(), BAItemType::container);
  EXPECT_EQ(page.items[1]->type(), BAItemType::videoItem);
  EXPECT_TRUE(std::dynamic_pointer_cast<UPnPItem>(page.items[0]));
  // Stays at the server's 10 although 8 items were kept. A caller that moved its index on by 8
  // would ask again for entries it has already been sent.
  EXPECT_EQ(page.returned, 10);
}

TEST_F(UPnPServerTest, PagesCoverWhatTheServerSaysItReturned) {
  struct Case {
    const char* name;
    std::optional<std::string> numberReturned;
    int expected;
  };
  // The fallback of 9 is the 3 folders, 5 videos and the text item, so the text item counts
  // although it is not shown. 4000000000 is above the 50 requested and also above what a 32-bit
  // int can hold.
  const Case cases[] = {
      {"the server's count", "10", 10},
      {"entries before filtering without a count", std::nullopt, 9},
      {"entries before filtering for a count that is not a number", "ten", 9},
      {"entries before filtering for a count beyond the request", "4000000000", 9},
      {"entries before filtering for a negative count", "-3", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.script("Browse", {browseAnswer(mixedListing(), c.numberReturned)});
    auto page = browse(server_->rootItem(), 50);
    EXPECT_EQ(page.firstIndex, 50);
    EXPECT_EQ(page.items.size(), 8u);
    EXPECT_EQ(page.returned, c.expected);
  }
}

TEST_F(UPnPServerTest, FailuresCallBackWithoutItems) {
  struct Case {
    const char* name;
    FixtureResponse answer;
  };
  // The failures go from the outside in: the SOAP call, the HTTP status, the missing argument, the
  // wrong root element, broken XML. The last two claim one returned entry, so a positive count
  // alone must not make a page a success.
  const Case cases[] = {
      {"a fault (no such object)", ScriptedUPnPDevice::fault(701)},
      {"an HTTP error", FixtureResponse::text(500, "oops")},
      {"an answer without a Result", ScriptedUPnPDevice::success("Browse", {{"NumberReturned", "0"}})},
      {"a Result that is not DIDL-Lite", browseAnswer("<html><body>hi</body></html>", "1")},
      {"a Result that is not XML", browseAnswer("<DIDL-Lite><item id=", "1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.script("Browse", {c.answer});
    auto page = browse(server_->rootItem());
    EXPECT_FALSE(page.success);
    EXPECT_TRUE(page.items.empty());
  }

  makeServer({{"friendlyName", "NAS"}});
  // Nothing is scripted for this browse: the missing control URL has to end it, and still through
  // the callback.
  server_->device()->properties.remove("ContentDirectoryControlURL");
  auto page = browse(server_->rootItem());
  EXPECT_FALSE(page.success) << "a server without ContentDirectory";
}

TEST_F(UPnPServerTest, EmptyFolderIsADeliveredPage) {
  // A failed page has no items either, so success is what tells an empty folder from an error.
  device_.script("Browse", {browseAnswer(std::string(kDidlOpen) + "</DIDL-Lite>", "0")});
  auto page = browse(server_->rootItem());
  EXPECT_TRUE(page.success);
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.returned, 0);
}

TEST_F(UPnPServerTest, PcServerIsRecognisedByItsExactModelName) {
  struct Case {
    std::optional<std::string> modelName;
    std::optional<std::string> deviceType;
    bool hearthbox;
    bool dlna;
  };
  const std::string mediaServer = "urn:schemas-upnp-org:device:MediaServer:1";
  // The name must match in full and in case, and a match wins over the MediaServer type: the first
  // row announces that type and still is no DLNA server. Without a MediaServer type and without
  // the name, a device is neither.
  const Case cases[] = {
      {"Kelo Hearthbox", mediaServer, true, false},
      {"Kelo Hearthbox 2", mediaServer, false, true},
      {"kelo hearthbox", mediaServer, false, true},
      {"NAS", std::nullopt, false, false},
      {std::nullopt, "urn:schemas-upnp-org:device:MediaRenderer:1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modelName.value_or("(none)"));
    std::map<std::string, std::string> properties;
    if (c.modelName) properties["modelName"] = *c.modelName;
    if (c.deviceType) properties["deviceType"] = *c.deviceType;
    makeServer(properties);
    EXPECT_EQ(server_->isHearthbox(), c.hearthbox);
    EXPECT_EQ(server_->isDLNAServer(), c.dlna);
    EXPECT_TRUE(server_->isReady());

    device_.script("Browse", {browseAnswer(mixedListing(), "10")});
    auto page = browse(server_->rootItem());
    // Has to stop the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(page.items.empty());
    // The class of the items follows the server's flag, checked on the folder c0, which comes
    // first in the listing.
    EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<HearthboxItem>(page.items.front())), c.hearthbox);
  }
}

TEST_F(UPnPServerTest, TitlesWithMarkupCharactersReadBack) {
  std::string text = std::string(kDidlOpen) +
                     entry("item", "m1", "Tom &amp; Jerry &lt;live&gt;", "object.item.audioItem.musicTrack") +
                     "</DIDL-Lite>";
  auto items = UPnPServer::parseDIDL(text, false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->title(), "Tom & Jerry <live>");
  // The class ends in musicTrack, so the type is found from the audioItem part and not from the
  // whole string.
  EXPECT_EQ(items[0]->type(), BAItemType::audioItem);

  // The same listing as a Browse Result travels escaped once more inside the SOAP answer.
  device_.script("Browse", {browseAnswer(text, "1")});
  auto page = browse(server_->rootItem());
  ASSERT_EQ(page.items.size(), 1u);
  // One decoding too few would leave entities in the title, which the direct parseDIDL() call
  // above could not show.
  EXPECT_EQ(page.items[0]->title(), "Tom & Jerry <live>");
}

TEST_F(UPnPServerTest, ParseDIDLRejectsOtherDocuments) {
  // Empty text, plain text, an unclosed root, and well-formed XML that holds an item under another
  // root.
  for (const char* text : {"", "not xml", "<DIDL-Lite>", "<Result><item id=\"1\"/></Result>"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(UPnPServer::parseDIDL(text, false).empty());
  }
}

}  // namespace
