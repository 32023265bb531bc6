/*
 * Drives FDNetworkHelper against two local HTTP servers, one playing the helpdesk and one the
 * error-report endpoint, and checks the requests that go out as well as what the completion
 * receives. The fixture points the service configuration at both servers before a test starts. A
 * test then routes the answers it needs, starts a call through run(), and reads the recorded
 * requests by index in the order they were sent. Routes must be in place before the call, and the
 * request log of a server grows for the whole test, so counts are running totals.
 */
#include "components/support/FDNetworkHelper.h"

#include <gtest/gtest.h>

#include "components/support/FDLocalTickets.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/net/FormEncoding.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FixtureRequest;
using testsupport::FixtureResponse;

// SetUp configures this key and expectHelpdeskHeaders rebuilds the expected Authorization value
// from it, so both must use the same constant.
constexpr const char* kKey = "Qm4Rt8Wx2Zp6Lk9Jh3Bv";

// A header the part does not carry leaves its string empty. The strings hold what follows the
// header name, for example form-data; name="email" as the disposition.
struct Part {
  std::string disposition;
  std::string contentType;
  std::string body;
};

// Splits a multipart/form-data body by the boundary its Content-Type names.
std::vector<Part> parseMultipart(const FixtureRequest& request) {
  // A missing header becomes an empty string, which fails the prefix test below and yields no
  // parts, so the caller's comparison fails instead of the parser.
  std::string type = request.header("Content-Type").value_or("");
  std::string prefix = "multipart/form-data; boundary=";
  if (!type.starts_with(prefix)) return {};
  // The body puts two dashes in front of the boundary. The whole rest of the header is taken as
  // the boundary, so it has to be unquoted and the last parameter.
  std::string delimiter = "--" + type.substr(prefix.size());
  std::vector<Part> parts;
  const std::string& body = request.body;
  size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    at += delimiter.size();
    // Two dashes after a delimiter mark the closing one, which ends the list.
    if (body.compare(at, 2, "--") == 0) break;
    at += 2;  // CRLF
    size_t headEnd = body.find("\r\n\r\n", at);
    // The line break before a delimiter belongs to the delimiter, not to the part. Searching for
    // both together keeps line breaks inside an attached file intact. If headEnd is npos, this
    // search gives npos too.
    size_t next = body.find("\r\n" + delimiter, headEnd);
    // A cut-off part discards the parts already read, so a truncated body cannot pass as a shorter
    // valid one.
    if (headEnd == std::string::npos || next == std::string::npos) return {};
    Part part;
    std::string head = body.substr(at, headEnd - at);
    for (size_t line = 0; line < head.size();) {
      size_t end = head.find("\r\n", line);
      // The last header line has no line break of its own, because the search stopped at the blank
      // line. Its end is then the end of head, and end + 2 below finishes the loop.
      if (end == std::string::npos) end = head.size();
      std::string field = head.substr(line, end - line);
      // The offsets are the lengths of the two prefixes, 21 and 14 characters.
      if (field.starts_with("Content-Disposition: ")) part.disposition = field.substr(21);
      if (field.starts_with("Content-Type: ")) part.contentType = field.substr(14);
      line = end + 2;
    }
    // Skips the four bytes of the blank line. With headEnd at 50 and next at 57, the body is the 3
    // bytes from 54 on, such as "Ann". An empty value gives length 0.
    part.body = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(part);
    // Steps over the line break onto the delimiter itself, which is where the top of the loop
    // expects to stand.
    at = next + 2;
  }
  return parts;
}

class FDNetworkHelperTest : public testsupport::AppTest {
 protected:
  // The servers are members and so exist before SetUp runs, which is why their URLs can be used
  // here.
  void SetUp() override {
    AppTest::SetUp();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({
        {"helpdesk.baseURL", helpdesk_.url("")},
        {"helpdesk.apiKey", kKey},
        {"helpdesk.errorReportURL", reports_.url("/api/errorreport")},
    });
  }
  // Clears the override while the servers still exist, so the next test does not inherit URLs of
  // servers that are gone.
  void TearDown() override {
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    AppTest::TearDown();
  }

  // Response and error are kept apart so that tests can check which of the two was set. calls
  // exposes a completion that never ran or ran twice.
  struct Outcome {
    std::optional<nlohmann::json> response;
    std::optional<std::string> error;
    int calls = 0;
  };

