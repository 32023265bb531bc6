/*
 * Tests the UPnP control point from the messages it hears to the device registry it keeps. A fake
 * explorer hands it SSDP headers, it reads descriptions over real HTTP from local fixture servers,
 * and the fixture records the added and removed notifications that follow. Messages get through
 * only after activate(), and a device has to be served before it is announced. Two clocks are
 * moved by hand: the main queue's virtual time drives the start delay and the search ticks, while
 * now_ drives the age of records. HTTP answers come in real time, so tests wait for them with a
 * bound.
 */
#include "app/streaming/UPnPControlPoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/AnalyticsHelper.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/UPnPRenderer.h"
#include "app/streaming/UPnPServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/services/Analytics.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using foundation::Application;
using foundation::ApplicationState;
using testsupport::FixtureResponse;

constexpr const char* kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr const char* kServerType = "urn:schemas-upnp-org:device:MediaServer:1";

// Opens no sockets: it records what the control point asks of it and hands messages to the
// delegate it was given, as the real explorer does on the main queue.
class FakeExplorer : public UPnPControlPoint::Explorer {
 public:
  void setDelegate(const std::weak_ptr<SSDPExplorerDelegate>& delegate) override { delegate_ = delegate; }
  bool hasSockets() const override { return open; }
  bool startExploring(const std::vector<std::string>& targets) override {
    starts.push_back(targets);
    // Set even when startResult is false, so after a failed start hasSockets() still answers true
    // until stop().
    open = true;
    networkChanged = false;  // a start takes the current address as the reference
    return startResult;
  }
  void stop() override {
    open = false;
    ++stops;
  }
  bool isNetworkChanged() override { return networkChanged; }
  // Reading the flag clears it, so one interface change is reported once. networkChanged differs:
  // it stays true until the next start.
  bool interfacesChanged() override { return std::exchange(otherInterfacesChanged, false); }
  void sendFromUnicastSockets(const std::string& datagram) override { searches.push_back(datagram); }

  // Delivers one message; false when no delegate is set.
  bool deliver(const SSDPHeaders& headers) {
    auto delegate = delegate_.lock();
    if (!delegate) return false;
    // The delegate call wants a sender. One explorer object, made at the first delivery and shared
    // by later ones, fills that argument.
    static const auto explorer = SSDPExplorer::make();
    delegate->ssdpExplorer(*explorer, headers);
    return true;
  }

  bool open = false;
  // What startExploring() returns; false plays a start that failed. Set it before the start delay
  // runs out, as the value is read at the moment of the start.
  bool startResult = true;
  bool networkChanged = false;
  bool otherInterfacesChanged = false;
  int stops = 0;
  std::vector<std::vector<std::string>> starts;
  std::vector<std::string> searches;

 private:
  std::weak_ptr<SSDPExplorerDelegate> delegate_;
};

// One name gives three values that have to agree with alive() and serve(): "tv" becomes the
// friendly name "tv TV", the UDN "uuid:tv" and the control path "/tv/cm". `inner` goes in as it
// is, just before the root device closes, so it must be well-formed XML. None of the arguments is
// escaped.
std::string descriptionXml(const std::string& name, const std::string& type, const std::string& model,
                           const std::string& inner = {}) {
  return "<?xml version=\"1.0\"?>\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
         "<device><deviceType>" +
         type + "</deviceType><friendlyName>" + name +
         " TV</friendlyName>"
         "<manufacturer>Maker</manufacturer><modelName>" +
         model +
         "</modelName><modelNumber>7</modelNumber>"
         "<UDN>uuid:" +
         name +
         "</UDN>"
         "<serviceList><service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId><SCPDURL>/scpd.xml</SCPDURL>"
         "<controlURL>/" +
         name + "/cm</controlURL><eventSubURL>/" + name + "/ev</eventSubURL></service></serviceList>" + inner +
         "</device></root>";
}

// The same answer serves every fixture device. Its Sink value is what tests read back from the
// record once the answer was handled.
const char* kProtocolInfoAnswer =
    "<?xml version=\"1.0\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
    "<u:GetProtocolInfoResponse xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">"
    "<Source></Source><Sink>http-get:*:video/mp4:*</Sink></u:GetProtocolInfoResponse></s:Body></s:Envelope>";

