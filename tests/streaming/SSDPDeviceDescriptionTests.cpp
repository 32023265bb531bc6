/*
 * Runs SSDPDevice against HTTP servers on loopback and checks how a record fetches its UPnP
 * description, copies it into its properties and turns it into control, icon and service
 * addresses. A typical test routes a canned answer, builds a record naming that server, calls
 * getDescription and runs the main queue until a property or log line shows the end of the fetch;
 * only then are properties, notifications and request counts compared. The fixture replaces the
 * record's clock, which decides whether a new fetch may start. Some tests make no request and
 * check only the address rules, with literal URLs and a substituted list of network interfaces.
 */
#include "app/streaming/SSDPDevice.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/TvConversation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/xml/Document.h"
#include "platform/xml/Escape.h"
#include "tests/streaming/SSDPDeviceUpdates.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FixtureResponse;
using testsupport::HttpFixtureServer;

// Starting value of the fake clock. Steps in time are added to it, so the 30 second window is
// tested without sleeping.
constexpr double kStart = 1700000000.5;
// Upper bound for a wait, not a delay: the waits return as soon as their condition holds, and only
// a failing test uses all of it.
constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // every exchange here is on loopback

// The two services differ on purpose-relevant points: the first control URL starts with a slash
// and the second does not. Against a base of /base/ the first stays /upnp/control/cm while the
// second becomes /base/upnp/control/avt. AVTransport is also declared as version 2, so a lookup by
// name must not insist on version 1.
const std::string kServiceList =
    "<serviceList>"
    "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
    "<controlURL>/upnp/control/cm</controlURL></service>"
    "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:2</serviceType>"
    "<controlURL>upnp/control/avt</controlURL></service>"
    "</serviceList>";

// Builds a whole description. An empty urlBase leaves the URLBase element out altogether, and
// whatever is passed in more lands inside the device element, so it is read as fields of the
// device. The arguments are inserted without escaping and must already be valid XML text. The
// first icon has a relative address and the second an absolute path, which lets a test tell which
// one was chosen.
std::string description(const std::string& udn, const std::string& more = {}, const std::string& urlBase = {}) {
  return "<?xml version=\"1.0\"?>\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
         "<specVersion><major>1</major><minor>0</minor></specVersion>\n" +
         (urlBase.empty() ? std::string() : "<URLBase>" + urlBase + "</URLBase>\n") +
         "<device>\n"
         "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\n"
         "<friendlyName>Living Room</friendlyName>\n"
         "<UDN>" +
         udn + "</UDN>\n" + kServiceList +
         "<iconList><icon><mimetype>image/png</mimetype><url>icons/48.png</url></icon>"
         "<icon><url>/icons/120.png</url></icon></iconList>\n" +
         more + "</device>\n</root>\n";
}

FixtureResponse xmlAnswer(const std::string& body) {
  return FixtureResponse::text(200, body, "text/xml");
}

// Shared ground for the description tests: a fake clock, one fixture server, and helpers that read
// or wait for a record's properties. Records made in a test body are locals and are released
// before the server member is destroyed.
class SSDPDeviceDescriptionTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    // The function captures this fixture, so it must not stay installed after the fixture is gone;
    // TearDown replaces it with an empty one.
    SSDPDevice::setClockForTesting([this] { return clock_.load(); });
  }
  void TearDown() override {
    SSDPDevice::setClockForTesting({});
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // The USN carries uuid:Y while the descriptions served carry other UDNs, so a test can see which
  // of the two uuid() reports. The default sender is loopback, the host the fixture server's URLs
  // name, which keeps those locations acceptable to the address rules.
  SSDPDevicePtr makeDevice(const std::string& location, const std::string& remoteHost = "127.0.0.1") {
    return SSDPDevice::make({{"usn", "uuid:Y::upnp:rootdevice"},
                             {"location", location},
                             {"remoteHost", remoteHost},
                             {"nts", "ssdp:alive"}});
  }

  // A missing key becomes a visible marker instead of an empty string, so a failed comparison
  // shows that the property was absent and not merely empty.
  static std::string property(const SSDPDevicePtr& device, const std::string& key) {
    return device->properties.get(key).value_or("<none>");
  }
  // Keeps the main queue running while it waits, because work posted there would otherwise stand
  // still. It returns at once if the property already has the value, so a test that fetches twice
  // must overwrite the property before the second call.
  static bool waitForProperty(const SSDPDevicePtr& device, const std::string& key, const std::string& value) {
    return dispatch::main().runUntil([&] { return device->properties.get(key) == value; }, kWait);
  }
  std::string log() const { return testsupport::readFile(advancedLogger.logFilePath()); }
  // Reads the log file again on each check and searches all of it, so a line from earlier in the
  // same test also satisfies the wait.
  bool waitForLog(const std::string& line) const {
    return dispatch::main().runUntil([&] { return log().find(line) != std::string::npos; }, kWait);
  }

  // Atomic because the record works on a queue of its own and may read the time while the test
  // body changes it.
  std::atomic<double> clock_{kStart};
  HttpFixtureServer server_;
};