  // Runs one operation and waits for its completion, which must come on the main queue.
  template <class Start>
  Outcome run(Start start) {
    // Shared ownership keeps the outcome alive for a completion that arrives after the wait below
    // has given up and run() has returned.
    auto outcome = std::make_shared<Outcome>();
    start([outcome](std::optional<nlohmann::json> response, std::optional<std::string> error) {
      EXPECT_TRUE(dispatch::main().isCurrent());
      outcome->response = std::move(response);
      outcome->error = std::move(error);
      ++outcome->calls;
    });
    EXPECT_TRUE(dispatch::main().runUntil([&] { return outcome->calls > 0; }));
    // Drains the main queue after the first completion, so that a second, wrong one would be
    // counted before the check for exactly one.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(outcome->calls, 1);
    return *outcome;
  }

  // Pass a null contentType to skip that check, as the multipart test does because its header
  // carries a boundary. The configured key is the user name of the basic authorization and "X" is
  // the password.
  static void expectHelpdeskHeaders(const FixtureRequest& request, const char* contentType) {
    EXPECT_EQ(request.header("Authorization"), net::basicAuthorization(kKey, "X"));
    if (contentType) {
      EXPECT_EQ(request.header("Content-Type"), contentType);
    }
  }

  // Without a log path the ticket goes out as JSON, with one as multipart. The cc address is set
  // here but appears in no expected body, so the exact comparisons fail if it is ever sent. The
  // description already contains escaped HTML, which must arrive unchanged.
  FDTicketCreatEntity entity(std::optional<std::string> logPath = std::nullopt) {
    FDTicketCreatEntity e;
    e.name = "Ann";
    e.email = "ann@example.org";
    e.subject = "Crash";
    e.description_ = "<div>It &lt;crashes&gt;</div>";
    e.tags = std::vector<std::string>{"IOS", "BMA"};
    e.cc_emails = std::vector<std::string>{"never@example.org"};
    e.logPath = std::move(logPath);
    return e;
  }

  testsupport::HttpFixtureServer helpdesk_;
  testsupport::HttpFixtureServer reports_;
};

// Creation has to come first: the list call is expected to keep just the ticket whose id the
// creation answer returned.
TEST_F(FDNetworkHelperTest, JsonTicketCreationSendsTheExactBodyAndTheListShowsOnlyOurTickets) {
  // The id is 2^53 + 1, which a double cannot hold. If it passed through one, it would become
  // 9007199254740992 and no longer match in the list below.
  helpdesk_.route("POST", "/api/v2/tickets", FixtureResponse::text(201, R"({"id":9007199254740993,"subject":"Crash"})"));
  Outcome created = run([&](auto done) { FDNetworkHelper::createTicket(entity(), done); });
  EXPECT_EQ(created.error, std::nullopt);
  ASSERT_EQ(helpdesk_.requestCount(), 1u);
  FixtureRequest request = helpdesk_.requests()[0];
  expectHelpdeskHeaders(request, "application/json");
  // Comparing parsed values ignores key order and spacing but still fails on a missing or
  // additional field.
  EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json::parse(R"({
      "name": "Ann", "email": "ann@example.org", "subject": "Crash",
      "description": "<div>It &lt;crashes&gt;</div>", "tags": ["IOS", "BMA"],
      "priority": 1, "status": 2, "group_id": 2043001283548, "type": "Problem",
      "custom_fields": {"cf_version": "Mobile Apps", "cf_categroy": "Others"}})"));

  // One foreign ticket, the one created above and an element that is no object. Just the second
  // may survive the filter.
  helpdesk_.route("GET", "/api/v2/tickets",
                  FixtureResponse::text(200, R"([{"id":1,"subject":"someone else's"},{"id":9007199254740993},"junk"])"));
  Outcome list = run([&](auto done) {
    FDNetworkHelper::listAllTickets({{"email", "ann@example.org"}, {"updated_since", "2015-01-19T02:00:00Z"}}, done);
  });
  EXPECT_EQ(list.response, nlohmann::json::parse(R"([{"id":9007199254740993}])"));
  request = helpdesk_.requests()[1];
  expectHelpdeskHeaders(request, "application/json");
  // The values are percent-encoded, "@" as %40 and ":" as %3A. The parameters follow the sorted
  // keys of the JSON object.
  EXPECT_EQ(request.target, "/api/v2/tickets?email=ann%40example.org&updated_since=2015-01-19T02%3A00%3A00Z");
}

TEST_F(FDNetworkHelperTest, ALogPathMakesAMultipartTicketWithTheFileAttached) {
  // The content has line breaks of both kinds and a line starting with two dashes, so it shows
  // that the file is sent byte for byte and is not mistaken for a delimiter.
  testsupport::writeFile(root_ / "bmalog.txt", "line 1\r\n--not-a-boundary\r\nline 3\n");
  helpdesk_.route("POST", "/api/v2/tickets", FixtureResponse::text(201, R"({"id":7})"));
  Outcome created = run([&](auto done) { FDNetworkHelper::createTicket(entity((root_ / "bmalog.txt").string()), done); });
  EXPECT_EQ(created.error, std::nullopt);
  FixtureRequest request = helpdesk_.requests().at(0);
  expectHelpdeskHeaders(request, nullptr);
  std::vector<Part> parts = parseMultipart(request);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const Part& part : parts) fields.emplace_back(part.disposition, part.body);
  // The order counts here: fields sorted by name, one tags[] part for each tag in its given order,
  // and the file last.
  std::vector<std::pair<std::string, std::string>> expected = {
      {R"(form-data; name="custom_fields[cf_categroy]")", "Others"},
      {R"(form-data; name="custom_fields[cf_version]")", "Mobile Apps"},
      {R"(form-data; name="description")", "<div>It &lt;crashes&gt;</div>"},
      {R"(form-data; name="email")", "ann@example.org"},
      {R"(form-data; name="group_id")", "2043001283548"},
      {R"(form-data; name="name")", "Ann"},
      {R"(form-data; name="priority")", "1"},
      {R"(form-data; name="status")", "2"},
      {R"(form-data; name="subject")", "Crash"},
      {R"(form-data; name="tags[]")", "IOS"},
      {R"(form-data; name="tags[]")", "BMA"},
      {R"(form-data; name="type")", "Problem"},
      {R"(form-data; name="attachments[]"; filename="bmalog.txt")", "line 1\r\n--not-a-boundary\r\nline 3\n"},
  };
  EXPECT_EQ(fields, expected);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.back().contentType, "text/plain");

  // A log file that cannot be found ends in an error before anything is sent, so the request count
  // stays at 1.
  Outcome missing = run([&](auto done) { FDNetworkHelper::createTicket(entity((root_ / "gone.txt").string()), done); });
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(helpdesk_.requestCount(), 1u);
}