// Each test gets fresh shared objects, an empty registry and one control point on a FakeExplorer.
// The vectors at the end collect, in order, the ids and event names that were posted, so a test
// can check repeats as well as order.
class UPnPControlPointTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // a fresh log under this test's folders
    resetShared();
    SSDPDevice::setClockForTesting([this] { return now_; });
    services::Analytics::shared().setSinkForTesting(
        [this](const std::string& name, const services::EventParameters&) { events_.push_back(name); });
    // The observers stand before the control point is made, so no notification is missed. They run
    // on the posting thread, within the post itself, which lets tests read removed_ right after
    // the call that caused a removal.
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.addObserver(this, kDeviceAddedNotification, foundation::NotificationCenter::Delivery::postingThread,
                       [this](const foundation::Notification& n) {
                         added_.push_back(std::static_pointer_cast<BADevice>(n.object)->id());
                       });
    center.addObserver(this, kDeviceRemovedNotification, foundation::NotificationCenter::Delivery::postingThread,
                       [this](const foundation::Notification& n) {
                         removed_.push_back(std::static_pointer_cast<BADevice>(n.object)->id());
                       });

    auto explorer = std::make_unique<FakeExplorer>();
    // The control point takes over the explorer. This plain pointer is good only as long as that
    // control point lives, so a test that makes another one has to set it again.
    explorer_ = explorer.get();
    controlPoint_ = UPnPControlPoint::make(std::move(explorer));
  }

  void TearDown() override {
    // The control point goes first, while the objects it uses are still there. The observers, the
    // analytics sink and the clock follow, because their lambdas hold `this` and must not be
    // called once the fixture is gone.
    controlPoint_.reset();
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    services::Analytics::shared().setSinkForTesting(nullptr);
    SSDPDevice::setClockForTesting({});
    resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Runs before and after each test, and between the cases of some. The HTTP server is shared too:
  // left running, it would make the isRunning() checks true before discovery had started anything.
  static void resetShared() {
    Application::shared().resetForTesting();
    DataModel::resetShared();
    SettingsManager::resetShared();
    AnalyticsHelper::resetForTesting();
    LocalHTTPServer::shared().stopServer();
  }

  // The app comes to the front; discovery is running 1 s later.
  void activate() {
    Application::shared().setState(ApplicationState::active);
    // Work that the change of state put on the queue runs first, so that the full start delay is
    // then counted from it.
    dispatch::main().runUntilIdle();
    dispatch::main().advance(UPnPControlPoint::kStartDelay);
  }

  // A described device served by the fixture server, answering GetProtocolInfo.
  void serve(const std::string& name, const std::string& type = kRendererType, const std::string& model = "Model",
             const std::string& inner = {}) {
    // The two paths match what alive() names as the location and what descriptionXml() names as
    // the control URL. For "tv" they are "/tv.xml" and "/tv/cm".
    http_.route("GET", "/" + name + ".xml",
                FixtureResponse::text(200, descriptionXml(name, type, model, inner), "text/xml"));
    http_.route("POST", "/" + name + "/cm", FixtureResponse::text(200, kProtocolInfoAnswer, "text/xml"));
  }

  // The headers of one announcement, with a USN that joins the UUID and `nt`:
  // "uuid:tv::upnp:rootdevice". The max-age of 1800 is the lifetime that the expiry tests count
  // with. A copy is returned, so tests change or erase single headers to play other messages.
  SSDPHeaders alive(const std::string& name, const std::string& nt = "upnp:rootdevice") const {
    return {{"remoteHost", "127.0.0.1"},
            {"localHost", "127.0.0.1"},
            {"location", http_.url("/" + name + ".xml")},
            {"cache-control", "max-age=1800"},
            {"server", "Linux/6.1 UPnP/1.0 TestRenderer/1.0"},
            {"nt", nt},
            {"nts", "ssdp:alive"},
            {"usn", "uuid:" + name + "::" + nt}};
  }

  // The description of the device `udn` at "/<path>.xml" of `server`, and its ConnectionManager.
  static void serveOn(testsupport::HttpFixtureServer& server, const std::string& path, const std::string& udn) {
    server.route("GET", "/" + path + ".xml",
                 FixtureResponse::text(200, descriptionXml(udn, kRendererType, "Model"), "text/xml"));
    server.route("POST", "/" + udn + "/cm", FixtureResponse::text(200, kProtocolInfoAnswer, "text/xml"));
  }

  // An alive of `name` sent by `server`'s host, naming its description there.
  SSDPHeaders aliveFrom(const testsupport::HttpFixtureServer& server, const std::string& name) const {
    auto headers = alive(name);
    headers["remoteHost"] = server.host();
    headers["location"] = server.url("/" + name + ".xml");
    return headers;
  }

  // Delivers an announcement and waits (bounded) until its new location, if any, was weighed.
  void announce(const SSDPHeaders& headers, const SSDPDevicePtr& device) {
    // A failed assertion leaves only this helper, not the test that called it. The device must
    // already have a record, since the wait looks at that record; when there is nothing to weigh
    // the wait is over at once.
    ASSERT_TRUE(explorer_->deliver(headers));
    ASSERT_TRUE(waitFor([&] { return !device->isWeighingLocation(); })) << "the new location was never weighed";
    dispatch::main().runUntilIdle();
  }

  // Sends GetProtocolInfo to the device and waits for the answer.
  SSDPDevice::ActionAnswer askProtocolInfo(const SSDPDevicePtr& device) {
    std::optional<SSDPDevice::ActionAnswer> answer;
    device->postAction("ConnectionManager", "GetProtocolInfo", std::nullopt,
                       [&](const SSDPDevice::ActionAnswer& given) { answer = given; });
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
    // When no answer came in time the caller gets a map with "error", so the usual
    // contains("error") check covers a timeout as well.
    return answer.value_or(SSDPDevice::ActionAnswer{{"error", "no answer"}});
  }

  // Tells description reads (GET) from actions (POST), which one fixture server receives side by
  // side.
  static size_t countOf(const testsupport::HttpFixtureServer& server, const std::string& method) {
    const auto requests = server.requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const auto& request) { return request.method == method; }));
  }

  SSDPHeaders byebye(const std::string& name) const {
    return {{"remoteHost", "127.0.0.1"},
            {"nt", "upnp:rootdevice"},
            {"nts", "ssdp:byebye"},
            {"usn", "uuid:" + name + "::upnp:rootdevice"}};
  }

  // Looks in the control point's own table, while inRegistry() looks in the list the app shows. A
  // device can be in the first and not in the second: after a byebye, after its expiry, or when it
  // is a game console.
  SSDPDevicePtr record(const std::string& name) const {
    for (const auto& device : controlPoint_->devices()) {
      if (device->uuid() == "uuid:" + name) return device;
    }
    return nullptr;
  }

  bool inRegistry(const std::string& name) const {
    for (const auto& device : DataModel::shared().devices) {
      if (device->id() == "uuid:" + name) return true;
    }
    return false;
  }

  size_t protocolInfoRequests(const std::string& name) const {
    size_t count = 0;
    for (const auto& request : http_.requests())
      count += request.method == "POST" && request.path == "/" + name + "/cm";
    return count;
  }

  // Waits (real time, bounded) for the description fetch and what follows on the main queue.
  bool waitFor(const std::function<bool()>& done) {
    // Runs the main queue while it waits, because the results of a fetch are handled there.
    // Returns false when the time is up, so callers have to check the result.
    return dispatch::main().runUntil(done, peerlimits::seconds(peerlimits::kState));
  }

  // Heard, described, added and, a renderer, asked for its protocol info.
  void discover(const std::string& name, bool renderer = true) {
    // Three things must have happened: the record exists, the registry has the entry and, for a
    // renderer, the GetProtocolInfo answer was stored. Pass false for a server, which is not
    // asked; waiting for that answer would run into the time limit.
    ASSERT_TRUE(explorer_->deliver(alive(name)));
    ASSERT_TRUE(waitFor([&] {
      auto r = record(name);
      return r && inRegistry(name) && (!renderer || r->properties.get("updateInfo") == "protocolInfo");
    })) << name
        << " was not described and added";
    dispatch::main().runUntilIdle();
  }

  // Reads the file anew at each call, so counts taken from it grow as a test goes on.
  std::string log() const { return testsupport::readFile(advancedLogger.logFilePath()); }

  // The time SSDPDevice reads, in seconds. Advancing the main queue does not move it, so a test on
  // expiry raises now_ to age the record and then advances the queue to reach the tick that looks.
  double now_ = 1.8e9;
  testsupport::HttpFixtureServer http_;
  FakeExplorer* explorer_ = nullptr;
  std::shared_ptr<UPnPControlPoint> controlPoint_;
  std::vector<std::string> added_;
  std::vector<std::string> removed_;
  std::vector<std::string> events_;
};

// --- Life cycle ---