TEST_F(SSDPDeviceDescriptionTest, DescriptionIsCopiedIntoTheRecord) {
  server_.route("GET", "/dev/desc.xml", xmlAnswer(description("uuid:X")));
  auto device = makeDevice(server_.url("/dev/desc.xml"));
  // Must exist before the fetch starts, since it counts the update notifications that the
  // assertions below compare.
  SSDPDeviceUpdates updates;

  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));

  EXPECT_EQ(property(device, "deviceType"), "urn:schemas-upnp-org:device:MediaRenderer:1");
  EXPECT_EQ(property(device, "friendlyName"), "Living Room");
  EXPECT_EQ(property(device, "UDN"), "uuid:X");
  EXPECT_EQ(device->uuid(), "uuid:X") << "the description's UDN replaces the USN's uuid";
  // The time of the fetch is stored as text taken from the injected clock, so it can be compared
  // exactly.
  EXPECT_EQ(property(device, "lastGetDescription"), Util::decimalText(kStart));
  EXPECT_FALSE(device->properties.contains("error"));
  EXPECT_FALSE(device->properties.contains("specVersion")) << "only the device element is copied";
  // Nested lists are kept as XML that reads again on its own.
  auto serviceList = xml::Document::parse(property(device, "serviceList"));
  ASSERT_TRUE(serviceList);
  EXPECT_EQ(serviceList->root().childElements().size(), 2u);
  // A successful fetch without embedded devices announces itself once, and no other record is
  // announced.
  EXPECT_EQ(updates.count(device), 1u);
  EXPECT_EQ(updates.total(), 1u);

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), SSDPExplorer::userAgent());
  EXPECT_NE(log().find("get description from  " + server_.url("/dev/desc.xml")), std::string::npos);
}

// Runs each kind of failure without retry. When the server answered, the error text comes from the
// status and the code is stored, even for a 200 whose body is not XML (\"ok\", \"200\"). When the
// fetch failed without a usable answer, only the reason is stored and no code may remain.
TEST_F(SSDPDeviceDescriptionTest, FailedFetchesAreMarkedWithReasonAndStatus) {
  struct Case {
    const char* name;
    std::optional<FixtureResponse> answer;  // absent: nobody listens
    std::string error;
    std::optional<std::string> errorCode;
  };
  // The oversized body holds 2 << 20 = 2097152 characters, twice the 1 MiB limit, so it is refused
  // for its size although it is well-formed XML.
  const Case cases[] = {
      {"not found", FixtureResponse::text(404, "<html><body>gone</body></html>", "text/html"), "not found", "404"},
      {"server error", FixtureResponse::text(500, "oops"), "internal server error", "500"},
      {"not XML", FixtureResponse::text(200, "hello"), "ok", "200"},
      {"larger than 1 MiB", xmlAnswer("<root>" + std::string(2 << 20, 'x') + "</root>"), "The response is too large.",
       std::nullopt},
      {"connection refused", std::nullopt, "Could not connect to the server.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts the request count at zero, which the last check of the
    // loop depends on.
    HttpFixtureServer server;
    if (c.answer) server.route("GET", "/desc.xml", *c.answer);
    std::string location = c.answer
                               ? server.url("/desc.xml")
                               : "http://127.0.0.1:" + std::to_string(HttpFixtureServer::unusedPort()) + "/desc.xml";
    auto device = makeDevice(location);
    // The value comes first and the key second in set. The old 401 must be replaced by the new
    // status, or removed when the failure has none; left in place it would describe an earlier
    // exchange.
    device->properties.set("401", "errorCode");
    SSDPDeviceUpdates updates;

    device->getDescription(false);
    ASSERT_TRUE(waitForProperty(device, "update", "descriptionError"));

    EXPECT_EQ(property(device, "updateInfo"), "descriptionError");
    EXPECT_EQ(property(device, "error"), c.error);
    EXPECT_EQ(device->properties.get("errorCode"), c.errorCode);
    EXPECT_FALSE(device->properties.contains("deviceType"));
    // The announced host is already the sender's, so a failure gives no reason to move the
    // location.
    EXPECT_EQ(property(device, "location"), location);
    // A failed fetch announces the record twice, where a plain success does so once.
    EXPECT_EQ(updates.count(device), 2u);
    EXPECT_EQ(server.requestCount(), c.answer ? 1u : 0u) << "no second attempt without retry";
  }
}

// With retry the same address is asked a second time after the 404, and the failure then stays on
// the record.
TEST_F(SSDPDeviceDescriptionTest, RetryAsksOnceMoreWithTheLongerDeadline) {
  server_.route("GET", "/desc.xml", FixtureResponse::text(404, "gone"));
  auto device = makeDevice(server_.url("/desc.xml"));

  device->getDescription(true);
  // Waits for the log line that closes the retry and not for the error mark, because the request
  // count below is meaningful only once the second attempt has ended.
  ASSERT_TRUE(waitForLog("getDescriptionWithProgress " + server_.url("/desc.xml") + " done"));

  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(property(device, "updateInfo"), "descriptionError");
  EXPECT_EQ(property(device, "errorCode"), "404");
  EXPECT_FALSE(device->properties.contains("deviceType"));
}

// A device that closes the connection before the length it announced: both attempts fail, and the
// description is read from the pieces of the second. The HTTP client's thread only hands them on;
// the record's fields are written on the record's queue, as its SOAP answers are.
TEST_F(SSDPDeviceDescriptionTest, DocumentCutShortIsReadFromTheRetrysPiecesOnTheRecordsQueue) {
  const std::string document = description("uuid:X");
  FixtureResponse cutShort = xmlAnswer(document);
  // Announces 64 bytes more than the body has. The whole document arrives, but the client still
  // waits for the rest when the connection closes, so the transfer counts as failed while its
  // pieces are complete enough to parse.
  cutShort.headers.emplace_back("Content-Length", std::to_string(document.size() + 64));
  server_.route("GET", "/desc.xml", cutShort);
  auto device = makeDevice(server_.url("/desc.xml"));

  // What one notification looked like from the thread that posted it: the record's state at that
  // moment and the queue that was current.
  struct Post {
    std::string update;
    bool onRecordsQueue;
    bool onMainQueue;
  };
  // Guards posts, because the observer runs on whichever thread posts while the test body runs on
  // another.
  std::mutex mutex;
  std::vector<Post> posts;
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Delivery on the posting thread is what makes the check work: with any other delivery,
  // isCurrent would describe the receiving queue and not the one that changed the record.
  auto token = center.addObserver(
      this, kDeviceUpdatedNotification, foundation::NotificationCenter::Delivery::postingThread,
      [&](const foundation::Notification& notification) {
        // Observers hear about other records too; only this one's notifications are kept.
        if (notification.object != device) return;
        Post post{property(device, "update"), device->queue()->isCurrent(), dispatch::main().isCurrent()};
        std::lock_guard lock(mutex);
        posts.push_back(post);
      });

  device->getDescription(true);
  // The result is kept and asserted after the observer is removed. A failing ASSERT leaves the
  // test at once, and the observer refers to the local mutex and vector, which would then be gone.
  bool described = waitForProperty(device, "update", "description");
  center.removeObserver(token);
  ASSERT_TRUE(described) << "update " << property(device, "update");

  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(property(device, "friendlyName"), "Living Room");
  EXPECT_EQ(device->uuid(), "uuid:X");
  EXPECT_FALSE(device->properties.contains("error"));
  std::lock_guard lock(mutex);
  // Stops here on an empty list, since back() below needs at least one element.
  ASSERT_FALSE(posts.empty());
  for (const auto& post : posts) {
    SCOPED_TRACE(post.update);
    EXPECT_TRUE(post.onRecordsQueue || post.onMainQueue) << "posted from another thread";
  }
  EXPECT_EQ(posts.back().update, "description");
  // Earlier posts may come from the main queue, but the one that announces the parsed description
  // must come from the record's own queue.
  EXPECT_TRUE(posts.back().onRecordsQueue);
}

// A device that announces an address it does not send from is asked again at the sending address.
TEST_F(SSDPDeviceDescriptionTest, WrongLocationHostIsRewrittenAndTheRetryGoesThere) {
  server_.route("GET", "/dev/desc.xml", xmlAnswer(description("uuid:X")));
  const std::string port = std::to_string(server_.port());
  auto device = makeDevice("http://127.0.0.2:" + port + "/dev/desc.xml", "127.0.0.1");
  SSDPDeviceUpdates updates;

  // Called without retry, yet the sender is still asked: moving to another host is separate from
  // asking the same address again.
  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));

  // Only the host is exchanged; port and path are those the device announced.
  EXPECT_EQ(property(device, "location"), "http://127.0.0.1:" + port + "/dev/desc.xml");
  EXPECT_EQ(property(device, "friendlyName"), "Living Room");
  EXPECT_FALSE(device->properties.contains("error"));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/dev/desc.xml");
  EXPECT_EQ(updates.count(device), 2u) << "the failure, then the description";
  EXPECT_EQ(*device->controlURL("ConnectionManager"), "http://127.0.0.1:" + port + "/upnp/control/cm");
}