TEST_F(FDNetworkHelperTest, ARefusedTicketSendsTheFixedReportWhenItCanNameTheSender) {
  helpdesk_.route("POST", "/api/v2/tickets", FixtureResponse::text(400, R"({"description":"Validation failed"})"));
  reports_.route("POST", "/api/errorreport", FixtureResponse::text(200, "not json, and that is fine"));
  struct Case {
    const char* name;
    bool withEmail;
    bool withTags;
  };
  // The report server keeps its requests across the cases, so this is a running total: 1 after the
  // complete ticket, and still 1 after the two that lack an e-mail or tags.
  size_t reportsExpected = 0;
  for (const Case& c : {Case{"complete", true, true}, Case{"no e-mail", false, true}, Case{"no tags", true, false}}) {
    SCOPED_TRACE(c.name);
    FDTicketCreatEntity e = entity();
    if (!c.withEmail) e.email.reset();
    if (!c.withTags) e.tags.reset();
    Outcome created = run([&](auto done) { FDNetworkHelper::createTicket(e, done); });
    EXPECT_EQ(created.response, std::nullopt);
    EXPECT_TRUE(created.error);
    if (c.withEmail && c.withTags) {
      ++reportsExpected;
      // Nothing ties the completion to the arrival of the report, so the test waits for it before
      // counting.
      ASSERT_TRUE(reports_.waitForRequests(reportsExpected));
    }
    EXPECT_EQ(reports_.requestCount(), reportsExpected);
  }
  FixtureRequest report = reports_.requests().at(0);
  // The report goes to a different server and must not carry the helpdesk key.
  EXPECT_FALSE(report.header("Authorization"));
  EXPECT_EQ(report.header("Content-Type"), "application/json");
  // The two entries under errors do not come from the helpdesk, whose answer above held just a
  // description. Sender and tags are those of the ticket.
  EXPECT_EQ(nlohmann::json::parse(report.body), nlohmann::json::parse(R"({
      "code": 1400,
      "data": {
        "freshdesk_error_info": {
          "description": "Validation failed",
          "errors": [
            {"code": "invalid_field", "field": "cf_bbb", "message": "Unexpected/invalid field in request"},
            {"code": "invalid_field", "field": "cf_aaa", "message": "Unexpected/invalid field in request"}]},
        "freshdesk_error_code": 400,
        "sender": "ann@example.org",
        "tags": ["IOS", "BMA"]}})"));
}