TEST_F(UPnPControlPointTest, FirstActivationStartsDiscoveryAndServerOneSecondLater) {
  EXPECT_FALSE(explorer_->deliver(alive("tv"))) << "messages reach the control point only after a restart";
  dispatch::main().advance(30);
  EXPECT_TRUE(explorer_->starts.empty()) << "nothing is searched before the first activation";

  Application::shared().setState(ApplicationState::active);
  dispatch::main().runUntilIdle();
  // 0.9 s is short of the start delay and 0.1 s more completes it, so the edge is checked from
  // both sides.
  dispatch::main().advance(0.9);
  EXPECT_TRUE(explorer_->starts.empty());
  EXPECT_FALSE(LocalHTTPServer::shared().isRunning());

  dispatch::main().advance(0.1);
  ASSERT_EQ(explorer_->starts.size(), 1u);
  // The start searches for everything, while the ticks after it search for root devices only, as
  // the next test checks.
  EXPECT_EQ(explorer_->starts[0], std::vector<std::string>{"ssdp:all"});
  EXPECT_TRUE(controlPoint_->lastSucc());
  EXPECT_TRUE(controlPoint_->timer().isRunning());
  EXPECT_TRUE(LocalHTTPServer::shared().isRunning());
  EXPECT_NE(log().find("UpnpControlPointEx start true"), std::string::npos);
}

TEST_F(UPnPControlPointTest, SecondActivationOnTheSameNetworkOpensNothingNew) {
  activate();
  // Going inactive closes nothing. The second activation finds the sockets open and the address
  // unchanged, so the count of starts stays at the one from the first.
  Application::shared().setState(ApplicationState::inactive);
  activate();
  EXPECT_EQ(explorer_->starts.size(), 1u);

  // One timer: one root-device search per tick.
  dispatch::main().advance(UPnPControlPoint::kSearchInterval);
  ASSERT_EQ(explorer_->searches.size(), 1u);
  EXPECT_NE(explorer_->searches[0].find("ST: upnp:rootdevice\r\n"), std::string::npos);
  dispatch::main().advance(UPnPControlPoint::kSearchInterval);
  EXPECT_EQ(explorer_->searches.size(), 2u);
}

TEST_F(UPnPControlPointTest, BackgroundKeepsDiscoveryUntilTheTaskExpiresOrStopsAtOnceWhenShort) {
  struct Case {
    const char* name;
    double remaining;
    bool expire;  // the system takes the time back
  };
  for (const Case& c : {Case{"180 s granted", 180, true}, Case{"10 s granted", 10, false}}) {
    SCOPED_TRACE(c.name);
    resetShared();
    controlPoint_ = UPnPControlPoint::make(std::make_unique<FakeExplorer>());
    // The line above destroyed the fixture's first control point and with it the explorer this
    // pointed to. These cases look only at the server, the timer and the background task.
    explorer_ = nullptr;
    activate();
    ASSERT_TRUE(LocalHTTPServer::shared().isRunning());

    // Set before the change of state, because the choice is made on entering the background: with
    // 180 s a task is held and discovery goes on, with 10 s it stops without waiting for an
    // expiry.
    Application::shared().setBackgroundTimeRemainingForTesting(c.remaining);
    Application::shared().setState(ApplicationState::background);
    dispatch::main().runUntilIdle();
    if (c.expire) {
      EXPECT_NE(controlPoint_->backgroundTaskId(), Application::invalidBackgroundTask);
      EXPECT_TRUE(dispatch::global().waitUntilIdle(5)) << "holding the task keeps no worker busy";
      // 170 s is still within the 180 granted, so nothing may have stopped yet. The stop has to
      // come from the expiry below.
      dispatch::main().advance(170);
      EXPECT_TRUE(LocalHTTPServer::shared().isRunning()) << "the held task keeps serving";
      EXPECT_TRUE(controlPoint_->timer().isRunning());
      Application::shared().expireBackgroundTasksForTesting();
    }
    // The server need not be down when the call returns, so its stop is waited for. The checks
    // after it hold for both cases: no timer, and no background task left open.
    ASSERT_TRUE(waitFor([] { return !LocalHTTPServer::shared().isRunning(); }));
    EXPECT_FALSE(controlPoint_->timer().isRunning());
    EXPECT_EQ(controlPoint_->backgroundTaskId(), Application::invalidBackgroundTask);
    EXPECT_EQ(Application::shared().runningBackgroundTaskCount(), 0u);
  }
}

TEST_F(UPnPControlPointTest, ComingBackBeforeExpiryEndsTheTaskAndKeepsDiscovering) {
  activate();
  Application::shared().setState(ApplicationState::background);
  dispatch::main().runUntilIdle();
  ASSERT_EQ(Application::shared().runningBackgroundTaskCount(), 1u);

  activate();
  EXPECT_EQ(Application::shared().runningBackgroundTaskCount(), 0u);
  EXPECT_EQ(controlPoint_->backgroundTaskId(), Application::invalidBackgroundTask);
  EXPECT_TRUE(LocalHTTPServer::shared().isRunning());
  // No stop and a single start show that discovery ran on through the background, rather than
  // being closed and opened again on return.
  EXPECT_EQ(explorer_->stops, 0);
  EXPECT_EQ(explorer_->starts.size(), 1u);
}

TEST_F(UPnPControlPointTest, TerminateStopsDiscoveryAndServer) {
  activate();
  Application::shared().terminate();
  dispatch::main().runUntilIdle();
  EXPECT_FALSE(LocalHTTPServer::shared().isRunning());
  EXPECT_FALSE(controlPoint_->timer().isRunning());
  EXPECT_EQ(explorer_->stops, 1);
  EXPECT_FALSE(explorer_->deliver(alive("tv"))) << "a stopped explorer has no delegate";
}

TEST_F(UPnPControlPointTest, DisabledIgnoresLifeCycleAndRecordChanges) {
  serve("tv");
  activate();
  // From here on stop(), termination and the background are all ignored, so the server started by
  // activate() must still run after the three of them, and no background task may be open.
  controlPoint_->setEnable(false);
  controlPoint_->stop(false);
  Application::shared().terminate();
  Application::shared().setState(ApplicationState::background);
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(LocalHTTPServer::shared().isRunning());
  EXPECT_EQ(Application::shared().runningBackgroundTaskCount(), 0u);

  // A record that describes itself meanwhile is not added.
  auto own = SSDPDevice::make(alive("tv"));
  own->getDescription(false);
  // The wait proves that the description really was read. Without it, an empty added_ could just
  // mean that the test had looked too early.
  ASSERT_TRUE(waitFor([&] { return own->properties.contains("deviceType"); }));
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(added_.empty());
}

