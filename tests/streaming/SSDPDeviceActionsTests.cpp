/*
 * Drives SSDPDevice::postAction against a local HTTP server and checks the whole path of a UPnP
 * action. A control URL from the device's properties and a SOAP envelope become a POST, and the
 * reply becomes a table of strings handed to a completion on the main queue. The fixture points
 * four services of one device at the server and fixes the clock, so aliveTime can be compared
 * exactly. Other tests cover the log, the order of actions on one device, many stalled devices at
 * once, and redirects. Completions need the main queue to be turned, which call() does for single
 * actions.
 */
#include "app/streaming/SSDPDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "tests/streaming/SSDPDeviceUpdates.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using Answer = SSDPDevice::ActionAnswer;
using testsupport::FixtureRequest;
using testsupport::FixtureResponse;
using testsupport::HttpFixtureServer;

constexpr double kStart = 1700000000.75;
// An upper bound only: the waits end as soon as their condition holds, so a passing run rarely
// comes near it.
constexpr double kWait = peerlimits::seconds(peerlimits::kAnswer);  // every exchange here is on loopback

// The content is inserted as it is, without escaping, so callers pass finished markup.
std::string soapAnswer(const std::string& bodyContent) {
  return "<?xml version=\"1.0\"?>\r\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         bodyContent + "</s:Body></s:Envelope>";
}

class SSDPDeviceActionsTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    // The function reads a member of this fixture, so TearDown has to take it away again before
    // the fixture is destroyed.
    SSDPDevice::setClockForTesting([this] { return clock_.load(); });
    device_ = SSDPDevice::make({{"usn", "uuid:r::upnp:rootdevice"}, {"location", server_.url("/desc.xml")}});
    for (const char* service : {"AVTransport", "RenderingControl", "ConnectionManager", "ContentDirectory"}) {
      // The value comes first and the key second: AVTransportControlURL is set to the server's
      // address followed by /ctl/AVTransport. postAction finds its target through this property.
      device_->properties.set(server_.url("/ctl/") + service, std::string(service) + "ControlURL");
    }
  }
  void TearDown() override {
    SSDPDevice::setClockForTesting({});
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Sends one action and runs the main queue until its completion ran.
  Answer call(const std::string& service, const std::string& action,
              const std::optional<SSDPDevice::ActionArguments>& arguments = std::nullopt) {
    // A list instead of a single answer, so that a completion that runs twice is noticed.
    std::vector<Answer> answers;
    device_->postAction(service, action, arguments, [&](const Answer& answer) {
      EXPECT_TRUE(dispatch::main().isCurrent());
      answers.push_back(answer);
    });
    EXPECT_TRUE(answers.empty()) << "the completion never runs inside postAction";
    EXPECT_TRUE(dispatch::main().runUntil([&] { return !answers.empty(); }, kWait));
    // Turning the queue once more gives a second completion the chance to show up before the count
    // is checked.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(answers.size(), 1u);
    // After a timeout this returns an empty table, which looks like a success without values; the
    // failed expectation above tells the two apart.
    return answers.empty() ? Answer{} : answers.front();
  }

  // Reads the whole file each time, so counts taken from it grow over the course of a test.
  std::string log() const { return testsupport::readFile(advancedLogger.logFilePath()); }

  std::atomic<double> clock_{kStart};
  HttpFixtureServer server_;
  SSDPDevicePtr device_;
};