// A device that announced an address it cannot be reached at keeps naming it in URLBase: once its
// location was moved to the sender, its control and icon URLs follow it there, and actions reach
// it. A third host stays refused.
TEST_F(SSDPDeviceDescriptionTest, URLsNamingTheAnnouncedHostFollowTheMovedLocation) {
  const std::string port = std::to_string(server_.port());
  const std::string announced = "http://127.0.0.2:" + port;
  // Names neither the announced host nor the sender, and is installed only at the end of the test.
  const std::string third =
      "<serviceList><service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1"
      "</serviceType><controlURL>http://127.0.0.3:" +
      port + "/upnp/control/rc</controlURL></service></serviceList>";
  server_.route("GET", "/dev/desc.xml", xmlAnswer(description("uuid:X", {}, announced + "/")));
  server_.route("POST", "/upnp/control/cm", FixtureResponse::text(200, "", "text/xml"));
  auto device = makeDevice(announced + "/dev/desc.xml", "127.0.0.1");

  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));
  EXPECT_EQ(property(device, "descriptionHost"), "127.0.0.1");
  EXPECT_EQ(property(device, "announcedHost"), "127.0.0.2");
  EXPECT_EQ(device->controlURL("ConnectionManager"), server_.url("/upnp/control/cm"));
  EXPECT_EQ(device->controlURL("AVTransport"), server_.url("/upnp/control/avt"));
  ASSERT_TRUE(device->iconURL().has_value());
  EXPECT_EQ(device->iconURL()->absoluteString(), server_.url("/icons/48.png"));

  std::vector<SSDPDevice::ActionAnswer> answers;
  device->postAction("ConnectionManager", "GetProtocolInfo", std::nullopt,
                     [&](const SSDPDevice::ActionAnswer& answer) { answers.push_back(answer); });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return !answers.empty(); }, kWait));
  // The POST is answered with an empty body, so the action may well end in an error. The check
  // only excludes the one error that would mean the control URL had been refused; an answer
  // without an error counts as an empty string and passes.
  EXPECT_NE(answers[0].count("error") ? answers[0].at("error") : "", "no control URL");
  auto requests = server_.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& request) {
    return request.method == "POST" && request.path == "/upnp/control/cm";
  })) << "the action did not reach the device";

  device->properties.set(third, "serviceList");
  EXPECT_EQ(device->controlURL("RenderingControl"), std::nullopt);
}