TEST_F(UPnPControlPointTest, FailedStartIsRetriedAtTheNextTickKeepingTheServer) {
  explorer_->startResult = false;
  activate();
  EXPECT_FALSE(controlPoint_->lastSucc());
  explorer_->startResult = true;

  // This tick finds that the last start failed. It plans a new start instead of sending a search,
  // and that start opens a start delay later, which is why the time is moved in two steps and no
  // search is expected between them.
  dispatch::main().advance(UPnPControlPoint::kSearchInterval);
  EXPECT_TRUE(explorer_->searches.empty());
  EXPECT_TRUE(LocalHTTPServer::shared().isRunning());
  dispatch::main().advance(UPnPControlPoint::kStartDelay);
  EXPECT_EQ(explorer_->starts.size(), 2u);
  EXPECT_TRUE(controlPoint_->lastSucc());
  EXPECT_TRUE(controlPoint_->timer().isRunning());
}

// --- Intake and the registry ---

TEST_F(UPnPControlPointTest, AliveRendererIsAddedOnceAndAskedForItsProtocolInfoOnce) {
  serve("tv");
  activate();
  discover("tv");

  EXPECT_EQ(added_, std::vector<std::string>{"uuid:tv"});
  ASSERT_EQ(DataModel::shared().devices.size(), 1u);
  auto renderer = std::dynamic_pointer_cast<UPnPRenderer>(DataModel::shared().devices[0]);
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->name(), "tv TV");
  EXPECT_EQ(renderer->modelNumber(), "7");
  EXPECT_EQ(renderer->host(), "127.0.0.1");
  EXPECT_EQ(protocolInfoRequests("tv"), 1u);
  EXPECT_EQ(record("tv")->properties.get("Sink"), "http-get:*:video/mp4:*");

  // The same alive, and the device's announcements of its own types, change nothing.
  auto requests = http_.requestCount();
  explorer_->deliver(alive("tv"));
  explorer_->deliver(alive("tv", kRendererType));
  // A UUID not heard before, announced only by its device type, makes no record: the table stays
  // at one. The request count compared below shows that none of the three messages caused a fetch.
  explorer_->deliver(alive("other", kRendererType));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(added_.size(), 1u);
  EXPECT_EQ(controlPoint_->devices().size(), 1u);
  EXPECT_EQ(http_.requestCount(), requests);
}

// A TV switched off and on again comes back on another port under the same UUID: its alive names
// the new LOCATION, and the description is read there at once (inside the 30-s window of the
// first fetch), so its actions go to the new control URL and the old port is asked nothing more.
// The renderer the registry holds stays the same. The same LOCATION announced again, as an alive
// or as a search answer, fetches nothing.
TEST_F(UPnPControlPointTest, ANewLocationOfAKnownUuidIsDescribedAgainAndItsActionsGoThere) {
  serve("tv");
  activate();
  discover("tv");
  ASSERT_EQ(DataModel::shared().devices.size(), 1u);
  const auto renderer = DataModel::shared().devices[0];
  const auto device = record("tv");
  // Actions go to the URL taken from the description, so this address has to change when a new
  // location is accepted.
  ASSERT_EQ(device->controlURL("ConnectionManager"), http_.url("/tv/cm"));

  testsupport::HttpFixtureServer moved;
  moved.route("GET", "/tv.xml", FixtureResponse::text(200, descriptionXml("tv", kRendererType, "Model"), "text/xml"));
  moved.route("POST", "/tv/cm", FixtureResponse::text(200, kProtocolInfoAnswer, "text/xml"));
  const size_t oldRequests = http_.requestCount();
  now_ += 5;
  auto back = alive("tv");
  back["location"] = moved.url("/tv.xml");
  explorer_->deliver(back);
  ASSERT_TRUE(waitFor([&] { return moved.requestCount() >= 1 && device->properties.get("update") == "description"; }))
      << "the description at the new location was not read";
  EXPECT_EQ(device->controlURL("ConnectionManager"), moved.url("/tv/cm"));

  std::optional<SSDPDevice::ActionAnswer> answer;
  device->postAction("ConnectionManager", "GetProtocolInfo", std::nullopt,
                     [&](const SSDPDevice::ActionAnswer& given) { answer = given; });
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->contains("error"));
  const auto movedRequests = moved.requests();
  EXPECT_EQ(std::count_if(movedRequests.begin(), movedRequests.end(),
                          [](const auto& request) { return request.method == "POST" && request.path == "/tv/cm"; }),
            1);
  EXPECT_EQ(http_.requestCount(), oldRequests) << "the old port is asked nothing";
  EXPECT_EQ(DataModel::shared().devices.size(), 1u);
  // Compares the object itself, not an equal id: whoever holds the registry's entry keeps a
  // working one after the move.
  EXPECT_EQ(DataModel::shared().devices[0], renderer);

  // The same LOCATION again, past the window too: nothing is fetched.
  const auto lastFetch = device->properties.get("lastGetDescription");
  const size_t fetched = moved.requestCount();
  // 45 s have now passed since the first fetch and 40 s since the second, both beyond the 30-s
  // window. What holds the fetch back is therefore that the location is unchanged, not the window.
  now_ += 40;
  explorer_->deliver(back);
  auto searchAnswer = back;
  // Without `nts` the message is neither an alive nor a byebye, so it is read as the answer to a
  // search.
  searchAnswer.erase("nts");
  explorer_->deliver(searchAnswer);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(device->properties.get("lastGetDescription"), lastFetch);
  EXPECT_EQ(moved.requestCount(), fetched);
}