TEST_F(SSDPDeviceActionsTest, EnvelopeAndHeadersAreExact) {
  struct Case {
    const char* service;
    const char* action;
    std::optional<SSDPDevice::ActionArguments> arguments;
    std::string envelope;
  };
  // The body is compared byte for byte, including the CRLF line ends. Arguments must appear in the
  // order given, InstanceID before Channel, which is not alphabetical.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "<s:Body>\r\n";
  const std::string tail = "</s:Body>\r\n</s:Envelope>\r\n";
  const Case cases[] = {
      {"RenderingControl", "SetVolume",
       SSDPDevice::ActionArguments{{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", "30"}},
       head +
           "<u:SetVolume xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\">\r\n"
           "<InstanceID>0</InstanceID>\r\n<Channel>Master</Channel>\r\n<DesiredVolume>30</DesiredVolume>\r\n"
           "</u:SetVolume>\r\n" +
           tail},
      {"ConnectionManager", "GetProtocolInfo", std::nullopt,
       head +
           "<u:GetProtocolInfo xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">\r\n"
           "</u:GetProtocolInfo>\r\n" +
           tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const std::string path = std::string("/ctl/") + c.service;
    // The reply's element has no children, so the expected answer is an empty table with no error
    // key.
    server_.route("POST", path, FixtureResponse::text(200, soapAnswer("<u:Ok xmlns:u=\"x\"/>"), "text/xml"));
    size_t before = server_.requestCount();

    EXPECT_EQ(call(c.service, c.action, c.arguments), Answer{});

    // Both cases use the same server, so the count is relative, and back() below is only
    // meaningful if a new request arrived.
    ASSERT_EQ(server_.requestCount(), before + 1);
    FixtureRequest request = server_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, path);
    EXPECT_EQ(request.body, c.envelope);
    EXPECT_EQ(request.header("User-Agent"), "iOS/8.2 UPnP/1.0 DLNADOC/1.50 Kelo-Mobile/1.0");
    EXPECT_EQ(request.header("Content-Type"), "text/xml; charset=\"utf-8\"");
    // The quotation marks belong to the header's value: the first case sends
    // "urn:schemas-upnp-org:service:RenderingControl:1#SetVolume" with them.
    EXPECT_EQ(request.header("SOAPACTION"),
              "\"urn:schemas-upnp-org:service:" + std::string(c.service) + ":1#" + c.action + "\"");
    // An Expect header would ask the server for an interim reply before the body is sent, costing
    // an extra wait for each action.
    EXPECT_FALSE(request.header("Expect"));
  }
}

TEST_F(SSDPDeviceActionsTest, AnswersBecomeTablesAndFailuresCarryError) {
  struct Case {
    const char* name;
    std::optional<FixtureResponse> response;  // absent: nobody listens
    Answer answer;
    // Whether the exchange counts as a sign of life. It follows the body, not the status: a SOAP
    // fault or a well-formed 404 page moves the time, while an unparsable 200, an oversized reply
    // or a refused connection does not.
    bool movesAliveTime;
  };
  // Empty elements such as CurrentSpeed are left out of the table. A fault yields error, and also
  // errorCode and errorDescription when it has a detail; a bare Fault still yields UPnPError. The
  // first 404 page has an unclosed p element and so is not XML, which is the only thing that sets
  // it apart from the second. The oversized body is 5 << 20 spaces, 5 MiB against the limit of 4.
  const Case cases[] = {
      {"values",
       FixtureResponse::text(
           200,
           soapAnswer("<u:GetTransportInfoResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                      "<CurrentTransportState>PLAYING</CurrentTransportState>"
                      "<CurrentTransportStatus>OK</CurrentTransportStatus>"
                      "<CurrentSpeed></CurrentSpeed></u:GetTransportInfoResponse>"),
           "text/xml"),
       {{"CurrentTransportState", "PLAYING"}, {"CurrentTransportStatus", "OK"}},
       true},
      {"fault",
       FixtureResponse::text(
           500,
           soapAnswer("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                      "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
                      "<errorCode>718</errorCode><errorDescription>Invalid InstanceID</errorDescription>"
                      "</UPnPError></detail></s:Fault>"),
           "text/xml"),
       {{"error", "UPnPError"}, {"errorCode", "718"}, {"errorDescription", "Invalid InstanceID"}},
       true},
      {"fault without detail",
       FixtureResponse::text(500, soapAnswer("<s:Fault/>"), "text/xml"),
       {{"error", "UPnPError"}},
       true},
      {"404 HTML page",
       FixtureResponse::text(404, "<html><body><h1>Not Found</h1><p>no</body></html>", "text/html"),
       {{"error", "not found"}, {"errorCode", "404"}},
       false},
      {"404 XHTML page",
       FixtureResponse::text(404, "<html><body><h1>Not Found</h1></body></html>", "text/html"),
       {{"error", "not found"}, {"errorCode", "404"}},
       true},
      {"empty 200", FixtureResponse::text(200, ""), {}, true},
      {"200 not XML", FixtureResponse::text(200, "OK then"), {{"error", "ok"}, {"errorCode", "200"}}, false},
      {"XML without Body", FixtureResponse::text(200, "<s:Envelope xmlns:s=\"x\"/>", "text/xml"), {}, true},
      {"answer over 4 MiB",
       FixtureResponse::text(200, soapAnswer(std::string(5 << 20, ' ')), "text/xml"),
       {{"error", "The response is too large."}},
       false},
      // A poll that fails is logged when the failures begin, not each time: an answer comes first.
      {"empty 200 again", FixtureResponse::text(200, ""), {}, true},
      {"connection refused", std::nullopt, {{"error", "Could not connect to the server."}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.response) {
      server_.route("POST", "/ctl/AVTransport", *c.response);
    } else {
      // This redirects the device for the rest of the test, so the refused case has to stay last
      // in the table.
      device_->properties.set(
          "http://127.0.0.1:" + std::to_string(HttpFixtureServer::unusedPort()) + "/ctl/AVTransport",
          "AVTransportControlURL");
    }
    // A known old value before each case, so a time left by the previous one cannot pass for an
    // update.
    device_->properties.set("1.0", "aliveTime");

    EXPECT_EQ(call("AVTransport", "GetTransportInfo", SSDPDevice::ActionArguments{{"InstanceID", "0"}}), c.answer);
    EXPECT_EQ(device_->properties.get("aliveTime"), c.movesAliveTime ? Util::decimalText(kStart) : "1.0");
  }
  std::string text = log();
  EXPECT_NE(text.find("GetTransportInfo failed, error: 718 Invalid InstanceID"), std::string::npos) << text;
  EXPECT_NE(text.find("failed, response: not found, conntent: <html>"), std::string::npos) << text;
  EXPECT_NE(text.find("failed, response: Could not connect to the server., conntent: Empty"), std::string::npos);
  // The failures of GetTransportInfo are in the log, but its request lines and envelopes must not
  // be.
  EXPECT_EQ(text.find("postAction GetTransportInfo request"), std::string::npos) << "polling stays out of the log";
  EXPECT_EQ(text.find("<InstanceID>"), std::string::npos);
}

// A device that went away fails every poll, once a second: the log says when the failures begin
// and when it answers again, not each time. Other actions' failures are all logged.
TEST_F(SSDPDeviceActionsTest, APollThatKeepsFailingIsLoggedOnce) {
  // Each poll waits for its answer, so the failures come strictly one after another and form one
  // unbroken run.
  const auto poll = [&] {
    return call("AVTransport", "GetTransportInfo", SSDPDevice::ActionArguments{{"InstanceID", "0"}});
  };
  // Counts over the whole log so far: the failure count goes from 1 after five polls to 2 with
  // Play, stays there while the device answers, and reaches 3 with the second run of failures.
  const auto count = [&](const std::string& part) {
    const std::string text = log();
    size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  };
  server_.route("POST", "/ctl/AVTransport", FixtureResponse::text(503, "busy"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(poll().contains("error"));
  EXPECT_EQ(count("failed, response:"), 1u);
  call("AVTransport", "Play", SSDPDevice::ActionArguments{{"InstanceID", "0"}, {"Speed", "1"}});
  EXPECT_EQ(count("failed, response:"), 2u) << "a command's failure is always logged";
  server_.route("POST", "/ctl/AVTransport",
                FixtureResponse::text(200, soapAnswer("<u:GetTransportInfoResponse xmlns:u=\"x\"/>"), "text/xml"));
  // A good answer ends the run of failures, which both writes the line checked next and makes the
  // next failure worth logging again.
  EXPECT_FALSE(poll().contains("error"));
  EXPECT_EQ(count("GetTransportInfo answered again"), 1u);
  server_.route("POST", "/ctl/AVTransport", FixtureResponse::text(503, "busy"));
  for (int i = 0; i < 3; ++i) poll();
  EXPECT_EQ(count("failed, response:"), 3u) << "failures that begin again are logged again";
}

TEST_F(SSDPDeviceActionsTest, ExchangesOfOtherActionsAreLogged) {
  server_.route("POST", "/ctl/AVTransport",
                FixtureResponse::text(200, soapAnswer("<u:PlayResponse xmlns:u=\"x\"/>"), "text/xml"));
  call("AVTransport", "Play", SSDPDevice::ActionArguments{{"InstanceID", "0"}, {"Speed", "1"}});
  std::string text = log();
  // The line break directly after the address makes sure that nothing else is appended to it. The
  // spacing around the colon differs between the two lines and is matched as written.
  EXPECT_NE(text.find("postAction Play request : " + server_.url("/ctl/AVTransport") + "\n"), std::string::npos);
  EXPECT_NE(text.find("postAction Play response :" + server_.url("/ctl/AVTransport") + "\n"), std::string::npos);
  // The envelopes, at debug level: in the file, not in the console.
  EXPECT_NE(text.find("SOAP request body of Play:\r\n<?xml"), std::string::npos);
  EXPECT_NE(text.find("SOAP response body of Play:\r\n <?xml"), std::string::npos);
}

TEST_F(SSDPDeviceActionsTest, ValuesAreEscapedExactlyOnce) {
  server_.route("POST", "/ctl/AVTransport", FixtureResponse::text(200, ""));
  // The ampersand is raw here, so one pass gives &amp; and a second would give &amp;amp;, which
  // the last check rules out.
  const std::string metadata = "<DIDL-Lite><item><dc:title>Tom & Jerry</dc:title></item></DIDL-Lite>";
  call("AVTransport", "SetAVTransportURI",
       SSDPDevice::ActionArguments{
           {"InstanceID", "0"}, {"CurrentURI", "http://h/a?x=1&y=2"}, {"CurrentURIMetaData", metadata}});

  ASSERT_EQ(server_.requestCount(), 1u);
  const std::string body = server_.requests()[0].body;
  EXPECT_NE(body.find("<CurrentURI>http://h/a?x=1&amp;y=2</CurrentURI>"), std::string::npos) << body;
  EXPECT_NE(
      body.find("<CurrentURIMetaData>&lt;DIDL-Lite&gt;&lt;item&gt;&lt;dc:title&gt;Tom &amp; Jerry&lt;/dc:title&gt;"),
      std::string::npos)
      << body;
  EXPECT_EQ(body.find("&amp;amp;"), std::string::npos);
}

// One device's actions never overlap, and their answers arrive in the order they were sent.
TEST_F(SSDPDeviceActionsTest, ActionsOfOneDeviceRunOneAfterAnother) {
  // Long enough to stand out from the few milliseconds between two requests that overlap.
  constexpr double kSlowAnswer = 0.3;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> arrivals;
  // The handler runs on the server's threads while the test waits on the main queue, hence the
  // mutex around the arrivals.
  server_.route("POST", "/ctl/AVTransport", [&](const FixtureRequest& request) {
    std::string soapAction = request.header("SOAPACTION").value_or("");
    {
      std::lock_guard lock(mutex);
      // Everything after the # is kept, including the closing quotation mark of the header, so the
      // name recorded for Stop ends in a quote.
      arrivals.emplace_back(soapAction.substr(soapAction.find('#') + 1), std::chrono::steady_clock::now());
    }
    FixtureResponse response = FixtureResponse::text(200, "");
    // Only Stop is slow, so if both were out together Play would finish first and the order of
    // completion would show it.
    if (soapAction.find("#Stop") != std::string::npos) response.delaySeconds = kSlowAnswer;
    return response;
  });
  std::vector<std::string> completed;
  for (const char* action : {"Stop", "Play"}) {
    device_->postAction("AVTransport", action, SSDPDevice::ActionArguments{{"InstanceID", "0"}},
                        [&completed, action](const Answer&) { completed.push_back(action); });
  }
  ASSERT_TRUE(dispatch::main().runUntil([&] { return completed.size() == 2; }, kWait));
  EXPECT_EQ(completed, (std::vector<std::string>{"Stop", "Play"}));
  std::lock_guard lock(mutex);
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].first, "Stop\"");
  // Overlapping requests would arrive within milliseconds; the server's delay may end a little early.
  EXPECT_GE(std::chrono::duration<double>(arrivals[1].second - arrivals[0].second).count(), kSlowAnswer - 0.02)
      << "the second request went out before the first was answered";
}

// The user's commands do not wait behind the questions of the poll: while a slow action is out,
// a command posted after queued questions goes first, and commands keep their own order.
TEST_F(SSDPDeviceActionsTest, ACommandGoesBeforeTheQuestionsQueuedBehindASlowAction) {
  // Shared with the server's threads, which may outlive a failed test's body.
  struct Arrivals {
    std::mutex mutex;
    std::vector<std::string> actions;
  };
  auto arrivals = std::make_shared<Arrivals>();
  std::promise<void> released;
  // A shared future can be copied into the handler and waited on from whichever server thread runs
  // it; a plain future could only be moved.
  std::shared_future<void> release = released.get_future().share();
  server_.route("POST", "/ctl/AVTransport", [arrivals, release](const FixtureRequest& request) {
    std::string soapAction = request.header("SOAPACTION").value_or("");
    std::string action = soapAction.substr(soapAction.find('#') + 1);
    // Cuts the closing quotation mark, so the names can be compared with the plain ones posted
    // below.
    action = action.substr(0, action.find('"'));
    {
      std::lock_guard lock(arrivals->mutex);
      arrivals->actions.push_back(action);
    }
    // The slow one is held until everything else was posted (bounded, should the test fail first).
    if (action == "Stop") release.wait_for(std::chrono::duration<double>(kWait));
    return FixtureResponse::text(200, "");
  });
  std::vector<std::string> completed;
  const auto post = [&](const std::string& action, SSDPDevice::Turn turn) {
    device_->postAction(
        "AVTransport", action, SSDPDevice::ActionArguments{{"InstanceID", "0"}},
        [&completed, action](const Answer&) { completed.push_back(action); }, turn);
  };
  post("Stop", SSDPDevice::Turn::command);
  // Once Stop has reached the server it occupies the device, so the four actions posted next have
  // to queue and their order becomes visible.
  ASSERT_TRUE(server_.waitForRequests(1, kWait)) << "the first action did not go out";
  post("GetTransportInfo", SSDPDevice::Turn::inTurn);
  post("GetPositionInfo", SSDPDevice::Turn::inTurn);
  post("Pause", SSDPDevice::Turn::command);
  post("Seek", SSDPDevice::Turn::command);
  // Released only now: with Stop answered earlier, a question could go out before the commands
  // were even posted.
  released.set_value();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return completed.size() == 5; }, kWait));
  // Behind Stop the queue received two questions and then two commands. Pause and Seek overtake
  // the questions, and each pair keeps its own order.
  const std::vector<std::string> expected{"Stop", "Pause", "Seek", "GetTransportInfo", "GetPositionInfo"};
  EXPECT_EQ(completed, expected);
  std::lock_guard lock(arrivals->mutex);
  // The server must have seen the same order, so it is the sending that is rearranged and not just
  // the completions.
  EXPECT_EQ(arrivals->actions, expected);
}