TEST_F(SSDPDeviceDescriptionTest, FetchesStartAtMostOnceIn30SecondsOfTheLastRealOne) {
  server_.route("GET", "/desc.xml", xmlAnswer(description("uuid:X")));
  auto device = makeDevice(server_.url("/desc.xml"));
  // One call at an offset from kStart, and whether it may fetch. After the fetch at 35, the call
  // at 64.9 is 29.9 seconds later and is skipped, while 65 is exactly 30 seconds later and
  // fetches. The call at 60 then lies 5 seconds before the last fetch and is skipped; 100 is 35
  // seconds after it and fetches.
  struct Step {
    double at;
    bool fetches;
  };
  // A skipped call does not move the window: 35 s after the first fetch is a new one. A time in the
  // future counts as too recent. A skipped call that fetched anyway shows in the next count.
  const Step steps[] = {{0, true},     {10, false}, {35, true},  {50, false},
                        {64.9, false}, {65, true},  {60, false}, {100, true}};
  size_t fetches = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    clock_ = kStart + step.at;
    // Overwrites the \"description\" left by the previous step; otherwise the wait below would
    // succeed before the new fetch had finished.
    device->properties.set("pending", "update");
    device->getDescription(false);
    if (step.fetches) {
      ++fetches;
      ASSERT_TRUE(waitForProperty(device, "update", "description"));
    }
    // Gives main queue work left by a skipped call the chance to run before the requests are
    // counted.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(server_.requestCount(), fetches);
  }
  EXPECT_EQ(property(device, "lastGetDescription"), Util::decimalText(kStart + 100));
}

// Asks with retry on purpose of the strictest case: even then a record without a location logs the
// reason, makes no notification and stores no fetch time, so the 30 second window does not start.
TEST_F(SSDPDeviceDescriptionTest, WithoutLocationNothingIsFetched) {
  // Built directly, because makeDevice puts a location into each record.
  auto device = SSDPDevice::make({{"usn", "uuid:a"}, {"remoteHost", "127.0.0.1"}});
  SSDPDeviceUpdates updates;
  device->getDescription(true);
  dispatch::main().runUntilIdle();
  EXPECT_NE(log().find("location is nil"), std::string::npos);
  EXPECT_FALSE(device->properties.contains("update"));
  EXPECT_FALSE(device->properties.contains("lastGetDescription"));
  EXPECT_EQ(updates.total(), 0u);
}

TEST_F(SSDPDeviceDescriptionTest, EmbeddedDevicesBecomeRecordsOfTheirOwn) {
  // Two embedded devices, the first with a device list of its own. Its control URL is relative, so
  // it shows which base an embedded record uses.
  const std::string embedded =
      "<deviceList>"
      "<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Library</friendlyName>"
      "<UDN>uuid:E1</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1"
      "</serviceType><controlURL>cd/control</controlURL></service></serviceList>"
      "<deviceList><device><UDN>uuid:deeper</UDN></device></deviceList></device>"
      "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><UDN>uuid:E2</UDN></device>"
      "</deviceList>";
  server_.route("GET", "/desc.xml", xmlAnswer(description("uuid:X", embedded, server_.url("/base/"))));
  auto device = makeDevice(server_.url("/desc.xml"));
  SSDPDeviceUpdates updates;

  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));

  // The two list entries and the closing update add up to three notifications for the root record.
  EXPECT_EQ(updates.count(device), 3u) << "one per list entry and one at the end";
  EXPECT_EQ(property(device, "updateInfo"), "description");
  auto records = updates.others(device);
  ASSERT_EQ(records.size(), 2u) << "only one level is expanded";
  const char* udns[] = {"uuid:E1", "uuid:E2"};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(udns[i]);
    EXPECT_EQ(updates.count(records[i]), 1u);
    EXPECT_EQ(records[i]->uuid(), udns[i]);
    EXPECT_EQ(property(records[i], "usn"), udns[i]);
    // An embedded record keeps the address of the root's document, as it has none of its own. Its
    // usn is its UDN.
    EXPECT_EQ(property(records[i], "location"), server_.url("/desc.xml"));
    EXPECT_EQ(property(records[i], "update"), "description");
    EXPECT_TRUE(records[i]->properties.contains("aliveTime"));
  }
  EXPECT_EQ(property(records[0], "friendlyName"), "Library");
  EXPECT_TRUE(xml::Document::parse(property(records[0], "deviceList"))) << "kept as XML text";
  // The relative cd/control is resolved against the root document's URLBase, /base/, and not
  // against the location, which would have given /cd/control.
  EXPECT_EQ(records[0]->controlURL("ContentDirectory"), server_.url("/base/cd/control"))
      << "embedded records resolve like their root";
}