// Anyone on the network can announce a known TV's UUID with a LOCATION of its own. A new location
// is taken from the host that has the TV (a restart on a new port), or from another host once the
// TV's own location no longer answers and the new description names the same UDN; never before
// that description was read. The TV is a fixture on 127.0.0.1; one on 127.0.0.2 stands for another
// host and counts what it is sent.
TEST_F(UPnPControlPointTest, ANewLocationIsTakenOnlyFromTheTvsHostOrOnceItsOwnFellSilent) {
  struct Case {
    const char* name;
    bool otherHost;        // the new location's host, which sends the announcement
    bool ownSilent;        // the TV's own location no longer answers
    bool namesTheSameUdn;  // the description at the new location
    bool moves;
  };
  const Case cases[] = {
      {"another host while the TV answers", true, false, true, false},
      {"the TV's own host on a new port", false, false, true, true},
      {"another host once the TV fell silent", true, true, true, true},
      {"another host naming another device", true, true, false, false},
      {"the TV's own host naming another device", false, false, false, false},
  };
  activate();
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a name of its own, because records and entries of earlier cases stay. After
    // the third case, for example, the registry holds three devices.
    const std::string name = "tv" + std::to_string(++index);
    auto own = std::make_unique<testsupport::HttpFixtureServer>();
    serveOn(*own, name, name);
    ASSERT_TRUE(explorer_->deliver(aliveFrom(*own, name)));
    ASSERT_TRUE(waitFor([&] {
      auto r = record(name);
      return r && inRegistry(name) && r->properties.get("updateInfo") == "protocolInfo";
    })) << name
        << " was not described";
    dispatch::main().runUntilIdle();
    const auto device = record(name);
    const std::string ownControl = own->url("/" + name + "/cm");
    const std::string ownLocation = own->url("/" + name + ".xml");
    ASSERT_EQ(device->controlURL("ConnectionManager"), ownControl);

    testsupport::HttpFixtureServer newcomer(c.otherHost ? "127.0.0.2" : "127.0.0.1");
    serveOn(newcomer, name, c.namesTheSameUdn ? name : "someone-else");
    // Counted before the server may be closed on the next line, as the pointer is then empty.
    const size_t ownRequests = own->requestCount();
    // Closing the fixture server makes the TV's own location fall silent: nothing listens on its
    // port any more.
    if (c.ownSilent) own.reset();
    now_ += 5;
    ASSERT_TRUE(explorer_->deliver(aliveFrom(newcomer, name)));
    EXPECT_EQ(device->controlURL("ConnectionManager"), ownControl) << "taken before its description was read";
    ASSERT_TRUE(waitFor([&] { return !device->isWeighingLocation(); })) << "the new location was never weighed";
    dispatch::main().runUntilIdle();

    EXPECT_EQ(device->uuid(), "uuid:" + name);
    EXPECT_EQ(device->controlURL("ConnectionManager"), c.moves ? newcomer.url("/" + name + "/cm") : ownControl);
    EXPECT_EQ(device->properties.get("location"), c.moves ? newcomer.url("/" + name + ".xml") : ownLocation);
    // In the case where the TV is silent and the newcomer names another device, the control URL
    // stays at a closed port, so there is nobody to send the action to.
    if (c.moves || own) {
      EXPECT_FALSE(askProtocolInfo(device).contains("error"));
      EXPECT_EQ(countOf(newcomer, "POST"), c.moves ? 1u : 0u) << "the action went to the wrong place";
    }
    // Another host while the TV answers is sent nothing at all; the rest have their description read
    // once.
    EXPECT_EQ(newcomer.requestCount() - countOf(newcomer, "POST"), c.otherHost && !c.ownSilent ? 0u : 1u);
    // Worked through for the cases where the TV still runs: another host spoke, one read to see
    // whether it answers plus the action, 2; its own host on a new port, 0, as the action goes
    // there; its own host naming another device, the action alone, 1.
    if (own) {
      // The TV itself: one read that it still answers when another host spoke, nothing more.
      EXPECT_EQ(own->requestCount(), ownRequests + (c.otherHost ? 1u : 0u) + (c.moves ? 0u : 1u));
    }
    EXPECT_EQ(DataModel::shared().devices.size(), static_cast<size_t>(index));
  }
}

// A TV that moved to another address because its old one fell silent keeps the new one while it
// answers: the old host announcing its old place again is asked nothing and takes nothing back.
// Once the new place falls silent too, the old one is taken again.
TEST_F(UPnPControlPointTest, AGivenUpLocationIsNotTakenBackWhileTheNewOneAnswers) {
  activate();
  auto first = std::make_unique<testsupport::HttpFixtureServer>("127.0.0.1");
  serveOn(*first, "tv", "tv");
  ASSERT_TRUE(explorer_->deliver(aliveFrom(*first, "tv")));
  ASSERT_TRUE(waitFor([&] { return record("tv") && inRegistry("tv"); }));
  const auto device = record("tv");
  // From here the first place is silent, so the next announcement from the second host can be
  // accepted.
  first.reset();
  auto second = std::make_unique<testsupport::HttpFixtureServer>("127.0.0.2");
  serveOn(*second, "tv", "tv");
  now_ += 5;
  announce(aliveFrom(*second, "tv"), device);
  ASSERT_EQ(device->controlURL("ConnectionManager"), second->url("/tv/cm")) << "the silent TV's place was kept";

  // The old host is back on its address and announces it again.
  testsupport::HttpFixtureServer back("127.0.0.1");
  serveOn(back, "tv", "tv");
  const size_t secondRequests = second->requestCount();
  now_ += 5;
  announce(aliveFrom(back, "tv"), device);
  EXPECT_EQ(device->controlURL("ConnectionManager"), second->url("/tv/cm")) << "taken back";
  EXPECT_EQ(back.requestCount(), 0u) << "the given-up place was asked";
  EXPECT_EQ(second->requestCount(), secondRequests + 1) << "the place the TV has is asked once whether it answers";
  EXPECT_FALSE(askProtocolInfo(device).contains("error"));

  second.reset();
  // That the second place answered is remembered for the recheck time. Only past it does the next
  // announcement ask again, find silence and let the old place be taken.
  now_ += UPnPControlPoint::kSearchInterval + SSDPDevice::kOldLocationRecheckSeconds;
  announce(aliveFrom(back, "tv"), device);
  EXPECT_EQ(device->controlURL("ConnectionManager"), back.url("/tv/cm")) << "the place that answers was not taken";
}

// Another host announcing every few seconds costs the TV one read per kOldLocationRecheckSeconds,
// and is logged once, never acted on.
TEST_F(UPnPControlPointTest, AnImpostorIsLoggedOnceAndCostsTheTvOneReadPerRecheck) {
  activate();
  testsupport::HttpFixtureServer own;
  serveOn(own, "tv", "tv");
  ASSERT_TRUE(explorer_->deliver(aliveFrom(own, "tv")));
  ASSERT_TRUE(waitFor([&] { return record("tv") && inRegistry("tv"); }));
  dispatch::main().runUntilIdle();
  const auto device = record("tv");
  testsupport::HttpFixtureServer impostor("127.0.0.2");
  serveOn(impostor, "tv", "tv");
  // The baseline leaves out the first description read, so the differences below count only the
  // checks that the impostor causes.
  const size_t ownReads = countOf(own, "GET");
  // The five announcements lie within 8 s of each other, inside one recheck period: the first
  // causes a read of the TV and the other four use its result.
  for (int i = 0; i < 5; ++i) {
    now_ += 2;
    announce(aliveFrom(impostor, "tv"), device);
  }
  EXPECT_EQ(countOf(own, "GET"), ownReads + 1);
  now_ += SSDPDevice::kOldLocationRecheckSeconds;
  announce(aliveFrom(impostor, "tv"), device);
  // The search answer comes at the same moment as the alive before it, so it shares that read: two
  // extra reads in total, not three.
  auto search = aliveFrom(impostor, "tv");
  search.erase("nts");
  announce(search, device);
  EXPECT_EQ(countOf(own, "GET"), ownReads + 2);
  EXPECT_EQ(impostor.requestCount(), 0u);
  EXPECT_EQ(device->controlURL("ConnectionManager"), own.url("/tv/cm"));
  const std::string text = log();
  const std::string line = "uuid:tv announced by 127.0.0.2 at " + impostor.url("/tv.xml") + ": not taken";
  // The searched text holds the impostor's full URL with its port, so it can match only this
  // announcement. The second search starts one character later to look for a repeat.
  const size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged more than once";
}