TEST_F(FDNetworkHelperTest, PerTicketRequestsGoToTheirPathsWithExactBodies) {
  // The update is refused on purpose. It covers the failing row of the table and lets the check
  // after the loop show that this refusal sends no report.
  helpdesk_.route("PUT", "/api/v2/tickets/123", FixtureResponse::text(400, R"({"description":"Validation failed"})"));
  helpdesk_.route("POST", "/api/v2/tickets/123/notes", FixtureResponse::text(201, R"({"id":5,"user_id":2043000000000001})"));
  helpdesk_.route("POST", "/api/v2/tickets/123/reply", FixtureResponse::text(201, R"({"id":6})"));
  helpdesk_.route("GET", "/api/v2/tickets/123", FixtureResponse::text(200, R"({"id":123})"));
  helpdesk_.route("GET", "/api/v2/tickets/123/conversations", FixtureResponse::text(200, R"([{"id":5}])"));

  // One row for each call: how to start it, the request it must produce and whether its completion
  // gets an error.
  struct Case {
    const char* name;
    std::function<void(FDNetworkHelper::CompletionBlock)> start;
    const char* method;
    const char* target;
    const char* body;  // JSON, or empty for none
    bool fails;
  };
  const Case cases[] = {
      {"update", [](auto done) { FDNetworkHelper::updateTicket("123", done); }, "PUT", "/api/v2/tickets/123",
       R"({"group_id":2043001283548})", true},
      {"note", [](auto done) { FDNetworkHelper::createNote("123", "<p>more</p>", 2043000000000001, done); }, "POST",
       "/api/v2/tickets/123/notes", R"({"private":false,"user_id":2043000000000001,"body":"<p>more</p>"})", false},
      {"reply", [](auto done) { FDNetworkHelper::reply("123", "thanks", done); }, "POST", "/api/v2/tickets/123/reply",
       R"({"body":"thanks"})", false},
      {"view", [](auto done) { FDNetworkHelper::viewTicket("123", done); }, "GET", "/api/v2/tickets/123", "", false},
      {"conversations", [](auto done) { FDNetworkHelper::viewConverSations("123", done); }, "GET",
       "/api/v2/tickets/123/conversations", "", false},
  };
  // Each row sends one request, so row n reads request n. at() throws if a call sent nothing.
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = run(c.start);
    EXPECT_EQ(outcome.error.has_value(), c.fails);
    // Together with the line above this demands exactly one of the two: an answer or an error.
    EXPECT_EQ(outcome.response.has_value(), !c.fails);
    FixtureRequest request = helpdesk_.requests().at(index++);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    expectHelpdeskHeaders(request, "application/json");
    if (*c.body) {
      EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json::parse(c.body));
    }
  }
  EXPECT_EQ(reports_.requestCount(), 0u) << "only a refused ticket creation is reported";
  // The call passes 1 as the user while the routed answer names another, so the value must come
  // from the answer. It also needs more than 32 bits.
  auto note = run([](auto done) { FDNetworkHelper::createNote("123", "x", 1, done); }).response;
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)["user_id"].get<int64_t>(), 2043000000000001);
}

// Tickets 1 to 3 answer with status 200 but an unusable body: HTML, too many bytes, and JSON cut
// off inside a string. Ticket 4 has no route. Each must end in one completion with an error and no
// response.
TEST_F(FDNetworkHelperTest, FailuresReachTheCompletionOnce) {
  helpdesk_.route("GET", "/api/v2/tickets/1", FixtureResponse::text(200, "<html>maintenance</html>", "text/html"));
  // One byte more than kMaxAnswerBytes is the smallest body over the limit.
  helpdesk_.route("GET", "/api/v2/tickets/2", FixtureResponse::text(200, std::string(FDNetworkHelper::kMaxAnswerBytes + 1, '[')));
  helpdesk_.route("GET", "/api/v2/tickets/3", FixtureResponse::text(200, R"({"id":3,"subject":"cut)"));
  // Valid JSON of the wrong shape: the list call needs an array and must report an object as an
  // error.
  helpdesk_.route("GET", "/api/v2/tickets", FixtureResponse::text(200, R"({"not":"a list"})"));
  for (const char* id : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(id);
    Outcome outcome = run([id](auto done) { FDNetworkHelper::viewTicket(id, done); });
    EXPECT_EQ(outcome.response, std::nullopt);
    EXPECT_TRUE(outcome.error);
  }
  EXPECT_TRUE(run([](auto done) { FDNetworkHelper::listAllTickets(nlohmann::json::object(), done); }).error);

  // Points the helpdesk at a port where nothing listens, so the connection itself fails instead of
  // the answer.
  foundation::ServiceConfiguration::shared().setOverrideForTesting(
      {{"helpdesk.baseURL", "http://127.0.0.1:" + std::to_string(testsupport::HttpFixtureServer::unusedPort())},
       {"helpdesk.apiKey", kKey}});
  EXPECT_TRUE(run([](auto done) { FDNetworkHelper::viewTicket("1", done); }).error);
  foundation::ServiceConfiguration::shared().setOverrideForTesting({{"helpdesk.apiKey", ""}}, true);
  EXPECT_TRUE(run([](auto done) { FDNetworkHelper::viewTicket("1", done); }).error);
}

}  // namespace