// Nothing is fetched here: the lists are written into the record by hand, and the same reference
// is used as control URL and as icon, since both must follow the same rules.
TEST_F(SSDPDeviceDescriptionTest, ControlAndIconURLsResolveAgainstURLBaseOrTheDescription) {
  struct Case {
    const char* name;
    std::string reference;
    std::optional<std::string> urlBase;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absolute path", "/upnp/control/rc", std::nullopt, "http://198.18.0.2:49152/upnp/control/rc"},
      {"relative path", "upnp/control/rc", std::nullopt, "http://198.18.0.2:49152/dev/upnp/control/rc"},
      {"white space around", "\n  upnp/control/rc \n", std::nullopt, "http://198.18.0.2:49152/dev/upnp/control/rc"},
      {"relative to URLBase", "upnp/control/rc", "http://198.18.0.2:8080/base/",
       "http://198.18.0.2:8080/base/upnp/control/rc"},
      {"absolute path with URLBase", "/rc", "http://198.18.0.2:8080/base/", "http://198.18.0.2:8080/rc"},
      {"unusable URLBase", "rc", "not a base", "http://198.18.0.2:49152/dev/rc"},
      {"absolute URL on the description's host", "http://198.18.0.2:1/ctl", "http://198.18.0.2:8080/",
       "http://198.18.0.2:1/ctl"},
      // A description may not send us to another host, this computer included.
      {"URLBase on another host", "upnp/control/rc", "http://198.18.0.3:8080/base/", std::nullopt},
      {"absolute URL on another host", "http://198.18.0.9:1/ctl", std::nullopt, std::nullopt},
      {"absolute URL on loopback", "http://127.0.0.1:8080/admin", std::nullopt, std::nullopt},
      {"not http", "file:///etc/passwd", std::nullopt, std::nullopt},
      {"not a URL", "a b", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = makeDevice("http://198.18.0.2:49152/dev/desc.xml");
    if (c.urlBase) device->properties.set(*c.urlBase, "URLBase");
    // The reference is escaped so that it reaches the resolver as the text of one element,
    // whatever characters it holds.
    device->properties.set(
        "<serviceList><service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1"
        "</serviceType><controlURL>" +
            xml::escape(c.reference) + "</controlURL></service></serviceList>",
        "serviceList");
    device->properties.set("<iconList><icon><url>" + xml::escape(c.reference) + "</url></icon></iconList>", "iconList");

    EXPECT_EQ(device->controlURL("RenderingControl"), c.expected);
    auto icon = device->iconURL();
    // Turns the optional URL into an optional string so that a refused icon compares equal to an
    // absent expectation.
    EXPECT_EQ(icon ? std::optional(icon->absoluteString()) : std::nullopt, c.expected);
    // Has to follow the iconURL call, which stores its result under this key. A refused address
    // leaves the key unset.
    EXPECT_EQ(device->properties.get("icon"), c.expected) << "cached";
  }
}

TEST_F(SSDPDeviceDescriptionTest, ControlURLPicksTheNamedServiceAndKeepsItsAnswer) {
  // URLBase is served with white space around it; the record must store it trimmed, as the first
  // check after the fetch shows.
  server_.route("GET", "/dev/desc.xml", xmlAnswer(description("uuid:X", {}, "  " + server_.url("/base/") + "\n")));
  auto device = makeDevice(server_.url("/dev/desc.xml"));
  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));

  EXPECT_EQ(property(device, "URLBase"), server_.url("/base/"));
  EXPECT_EQ(device->controlURL("AVTransport"), server_.url("/base/upnp/control/avt")) << "version 2 still matches";
  EXPECT_EQ(device->controlURL("ConnectionManager"), server_.url("/upnp/control/cm"));
  // A service that the list does not name gives no URL at all, not a guess built from the base.
  EXPECT_EQ(device->controlURL("ContentDirectory"), std::nullopt);
  EXPECT_EQ(device->iconURL()->absoluteString(), server_.url("/base/icons/48.png")) << "the first icon";

  // Empties both lists, so the answers below can only come from what the earlier calls remembered.
  // Replacing a list does not by itself discard an address that was already resolved.
  device->properties.set("<serviceList/>", "serviceList");
  device->properties.set("<iconList/>", "iconList");
  EXPECT_EQ(device->controlURL("AVTransport"), server_.url("/base/upnp/control/avt"));
  EXPECT_EQ(device->iconURL()->absoluteString(), server_.url("/base/icons/48.png"));
}