TEST_F(UPnPControlPointTest, MessagesThatMakeNoRecord) {
  activate();
  struct Case {
    const char* name;
    SSDPHeaders headers;
  };
  // Each entry lacks or spoils one thing that a record needs. The farewell is spelled in capitals,
  // so it also checks that `nts` is matched without regard to case.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"not a root device", {{"nt", "urn:schemas-upnp-org:device:MediaRenderer:1"}, {"usn", "uuid:a::x"}}},
      {"excluded server",
       {{"nt", "upnp:rootdevice"},
        {"usn", "uuid:b::upnp:rootdevice"},
        {"server", "WINDOWS, UPnP/1.0, MicroStack/1.0.1"}}},
      {"no usn", {{"nt", "upnp:rootdevice"}, {"nts", "ssdp:alive"}}},
      {"usn without uuid", {{"nt", "upnp:rootdevice"}, {"usn", "abc::upnp:rootdevice"}}},
      {"farewell of an unknown device",
       {{"nt", "upnp:rootdevice"}, {"nts", "SSDP:BYEBYE"}, {"usn", "uuid:c::upnp:rootdevice"}}},
  };
  // One control point takes all cases in turn, so a record made by any of them would still be in
  // the table for the next check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    explorer_->deliver(c.headers);
    EXPECT_TRUE(controlPoint_->devices().empty());
  }
  EXPECT_NE(log().find("can not parse UUID abc::upnp:rootdevice"), std::string::npos);
}

TEST_F(UPnPControlPointTest, ByebyeRemovesTheEntryAndAliveBringsItBack) {
  serve("tv");
  activate();
  discover("tv");

  explorer_->deliver(byebye("tv"));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(removed_, std::vector<std::string>{"uuid:tv"});
  EXPECT_FALSE(inRegistry("tv"));
  EXPECT_NE(record("tv"), nullptr) << "the record stays for the next announcement";

  // Coming back needs no wait for HTTP: the kept record still has its description, so the entry is
  // added as soon as the queue has run.
  explorer_->deliver(alive("tv"));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(added_, (std::vector<std::string>{"uuid:tv", "uuid:tv"}));
  EXPECT_TRUE(inRegistry("tv"));
}

TEST_F(UPnPControlPointTest, ExpiryAfterMaxAgeWithoutAnnouncements) {
  struct Case {
    const char* name;
    std::optional<std::string> cacheControl;
    double silence;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"max-age passed", "max-age=1800", 1801, true},           {"max-age not yet passed", "max-age=1800", 1790, false},
      {"max-age of 1 never expires", "max-age=1", 5000, false}, {"no max-age", "no-cache", 5000, false},
      {"no cache-control", std::nullopt, 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The number is the case's place in the vector, giving dev0 to dev4. This works only because
    // `c` refers to the element itself; with a copy the pointer difference would mean nothing.
    const std::string name = std::string("dev") + std::to_string(&c - cases.data());
    serve(name);
    activate();
    discover(name);
    ASSERT_TRUE(inRegistry(name));
    // set() takes the value first and the key second. The header is replaced after discovery, so
    // each device is found in the usual way and only its lifetime differs.
    record(name)->properties.set(c.cacheControl, "cache-control");

    // The record's age is exactly c.silence when the tick comes, since the queue's clock does not
    // move now_: 1801 is over the 1800 s and 1790 is not. Devices of earlier cases age along, so
    // only this case's own device is checked.
    now_ += c.silence;
    dispatch::main().advance(UPnPControlPoint::kSearchInterval);
    EXPECT_EQ(!inRegistry(name), c.removed);
    EXPECT_NE(record(name), nullptr);
  }
}

TEST_F(UPnPControlPointTest, AnExpiredRecordIsLoggedOnceWhileItStaysAwayAndAgainAfterItCameBack) {
  const auto expiries = [this] { return testsupport::countIn(log(), "find expiration"); };
  serve("tv");
  activate();
  discover("tv");
  now_ += 1801;
  // now_ stands still over the four ticks, so each of them finds the same record expired. Only the
  // first may log it.
  for (int tick = 0; tick < 4; ++tick) dispatch::main().advance(UPnPControlPoint::kSearchInterval);
  EXPECT_FALSE(inRegistry("tv"));
  EXPECT_EQ(expiries(), 1u) << log();

  // Back, then silent again: a second expiry is a new one.
  ASSERT_TRUE(explorer_->deliver(alive("tv")));
  ASSERT_TRUE(waitFor([&] { return inRegistry("tv"); }));
  now_ += 1801;
  // The alive above started a new lifetime, so this expiry counts as a second one and raises the
  // total from 1 to 2.
  for (int tick = 0; tick < 4; ++tick) dispatch::main().advance(UPnPControlPoint::kSearchInterval);
  EXPECT_FALSE(inRegistry("tv"));
  EXPECT_EQ(expiries(), 2u) << log();
}

TEST_F(UPnPControlPointTest, NetworkChangeClearsEverythingAndStartsAgain) {
  serve("tv");
  serve("nas", kServerType);
  activate();
  discover("tv");
  discover("nas", false);
  ASSERT_EQ(DataModel::shared().devices.size(), 2u);

  explorer_->networkChanged = true;
  // The tick sees that the address changed and clears everything in place of its search. What was
  // found belongs to the old network, and so does the address the server was started on.
  dispatch::main().advance(UPnPControlPoint::kSearchInterval);
  EXPECT_EQ(removed_, (std::vector<std::string>{"uuid:tv", "uuid:nas"}));
  EXPECT_TRUE(DataModel::shared().devices.empty());
  EXPECT_TRUE(controlPoint_->devices().empty());
  EXPECT_FALSE(LocalHTTPServer::shared().isRunning());
  EXPECT_TRUE(explorer_->searches.empty()) << "no search on the old address";

  // The new start comes only after the start delay. It also resets networkChanged in the fake
  // explorer, or the tick after it would clear everything again.
  dispatch::main().advance(UPnPControlPoint::kStartDelay);
  EXPECT_EQ(explorer_->starts.size(), 2u);
  EXPECT_TRUE(LocalHTTPServer::shared().isRunning());
}