TEST_F(SSDPDeviceActionsTest, MissingControlURLCompletesWithAnError) {
  // This device has no control URL for any service, so there is no address to send to.
  auto device = SSDPDevice::make({{"usn", "uuid:n"}});
  std::vector<Answer> answers;
  device->postAction("AVTransport", "Play", std::nullopt, [&](const Answer& answer) { answers.push_back(answer); });
  EXPECT_TRUE(answers.empty());
  // No network is involved, so the completion must already be waiting on the main queue and one
  // drain is enough.
  dispatch::main().runUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].count("error"));
  // An errorCode comes from a reply, by status or by fault; without a request there is none.
  EXPECT_FALSE(answers[0].count("errorCode"));
}

TEST_F(SSDPDeviceActionsTest, ProtocolInfoAnswerIsStoredInTheRecord) {
  server_.route("POST", "/ctl/ConnectionManager",
                FixtureResponse::text(200,
                                      soapAnswer("<u:GetProtocolInfoResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                                                 "ConnectionManager:1\"><Source></Source>"
                                                 "<Sink>http-get:*:video/mp4:*,http-get:*:audio/mpeg:*</Sink>"
                                                 "</u:GetProtocolInfoResponse>"),
                                      "text/xml"));
  // Created before the action is posted, so that it is already watching when the record changes.
  SSDPDeviceUpdates updates;
  bool done = false;
  device_->postAction("ConnectionManager", "GetProtocolInfo", std::nullopt, [this, &done](const Answer& answer) {
    // postAction only delivers the table; storing Sink in the device's properties is this separate
    // call, made here from the completion on the main queue.
    SSDPDevice::handleProtocolInfo(answer, device_);
    done = true;
  });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return done; }, kWait));
  EXPECT_EQ(device_->properties.get("Sink"), "http-get:*:video/mp4:*,http-get:*:audio/mpeg:*");
  EXPECT_EQ(device_->properties.get("updateInfo"), "protocolInfo");
  // Storing the answer must announce the device exactly once, not once for each property it sets.
  EXPECT_EQ(updates.count(device_), 1u);
}

}  // namespace