// Entities are never expanded: a "billion laughs" description costs its own size and no more.
TEST_F(SSDPDeviceDescriptionTest, EntityBombIsNotExpanded) {
  std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE root [\n<!ENTITY lol \"lol\">\n"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  // Each level refers ten times to the one below. lol1 stands for 10 copies of \"lol\", lol2 for
  // 100 and lol9 for 1000000000, about 3 GB of text if it were expanded.
  for (int level = 2; level <= 9; ++level) {
    bomb += "<!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&lol" + std::to_string(level - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<root><device><deviceType>urn:x</deviceType><friendlyName>&lol9;</friendlyName></device></root>\n";
  server_.route("GET", "/desc.xml", xmlAnswer(bomb));
  auto device = makeDevice(server_.url("/desc.xml"));

  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));
  // The reference is kept as literal text, which also shows that the document type does not make
  // the description fail.
  EXPECT_EQ(property(device, "friendlyName"), "&lol9;");
}

// XML that parses but has no device element counts as a finished fetch, not as a failure: the
// record is announced once, gains no device fields and loses its old error, and the log tells what
// was absent.
TEST_F(SSDPDeviceDescriptionTest, DocumentWithoutDeviceStillCompletesTheFetch) {
  server_.route("GET", "/desc.xml", xmlAnswer("<root><specVersion/></root>"));
  auto device = makeDevice(server_.url("/desc.xml"));
  device->properties.set("stale", "error");
  SSDPDeviceUpdates updates;

  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));
  EXPECT_FALSE(device->properties.contains("deviceType"));
  EXPECT_FALSE(device->properties.contains("error"));
  EXPECT_EQ(updates.count(device), 1u);
  EXPECT_NE(log().find("parseOneDocument with firstchild failed!"), std::string::npos);
}

}  // namespace

namespace {

// The interfaces of a computer at 198.18.0.1/16 (and loopback), as the address rules see them.
std::vector<net::InterfaceAddress> testInterfaces() {
  return {{"lo", "127.0.0.1", AF_INET, true, true, 0, "255.0.0.0", true},
          {"eth0", "198.18.0.1", AF_INET, false, true, 0, "255.255.0.0", true},
          {"eth1", "10.1.0.7", AF_INET, false, true, 0, "255.255.255.0", true}};
}

}  // namespace

// Checks the pure address rule, without a request. A host that may not be used is replaced by the
// sender's, and port, path and query are kept; without a sender, or with a scheme other than http,
// there is no target at all.
TEST_F(SSDPDeviceDescriptionTest, DescriptionsComeFromTheSenderOrItsNetworkButNeverFromThisComputer) {
  // Replaces the list for the whole process, so it must be put back at the end. The loop uses
  // EXPECT, which carries on after a failure and so still reaches that line.
  net::NetworkInterfaces::setListProviderForTesting(testInterfaces);
  struct Case {
    const char* name;
    std::string location;
    std::optional<std::string> remoteHost;
    std::optional<std::string> localHost;
    std::optional<std::string> expected;
  };
  const std::string sender = "198.18.0.2";
  const Case cases[] = {
      {"the sender itself", "http://198.18.0.2:49152/d.xml", sender, "198.18.0.1", "http://198.18.0.2:49152/d.xml"},
      {"another host of the sender's network", "http://198.18.7.9:80/d.xml", sender, "198.18.0.1",
       "http://198.18.7.9:80/d.xml"},
      {"loopback", "http://127.0.0.1:8080/admin?x=127.0.0.1", sender, "198.18.0.1",
       "http://198.18.0.2:8080/admin?x=127.0.0.1"},
      {"this computer on the same network", "http://198.18.0.1:9000/d.xml", sender, "198.18.0.1",
       "http://198.18.0.2:9000/d.xml"},
      {"this computer on another network", "http://10.1.0.7:9000/d.xml", sender, "198.18.0.1",
       "http://198.18.0.2:9000/d.xml"},
      {"another network", "http://192.168.1.5/d.xml", sender, "198.18.0.1", "http://198.18.0.2/d.xml"},
      {"a name", "http://localhost:8080/d.xml", sender, "198.18.0.1", "http://198.18.0.2:8080/d.xml"},
      {"loopback written as IPv6", "http://[::ffff:127.0.0.1]:8080/d.xml", sender, "198.18.0.1",
       "http://198.18.0.2:8080/d.xml"},
      {"the unspecified address", "http://0.0.0.0:8080/d.xml", sender, "198.18.0.1", "http://198.18.0.2:8080/d.xml"},
      {"beyond the default /24 without the receiving interface", "http://198.18.7.9/d.xml", sender, std::nullopt,
       "http://198.18.0.2/d.xml"},
      {"loopback from loopback", "http://127.0.0.2:8080/d.xml", "127.0.0.1", "127.0.0.1",
       "http://127.0.0.2:8080/d.xml"},
      {"no sender", "http://198.18.0.2/d.xml", std::nullopt, "198.18.0.1", std::nullopt},
      {"not http", "file:///etc/passwd", sender, "198.18.0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SSDPDevice::descriptionTarget(c.location, c.remoteHost, c.localHost), c.expected);
  }
  net::NetworkInterfaces::setListProviderForTesting(nullptr);
}

// A loopback service stands for what must stay out of reach: a redirect, or control and icon URLs
// on another host than the description's, never lead there, and the description cannot rewrite
// the addresses discovery keeps.
TEST_F(SSDPDeviceDescriptionTest, RedirectsAndForeignURLsNeverReachAnotherService) {
  // Its request count is the real result of the test and must still be zero at the end.
  HttpFixtureServer service;
  service.route("GET", "/secret", FixtureResponse::text(200, "secret"));
  const std::string elsewhere = "http://localhost:" + std::to_string(service.port());

  server_.route("GET", "/moved.xml", FixtureResponse::redirect(302, service.url("/secret")));
  auto moved = makeDevice(server_.url("/moved.xml"));
  moved->getDescription(true);
  ASSERT_TRUE(waitForLog("getDescriptionWithProgress " + server_.url("/moved.xml") + " done"));
  // The redirect is treated as a failed answer with code 302 and not followed, so the retry goes
  // to the same address again.
  EXPECT_EQ(server_.requestCount(), 2u) << "both attempts asked the device itself";
  EXPECT_EQ(property(moved, "errorCode"), "302");
  EXPECT_FALSE(moved->properties.contains("deviceType"));

  // The element names equal keys that the record uses itself: the addresses from discovery and the
  // places where resolved URLs are remembered. Copying the fields blindly would overwrite them.
  const std::string foreign = "<remoteHost>198.18.0.99</remoteHost><location>" + elsewhere +
                              "/d.xml</location>"
                              "<AVTransportControlURL>" +
                              elsewhere + "/secret</AVTransportControlURL><icon>" + elsewhere + "/secret</icon>";
  const std::string foreignLists =
      "<serviceList><service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>"
      "<controlURL>" +
      elsewhere + "/secret</controlURL></service></serviceList>";
  server_.route("GET", "/foreign.xml", xmlAnswer(description("uuid:F", foreign)));
  auto device = makeDevice(server_.url("/foreign.xml"));
  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));
  EXPECT_EQ(property(device, "remoteHost"), "127.0.0.1");
  EXPECT_EQ(property(device, "location"), server_.url("/foreign.xml"));
  EXPECT_EQ(property(device, "descriptionHost"), "127.0.0.1");
  EXPECT_EQ(device->controlURL("AVTransport"), server_.url("/upnp/control/avt"))
      << "the description's own list, not the planted value";
  EXPECT_EQ(device->iconURL()->absoluteString(), server_.url("/icons/48.png"));
  // Asks for a service not resolved before, so the foreign list itself is judged and no remembered
  // URL answers in its place.
  device->properties.set(foreignLists, "serviceList");
  EXPECT_EQ(device->controlURL("RenderingControl"), std::nullopt);
  // Puts the foreign address both where a resolved icon is remembered and into the list, so
  // neither source may be used without checking its host.
  device->properties.set(elsewhere + "/secret", "icon");
  device->properties.set("<iconList><icon><url>" + elsewhere + "/secret</url></icon></iconList>", "iconList");
  EXPECT_EQ(device->iconURL(), std::nullopt);

  std::vector<SSDPDevice::ActionAnswer> answers;
  device->postAction("RenderingControl", "GetVolume", std::nullopt,
                     [&](const SSDPDevice::ActionAnswer& answer) { answers.push_back(answer); });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return !answers.empty(); }, kWait));
  // An action whose control URL was refused still answers its caller, with an error in place of a
  // request.
  EXPECT_EQ(answers[0].at("error"), "no control URL");
  EXPECT_EQ(service.requestCount(), 0u) << "the loopback service was reached";
}