// What the system's network signals lead to, at once rather than at the next 15 s tick.
TEST_F(UPnPControlPointTest, SystemNetworkChangesRunTheChangePath) {
  struct Case {
    const char* name;
    bool activated;
    bool addressChanged;
    bool otherInterfacesChanged;
    std::vector<std::string> removed;
    // Counts the start made by the activation too, so 2 means one restart and 1 means none.
    size_t starts;  // after the start delay
    int stops;
  };
  const Case cases[] = {
      {"the address changed: everything cleared, started again", true, true, false, {"uuid:tv", "uuid:nas"}, 2, 1},
      {"another network came or went: sockets reopened, devices kept", true, false, true, {}, 2, 1},
      {"nothing changed", true, false, false, {}, 1, 0},
      {"before the first activation nothing is looked at", false, true, true, {}, 0, 0},
  };
  serve("tv");
  serve("nas", kServerType);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A control point of its own per case, on a fresh application and registry.
    controlPoint_.reset();
    resetShared();
    auto explorer = std::make_unique<FakeExplorer>();
    // Points at the explorer of this case; the one from the case before went away with its control
    // point.
    explorer_ = explorer.get();
    controlPoint_ = UPnPControlPoint::make(std::move(explorer));
    if (c.activated) {
      activate();
      discover("tv");
      discover("nas", false);
    }
    // Earlier cases may have left ids here, and only what the network change removes is to be
    // compared.
    removed_.clear();
    explorer_->networkChanged = c.addressChanged;
    explorer_->otherInterfacesChanged = c.otherInterfacesChanged;

    // Called directly, with no time passing before the checks below, so removals and stops must
    // come from the call itself and not from a tick.
    controlPoint_->onNetworkChange();
    EXPECT_EQ(removed_, c.removed);
    EXPECT_EQ(explorer_->stops, c.stops);
    // When only another interface came or went, the server stays up while the search sockets are
    // reopened. Only a changed address takes it down, until the restart after the delay.
    EXPECT_EQ(LocalHTTPServer::shared().isRunning(), c.activated && !c.addressChanged);
    dispatch::main().advance(UPnPControlPoint::kStartDelay);
    EXPECT_EQ(explorer_->starts.size(), c.starts);
    // After a changed address the registry stays empty even though discovery runs again, because
    // no device has announced itself since.
    EXPECT_EQ(DataModel::shared().devices.size(), c.activated && !c.addressChanged ? 2u : 0u);
  }
}

TEST_F(UPnPControlPointTest, LateAnswersOfClearedRecordsDoNotBringThemBack) {
  serve("tv");
  activate();
  discover("tv");
  // This reference keeps the record alive after the table has dropped it, as a request still under
  // way would.
  auto old = record("tv");
  ASSERT_TRUE(old);

  explorer_->networkChanged = true;
  dispatch::main().advance(UPnPControlPoint::kSearchInterval);
  ASSERT_TRUE(DataModel::shared().devices.empty());

  // The GetProtocolInfo answer or a description of the old network arrives after the clear.
  SSDPDevice::handleProtocolInfo({{"Sink", "http-get:*:video/mp4:*"}}, old);
  // This line and the post after it do by hand what a finished description does. The control point
  // has to notice that the record is no longer in its table and leave it out.
  old->properties.set("description", "update");
  foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, old);
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(DataModel::shared().devices.empty()) << "re-added with an address of the old network";
  EXPECT_TRUE(controlPoint_->devices().empty());
}

TEST_F(UPnPControlPointTest, ServersBecomeUPnPServers) {
  serve("nas", kServerType, "NAS 9");
  activate();
  ASSERT_TRUE(explorer_->deliver(alive("nas")));
  ASSERT_TRUE(waitFor([&] { return inRegistry("nas"); }));
  auto server = std::dynamic_pointer_cast<UPnPServer>(DataModel::shared().devices[0]);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->modelName(), "NAS 9");
  EXPECT_EQ(server->localAddress(), "127.0.0.1");
  // The entry holds the very record of the table, not a copy, so both see the same properties.
  EXPECT_EQ(server->device(), record("nas"));
  EXPECT_EQ(protocolInfoRequests("nas"), 0u) << "only renderers are asked for protocol info";
}

TEST_F(UPnPControlPointTest, GameConsolesAreDescribedButNeverAdded) {
  activate();
  // Three spellings of the model, since the match must not depend on upper or lower case.
  for (const char* model : {"Xbox One", "XBOX 360", "xbox one"}) {
    SCOPED_TRACE(model);
    // Gives console0, console1 and console2: each console stays in the table as a record although
    // it gets no entry, so the size grows by one per pass.
    const std::string name = std::string("console") + std::to_string(controlPoint_->devices().size());
    serve(name, kRendererType, model);
    ASSERT_TRUE(explorer_->deliver(alive(name)));
    // Waits for the description itself. discover() would not do here, as it waits for a registry
    // entry that never comes.
    ASSERT_TRUE(waitFor([&] { return record(name) && record(name)->properties.contains("deviceType"); }));
    dispatch::main().runUntilIdle();
    EXPECT_TRUE(added_.empty());
    EXPECT_EQ(protocolInfoRequests(name), 0u);
  }
}

TEST_F(UPnPControlPointTest, FoundRenderIsReportedOncePerLaunch) {
  SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram = true;
  serve("tv");
  serve("speaker");
  serve("nas", kServerType);
  activate();
  // The server comes first, so an event sent for any device at all would show in the check below.
  discover("nas", false);
  EXPECT_TRUE(events_.empty()) << "a server is not a renderer";
  discover("tv");
  discover("speaker");
  // Two renderers were found but the event came once. SetUp() resets the analytics helper, which
  // makes each test a launch of its own.
  EXPECT_EQ(events_, std::vector<std::string>{"FoundRender"});
}

TEST_F(UPnPControlPointTest, EmbeddedDevicesAreTrackedAndLeaveWithTheirRoot) {
  const std::string embedded =
      "<deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
      "<friendlyName>Inner</friendlyName><UDN>uuid:inner</UDN></device></deviceList>";
  serve("box", kServerType, "Box", embedded);
  activate();
  ASSERT_TRUE(explorer_->deliver(alive("box")));
  // One announcement leads to two entries: the inner device is known only from the description of
  // its root and announces nothing itself.
  ASSERT_TRUE(waitFor([&] { return inRegistry("box") && inRegistry("inner"); }));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(controlPoint_->devices().size(), 2u);

  // The farewell names only the root. The inner device has to leave with it, after it, and the
  // root's next alive brings both back.
  explorer_->deliver(byebye("box"));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(removed_, (std::vector<std::string>{"uuid:box", "uuid:inner"}));

  explorer_->deliver(alive("box"));
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(inRegistry("box"));
  EXPECT_TRUE(inRegistry("inner"));
}