namespace {

// Devices that never answer hold no thread: the shared pool, where the media server's connection
// queue runs, stays free while every exchange waits, and all of them are out at once.
TEST_F(SSDPDeviceActionsTest, StalledDevicesHoldNoSharedThread) {
  constexpr size_t kDevices = 160;  // more than the shared pool has threads
  FixtureResponse never = FixtureResponse::text(200, "");
  // The delay stands for a device that does not answer; the test does not wait for these replies.
  never.delaySeconds = 60;
  server_.route("POST", "/ctl/Stalled", never);
  // Owned jointly with the completions, which may still be pending when the test body has ended.
  auto answered = std::make_shared<std::atomic<size_t>>(0);
  std::vector<SSDPDevicePtr> devices;
  for (size_t i = 0; i < kDevices; ++i) {
    // Actions of one device wait for each other, so having 160 requests out at once takes 160
    // devices.
    devices.push_back(SSDPDevice::make({{"usn", "uuid:s" + std::to_string(i)}, {"location", server_.url("/d.xml")}}));
    devices.back()->properties.set(server_.url("/ctl/Stalled"), "AVTransportControlURL");
    devices.back()->postAction("AVTransport", "GetTransportInfo", std::nullopt,
                               [answered](const Answer&) { ++*answered; });
  }
  // None has been answered yet, so reaching the full count shows that no exchange waited for
  // another to finish.
  ASSERT_TRUE(server_.waitForRequests(kDevices, kWait)) << server_.requestCount() << " of " << kDevices << " went out";

  auto connectionQueue = dispatch::SerialQueue::make("HTTPConnection");
  EXPECT_TRUE(connectionQueue->syncFor([] {}, kWait)) << "a connection queue waited behind the devices";
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  // The block owns a share of the promise, so it may still run after the test has given up
  // waiting.
  dispatch::global().async([ran] { ran->set_value(); });
  EXPECT_EQ(done.wait_for(std::chrono::duration<double>(kWait)), std::future_status::ready)
      << "the shared pool was held";
  // Still zero, so the pool was free while the exchanges were pending, not because they had ended.
  EXPECT_EQ(answered->load(), 0u);
}

// A redirect could send the action anywhere: it is an answer of its own, never followed.
TEST_F(SSDPDeviceActionsTest, RedirectsAreNotFollowed) {
  // A second server as the target, so its request count shows whether the redirect was followed.
  HttpFixtureServer service;
  service.route("POST", "/admin", FixtureResponse::text(200, ""));
  // Status 307 keeps method and body, so a client that followed it would post the same action to
  // the new address.
  server_.route("POST", "/ctl/AVTransport", FixtureResponse::redirect(307, service.url("/admin")));
  Answer answer = call("AVTransport", "Play", SSDPDevice::ActionArguments{{"InstanceID", "0"}});
  EXPECT_EQ(answer["errorCode"], "307");
  EXPECT_EQ(service.requestCount(), 0u);
}

}  // namespace