// Descriptions that never answer hold a few slots, not a connection per record, and a record that
// goes takes its fetch with it, so that the next one can start.
TEST_F(SSDPDeviceDescriptionTest, FetchesAreCappedAndCancelledWithTheirRecord) {
  FixtureResponse never = xmlAnswer(description("uuid:S"));
  // Far longer than the half second checks below, so no slot becomes free there because a server
  // answer arrived.
  never.delaySeconds = 60;
  server_.route("GET", "/slow.xml", never);
  std::vector<SSDPDevicePtr> devices;
  // Enough for one full set in flight, a second full set to take over, and four more that stay
  // waiting. Without those four, a cap that let too many through in the second round would go
  // unnoticed.
  const size_t total = SSDPDevice::kMaxDescriptionFetches * 2 + 4;
  for (size_t i = 0; i < total; ++i) {
    devices.push_back(makeDevice(server_.url("/slow.xml")));
    devices.back()->getDescription(false);
  }
  ASSERT_TRUE(server_.waitForRequests(SSDPDevice::kMaxDescriptionFetches, kWait));
  // Expects the wait to run out: for half a second no request beyond the cap may arrive.
  EXPECT_FALSE(server_.waitForRequests(SSDPDevice::kMaxDescriptionFetches + 1, 0.5))
      << server_.requestCount() << " fetches in flight at once";

  // The first records go, cancelled by the table that drops them or by their own end: waiting
  // fetches take their slots.
  for (size_t i = 0; i + 1 < SSDPDevice::kMaxDescriptionFetches; ++i) devices[i]->cancelDescription();
  // The loop above cancels all but one of the running fetches, and releasing the vector's pointer
  // to the last ends that one. With a cap of 4, records 0 to 2 are cancelled and record 3 is
  // dropped, which frees 4 slots.
  devices[SSDPDevice::kMaxDescriptionFetches - 1].reset();
  // Requests are counted from the start of the test, so twice the cap means one full set of
  // waiting fetches has moved up.
  ASSERT_TRUE(server_.waitForRequests(SSDPDevice::kMaxDescriptionFetches * 2, kWait));
  EXPECT_FALSE(server_.waitForRequests(SSDPDevice::kMaxDescriptionFetches * 2 + 1, 0.5));
  dispatch::main().runUntilIdle();
  EXPECT_FALSE(devices[0]->properties.contains("error")) << "a cancelled fetch reports nothing";
}