TEST_F(UPnPControlPointTest, RecordTableIsCappedOldestUndescribedFirst) {
  serve("tv");
  activate();
  discover("tv");

  // Announcements without a location stay undescribed and fetch nothing.
  const size_t flood = UPnPControlPoint::kMaxDevices + 10;
  for (size_t i = 0; i < flood; ++i) {
    auto headers = alive("flood" + std::to_string(i));
    headers.erase("location");
    explorer_->deliver(headers);
  }
  const auto& devices = controlPoint_->devices();
  ASSERT_EQ(devices.size(), UPnPControlPoint::kMaxDevices);
  EXPECT_EQ(devices.front()->uuid(), "uuid:tv") << "the described record stays";
  // With the TV, 11 more records came than fit. The TV is described and stays, so the 11 oldest of
  // the others, flood0 to flood10, made room and flood11 is the first one left.
  EXPECT_EQ(devices[1]->uuid(), "uuid:flood11");
  EXPECT_EQ(devices.back()->uuid(), "uuid:flood" + std::to_string(flood - 1));
  EXPECT_TRUE(inRegistry("tv"));
  // The records pushed out had no description and so no entry in the registry, hence no removal is
  // posted.
  EXPECT_TRUE(removed_.empty());
}

TEST_F(UPnPControlPointTest, ServerAndRendererReadTheirRecord) {
  // Made without a control point and without a `localHost`, so the two entries below show what
  // they read from the record and what they do when something is absent.
  auto record = SSDPDevice::make({{"usn", "uuid:box::upnp:rootdevice"},
                                  {"location", "http://192.0.2.7:49152/desc.xml"},
                                  {"remoteHost", "192.0.2.7"}});
  record->properties.set("Box", "friendlyName");
  record->properties.set("Maker", "manufacturer");
  record->properties.set("B1", "modelName");
  // Stored as raw XML. The icon's address is relative and is completed with the scheme, host and
  // port of the record's location.
  record->properties.set("<iconList><icon><mimetype>image/png</mimetype><url>/icons/box.png</url></icon></iconList>",
                         "iconList");
  UPnPServer server(record);
  UPnPRenderer renderer(record);

  // The casts give both pointers one type, as the list needs. The getters are then called through
  // the base class, the way the registry's users see a device.
  for (const BADevice* device : {static_cast<const BADevice*>(&server), static_cast<const BADevice*>(&renderer)}) {
    EXPECT_EQ(device->id(), "uuid:box");
    EXPECT_EQ(device->name(), "Box");
    EXPECT_EQ(device->manufacture(), "Maker");
    EXPECT_EQ(device->modelName(), "B1");
    // The record has no model number, and that is told as absent rather than as an empty string.
    EXPECT_EQ(device->modelNumber(), std::nullopt);
    EXPECT_EQ(device->host(), "192.0.2.7");
    EXPECT_EQ(device->icon(), "http://192.0.2.7:49152/icons/box.png");
    EXPECT_TRUE(device->isReady());
  }
  // Without an address from discovery only the renderer falls back to this computer's first one.
  EXPECT_EQ(server.localAddress(), std::nullopt);
  EXPECT_EQ(renderer.localAddress(), SSDPExplorer::localAddress(std::nullopt));
  // Set after both entries were made, and both return it at once: the address is read from the
  // record at each call, not kept.
  record->properties.set("192.0.2.1", "localHost");
  EXPECT_EQ(server.localAddress(), "192.0.2.1");
  EXPECT_EQ(renderer.localAddress(), "192.0.2.1");

  // The identity is the record's when the entry was made.
  record->setUuid("uuid:other");
  // The id, in contrast, was taken when the entry was made. It stays what the registry and
  // notifications used, even though the record itself now has another UUID.
  EXPECT_EQ(server.id(), "uuid:box");
  EXPECT_EQ(server.device(), record);
}

}  // namespace

namespace {

// A full table of devices that answer keeps them: newcomers are dropped (and counted in the log at
// the next search) until one of them stays silent beyond its lifetime.
TEST_F(UPnPControlPointTest, FullTableKeepsDevicesThatAnswerAheadOfNewcomers) {
  activate();
  const size_t full = UPnPControlPoint::kMaxDevices;
  auto name = [](size_t i) { return "d" + std::to_string(i); };
  for (size_t i = 0; i < full; ++i) {
    // Servers are used because they are not asked for protocol info, which leaves one request per
    // device.
    serve(name(i), kServerType);
    ASSERT_TRUE(explorer_->deliver(alive(name(i))));
  }
  // All must be described before the newcomer arrives. Records without a description are the first
  // to give way, so an early newcomer would push one of those out.
  ASSERT_TRUE(waitFor([&] { return DataModel::shared().devices.size() == full; }))
      << DataModel::shared().devices.size();

  serve("late", kServerType);
  explorer_->deliver(alive("late"));
  EXPECT_EQ(controlPoint_->devices().size(), full);
  EXPECT_EQ(record("late"), nullptr);
  // The newcomer is only counted here; the log line comes with the next tick, one for however many
  // were dropped since.
  EXPECT_EQ(controlPoint_->droppedNewcomers(), 1u);
  EXPECT_TRUE(removed_.empty());
  dispatch::main().advance(UPnPControlPoint::kSearchInterval);
  EXPECT_NE(log().find("device table full: 1 new devices dropped"), std::string::npos);

  // Everyone but d7 announces again; later d7's lifetime (max-age=1800) has run out.
  now_ += 1000;
  for (size_t i = 0; i < full; ++i) {
    // A repeated alive renews the lifetime of each device but d7, whose last sign of life stays at
    // the start of the test.
    if (i != 7) explorer_->deliver(alive(name(i)));
  }
  now_ += 1000;
  // At this point d7 has been silent for 2000 s, over its 1800, and the others for 1000 s. The
  // newcomer's message itself makes d7 give up its place; no tick is needed, so the removal is
  // checked right after it.
  explorer_->deliver(alive("late"));
  EXPECT_EQ(record(name(7)), nullptr);
  EXPECT_EQ(removed_, std::vector<std::string>{"uuid:d7"});
  ASSERT_NE(record("late"), nullptr);
  ASSERT_TRUE(waitFor([&] { return inRegistry("late"); }));
  // One left and one came, so the table is full again but not over its limit.
  EXPECT_EQ(controlPoint_->devices().size(), full);
}

}  // namespace