// A TV's AVTransport service description tells whether it pauses before any pause is tapped: read
// once per description's location, beside the device's actions; what does not read as an action
// list changes nothing.
TEST_F(SSDPDeviceDescriptionTest, TransportActionListWithoutPauseTeachesThatTheTvDoesNotPause) {
  // Builds a service description around the given action names; an empty vector gives an action
  // list that is present but has no entries.
  auto scpd = [](const std::vector<std::string>& actions) {
    std::string list;
    for (const auto& action : actions) list += "<action><name>" + action + "</name></action>";
    return "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
           "</specVersion><actionList>" +
           list + "</actionList><serviceStateTable/></scpd>";
  };
  const std::vector<std::string> withoutPause = {"SetAVTransportURI", "Play", "Stop", "Seek", "GetTransportInfo",
                                                 "GetPositionInfo"};
  std::vector<std::string> withPause = withoutPause;
  withPause.push_back("Pause");
  // One answer to the request for the service description and what the record's manners must say
  // afterwards. Pausing is assumed until a readable list with at least one action lacks it, so
  // only one case expects false.
  struct Case {
    const char* name;
    std::optional<FixtureResponse> answer;  // absent: nobody listens at the SCPDURL's port
    bool pauses;
  };
  // The cut at 120 characters falls inside the opening actionList tag, which ends at character
  // 123, so no action can be read. The oversized case holds a complete list without Pause followed
  // by a 2 MiB comment, and must still be ignored because of its size.
  const Case cases[] = {
      {"lists Pause", xmlAnswer(scpd(withPause)), true},
      {"lists no Pause", xmlAnswer(scpd(withoutPause)), false},
      {"an empty action list", xmlAnswer(scpd({})), true},
      {"not XML", FixtureResponse::text(200, "hello"), true},
      {"XML without an action list", xmlAnswer("<scpd><serviceStateTable/></scpd>"), true},
      {"not a service description", xmlAnswer("<root><actionList/></root>"), true},
      {"cut short", xmlAnswer(scpd(withoutPause).substr(0, 120)), true},
      {"not found", FixtureResponse::text(404, "gone", "text/html"), true},
      {"larger than 1 MiB", xmlAnswer(scpd(withoutPause) + "<!--" + std::string(2 << 20, 'x') + "-->"), true},
      {"connection refused", std::nullopt, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What is learned about a device outlives its record, so it is cleared before each case; the
    // numbered UDN also keeps the cases apart.
    DeviceManners::forgetAll();
    const std::string udn = "uuid:scpd-" + std::to_string(++index);
    // Without an answer the SCPDURL is absolute and names an unused port on the same host: it
    // passes the host rule and fails only when connecting.
    const std::string scpdUrl = c.answer ? "/scpd/AVTransport.xml"
                                         : "http://127.0.0.1:" + std::to_string(HttpFixtureServer::unusedPort()) +
                                               "/scpd/AVTransport.xml";
    HttpFixtureServer server;
    server.route("GET", "/desc.xml",
                 xmlAnswer("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                           "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><UDN>" +
                           udn +
                           "</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1"
                           "</serviceType><SCPDURL>" +
                           scpdUrl + "</SCPDURL><controlURL>/ctl/AVTransport</controlURL></service></serviceList>"
                                     "</device></root>"));
    if (c.answer) server.route("GET", "/scpd/AVTransport.xml", *c.answer);
    auto device = makeDevice(server.url("/desc.xml"));

    device->getDescription(false);
    // The service description is read after the device's own, so waiting for \"description\" could
    // end too early. This line is logged for failed reads as well, which lets all cases share the
    // wait.
    ASSERT_TRUE(waitForLog(udn + " service description"));
    dispatch::main().runUntilIdle();

    EXPECT_EQ(DeviceManners::of(udn).pauses(), c.pauses);
    // One request for the description and one for the service description; the latter never
    // reaches this server when its URL names the unused port.
    EXPECT_EQ(server.requestCount(), c.answer ? 2u : 1u);
  }
}

TEST_F(SSDPDeviceDescriptionTest, TransportActionListIsReadOncePerLocation) {
  DeviceManners::forgetAll();
  server_.route("GET", "/desc.xml",
                xmlAnswer("<root><device><UDN>uuid:once</UDN><serviceList><service><serviceType>"
                          "urn:schemas-upnp-org:service:AVTransport:1</serviceType><SCPDURL>scpd.xml</SCPDURL>"
                          "<controlURL>/ctl</controlURL></service></serviceList></device></root>"));
  server_.route("GET", "/scpd.xml", xmlAnswer("<scpd><actionList><action><name>Play</name></action></actionList></scpd>"));
  auto device = makeDevice(server_.url("/desc.xml"));

  device->getDescription(false);
  ASSERT_TRUE(waitForLog("uuid:once service description"));
  EXPECT_FALSE(DeviceManners::of("uuid:once").pauses());
  // Erases what the first read taught. If the second fetch read the service description again,
  // pauses() would turn false once more.
  DeviceManners::forgetAll();
  // Past the 30 second window, so the description itself really is fetched a second time.
  clock_ = kStart + 31;
  // Replaces the old \"description\" value, so the wait below can only be satisfied by the second
  // fetch.
  device->properties.set("read again", "update");
  device->getDescription(false);
  ASSERT_TRUE(waitForProperty(device, "update", "description"));
  dispatch::main().runUntilIdle();

  auto requests = server_.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/scpd.xml"; }), 1)
      << "the same location's service description is not read again";
  // Back at the assumed default, which confirms from the record's side that nothing was learned
  // the second time.
  EXPECT_TRUE(DeviceManners::of("uuid:once").pauses());
}
