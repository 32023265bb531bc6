/*
 * Checks the text layer beneath the media HTTP server: request headers parsed line by line,
 * responses turned into text, decimal numbers read from header values, and Range headers turned
 * into byte ranges. Parser tests push lines through feed(), and a message that has refused a line
 * stays refused. The number and range tests call plain functions from tables of inputs, where
 * nullopt stands for input that yields no usable value. Several rows fix deliberately lenient
 * results, so a stricter parser would fail here.
 */
#include "app/localmedia/httpserver/HTTPMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/localmedia/httpserver/ByteRange.h"
#include "app/localmedia/httpserver/DecimalNumber.h"

namespace {

// Feeds `lines` (each without its CRLF) and reports whether every line was accepted.
bool feed(HTTPMessage& message, const std::vector<std::string>& lines) {
  // An empty entry becomes a bare CRLF, which ends the header once a request line has been read.
  // Feeding stops at the first refusal, so false does not tell which line was refused.
  for (const auto& line : lines) {
    if (!message.appendData(line + "\r\n")) return false;
  }
  return true;
}

TEST(HTTPMessageTest, ParsesRequestLineAndHeaders) {
  HTTPMessage request = HTTPMessage::emptyRequest();
  ASSERT_TRUE(feed(request, {"GET /a/b?x=1&y=%20 HTTP/1.1", "Host: 127.0.0.1", "range:   bytes=0-1 \t", "X-Empty:"}));
  EXPECT_FALSE(request.isHeaderComplete());
  ASSERT_TRUE(feed(request, {""}));
  EXPECT_TRUE(request.isHeaderComplete());
  EXPECT_EQ(request.method(), "GET");
  EXPECT_EQ(request.url(), "/a/b?x=1&y=%20");
  EXPECT_EQ(request.version(), "HTTP/1.1");
  // Lookup ignores the case of the name, and the blanks round the value are gone: three spaces
  // before it, a space and a tab after it.
  EXPECT_EQ(request.headerField("RANGE"), "bytes=0-1");
  EXPECT_EQ(request.headerField("host"), "127.0.0.1");
  // A header sent without a value is present and empty, which callers can tell from the nullopt of
  // a header that was not sent.
  EXPECT_EQ(request.headerField("x-empty"), "");
  EXPECT_EQ(request.headerField("Missing"), std::nullopt);
  EXPECT_FALSE(request.appendData("Late: header\r\n")) << "nothing is appended after the header is complete";
}

TEST(HTTPMessageTest, RepeatedListHeadersCombineAndFramingHeadersMayNotRepeat) {
  HTTPMessage request = HTTPMessage::emptyRequest();
  ASSERT_TRUE(feed(request, {"GET / HTTP/1.1", "Accept: a", "accept: b"}));
  EXPECT_EQ(request.headerField("Accept"), "a, b");
  // These three decide where a message ends or whom it is for, so a second one is refused even
  // when both carry the same value, as here, instead of being joined with a comma.
  for (std::string name : {"Content-Length", "Host", "Transfer-Encoding"}) {
    SCOPED_TRACE(name);
    HTTPMessage other = HTTPMessage::emptyRequest();
    EXPECT_FALSE(feed(other, {"GET / HTTP/1.1", name + ": 1", name + ": 1"}));
  }
}

TEST(HTTPMessageTest, SkipsEmptyLinesBeforeTheRequestLine) {
  HTTPMessage request = HTTPMessage::emptyRequest();
  // The first empty entry arrives before any request line and is skipped; the last one follows the
  // request line and so completes the header.
  ASSERT_TRUE(feed(request, {"", "HEAD / HTTP/1.0", ""}));
  EXPECT_TRUE(request.isHeaderComplete());
  EXPECT_EQ(request.method(), "HEAD");
  EXPECT_EQ(request.version(), "HTTP/1.0");
}

TEST(HTTPMessageTest, AcceptsWhatIsValidSyntaxEvenWhenTheServerRefusesIt) {
  // Lower-case or unknown methods and other versions are well-formed; the connection answers
  // them 405 and 505.
  struct Case {
    std::string line, method, version;
  };
  for (const Case& c : std::vector<Case>{{"get / HTTP/1.1", "get", "HTTP/1.1"},
                                         {"BREW /pot HTTP/1.1", "BREW", "HTTP/1.1"},
                                         {"GET / HTTP/2.0", "GET", "HTTP/2.0"},
                                         {"GET http://host/x HTTP/1.1", "GET", "HTTP/1.1"},
                                         {"OPTIONS * HTTP/1.1", "OPTIONS", "HTTP/1.1"}}) {
    SCOPED_TRACE(c.line);
    HTTPMessage request = HTTPMessage::emptyRequest();
    ASSERT_TRUE(feed(request, {c.line, ""}));
    EXPECT_EQ(request.method(), c.method);
    EXPECT_EQ(request.version(), c.version);
  }
}

TEST(HTTPMessageTest, RefusesMalformedLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  // In the rows with several lines the request line is valid, so the refusal comes from what
  // follows it. The NUL row passes an explicit length of 8 (five characters of name, colon and
  // space, then a, NUL, b), because a plain literal would end at the NUL and become a valid
  // header.
  const std::vector<Case> cases = {
      {"no target", {"GET HTTP/1.1"}},
      {"two spaces", {"GET  / HTTP/1.1"}},
      {"trailing text", {"GET / HTTP/1.1 x"}},
      {"version word", {"GET / HTTPS/1.1"}},
      {"version digits", {"GET / HTTP/1.10"}},
      {"version lower case", {"GET / http/1.1"}},
      {"no version", {"GET /"}},
      {"method with slash", {"G/ET / HTTP/1.1"}},
      {"tab separator", {"GET\t/ HTTP/1.1"}},
      {"control in target", {std::string("GET /\x01 HTTP/1.1")}},
      {"header without colon", {"GET / HTTP/1.1", "Host 127.0.0.1"}},
      {"space before colon", {"GET / HTTP/1.1", "Host : x"}},
      {"empty name", {"GET / HTTP/1.1", ": x"}},
      {"obs-fold", {"GET / HTTP/1.1", "X-A: one", " two"}},
      {"obs-fold tab", {"GET / HTTP/1.1", "X-A: one", "\ttwo"}},
      {"bare CR in value", {"GET / HTTP/1.1", "X-A: a\rb"}},
      {"NUL in value", {"GET / HTTP/1.1", std::string("X-A: a\0b", 8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPMessage request = HTTPMessage::emptyRequest();
    EXPECT_FALSE(feed(request, c.lines));
  }
  HTTPMessage noCrlf = HTTPMessage::emptyRequest();
  EXPECT_FALSE(noCrlf.appendData("GET / HTTP/1.1\n")) << "a line must end with CRLF";
}

TEST(HTTPMessageTest, BoundsTheWholeHeader) {
  HTTPMessage request = HTTPMessage::emptyRequest();
  ASSERT_TRUE(feed(request, {"GET / HTTP/1.1"}));
  // A fill line costs 8 + 8000 characters plus CRLF, 8010 bytes in all, and the request line
  // before it took 14 + 2 = 16. The expected count is therefore the number of whole 8010-byte
  // lines that fit in what is left. The bound counts received bytes, although the equal names are
  // combined into one field.
  const std::string line = "X-Fill: " + std::string(8000, 'a');
  size_t accepted = 0;
  while (request.appendData(line + "\r\n")) ++accepted;
  EXPECT_EQ(accepted, (HTTPMessage::kMaxHeaderBytes - 16) / (line.size() + 2));
  EXPECT_FALSE(request.appendData("\r\n")) << "a refused message stays refused";
}

TEST(HTTPMessageTest, SerialisesResponsesWithStandardReasonPhrases) {
  struct Case {
    int status;
    std::string statusLine;
  };
  // Without headers the text is the status line, its CRLF and the blank line. A status with no
  // known phrase, such as 599, still gets a complete status line.
  for (const Case& c : std::vector<Case>{{200, "HTTP/1.1 200 OK"},
                                         {206, "HTTP/1.1 206 Partial Content"},
                                         {302, "HTTP/1.1 302 Found"},
                                         {400, "HTTP/1.1 400 Bad Request"},
                                         {404, "HTTP/1.1 404 Not Found"},
                                         {405, "HTTP/1.1 405 Method Not Allowed"},
                                         {416, "HTTP/1.1 416 Range Not Satisfiable"},
                                         {505, "HTTP/1.1 505 HTTP Version Not Supported"},
                                         {599, "HTTP/1.1 599 Unknown"}}) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(HTTPMessage::response(c.status).messageData(), c.statusLine + "\r\n\r\n");
  }
  HTTPMessage response = HTTPMessage::response(200);
  response.setHeaderField("CONTENT-TYPE", "a");
  response.setHeaderField("Content-Length", "0");
  response.setHeaderField("Content-Type", "b");
  EXPECT_EQ(response.messageData(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: b\r\n\r\n")
      << "a header replaces one of the same name in any case";
}

TEST(DecimalNumberTest, ReadsValidDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // Reading skips leading blanks, takes at most one sign, and stops at the first character that is
  // no decimal digit, so 0x10 gives 0 and 12abc gives 12. A minus sign wraps modulo 2^64, which
  // turns -1 into the largest value. Numbers above 2^64 - 1 give nullopt instead of being clamped,
  // as does text without a digit after the sign.
  const std::vector<Case> cases = {
      {"0", 0},
      {"1000", 1000},
      {"  \t42", 42},
      {"+7", 7},
      {"-1", UINT64_MAX},
      {"-0", 0},
      {"12abc", 12},
      {"5, 6", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"0x10", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(parseDecimalNumber(c.text), c.value);
  }
}

// Unlike parseDecimalNumber, this one has no failure value: text without a number reads as 0, and
// numbers beyond the 64-bit range are clamped to its nearest end.
TEST(DecimalNumberTest, LeadingSignedIntegerIsLenient) {
  EXPECT_EQ(leadingSignedInteger(""), 0);
  EXPECT_EQ(leadingSignedInteger("x"), 0);
  EXPECT_EQ(leadingSignedInteger(" 1000"), 1000);
  EXPECT_EQ(leadingSignedInteger("-5"), -5);
  EXPECT_EQ(leadingSignedInteger("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(leadingSignedInteger("-99999999999999999999"), INT64_MIN);
}

// Each expected range is a first byte and a count, not a first and last position. A nullopt means
// the header as a whole gives no ranges.
struct RangeCase {
  const char* header;
  uint64_t length;
  std::optional<std::vector<ByteRange>> ranges;
};

TEST(ByteRangeTest, ParsesRangeRequests) {
  using R = std::vector<ByteRange>;
  // Both ends of a range in the header are inclusive, so 0-499 becomes {0, 500}, and the suffix
  // -200 of 1000 bytes starts at 800. Ends past the body are cut to it, and a range starting past
  // it is dropped if another one remains. Results are sorted by position; an overlap or a
  // malformed entry discards the whole set, while touching ranges stay separate.
  const std::vector<RangeCase> cases = {
      {"bytes=0-499", 1000, R{{0, 500}}},
      {"bytes=-200", 1000, R{{800, 200}}},
      {"bytes=900-", 1000, R{{900, 100}}},
      {"bytes=5", 1000, R{{5, 1}}},
      {"bytes=999", 1000, R{{999, 1}}},
      {"bytes=1000", 1000, std::nullopt},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=1500-", 1000, std::nullopt},
      {"bytes=0-1000", 1000, R{{0, 1000}}},
      {"bytes=999-700000", 1000, R{{999, 1}}},
      {"bytes=641267-700000", 641268, R{{641267, 1}}},
      {"bytes=1000-1200", 1000, std::nullopt},
      {"bytes=0-99,1500-", 1000, R{{0, 100}}},
      {"bytes=1500-,2000-2100", 1000, std::nullopt},
      {"bytes=0-999", 1000, R{{0, 1000}}},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=-1000", 1000, R{{0, 1000}}},
      {"bytes=-1001", 1000, R{{0, 1000}}},
      {"bytes=500-499", 1000, std::nullopt},
      {"bytes=0-99,50-149", 1000, std::nullopt},
      {"bytes=200-299,0-99", 1000, R{{0, 100}, {200, 100}}},
      {"bytes=0-99,100-199", 1000, R{{0, 100}, {100, 100}}},
      {"bytes=0-0,0-0", 1000, std::nullopt},
      {"bytes=-100,0-99", 1000, R{{0, 100}, {900, 100}}},
      {"bytes=0-99, 200-299", 1000, R{{0, 100}, {200, 100}}},
      {" BYTES = 0-10 ", 1000, R{{0, 11}}},
      {"Bytes=0-10", 1000, R{{0, 11}}},
      {"items=0-10", 1000, std::nullopt},
      {"bytes 0-10", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=0-1,", 1000, std::nullopt},
      {"bytes=a-b", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-1", 0, std::nullopt},
      {"bytes=-1-5", 1000, R{{999, 1}}},
      {"bytes=18446744073709551615-", 1000, std::nullopt},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " of " + std::to_string(c.length));
    EXPECT_EQ(parseRangeRequest(c.header, c.length), c.ranges);
  }
}

// RFC 7233's unsatisfiable range sets (answered 416 where the length is real), and the old rule
// of a first position equal to the length, kept beside it.
TEST(ByteRangeTest, RefusesRangesThatNameNoByteOfTheBody) {
  // A set is refused if it is unsatisfiable or if its first position equals the length, so refused
  // also holds wherever unsatisfiable does. In the last three rows only the second rule applies:
  // the leniently read first positions are 0, 1000 and 0, against lengths of 0, 1000 and 0.
  struct Case {
    const char* header;
    uint64_t length;
    bool unsatisfiable;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{"bytes=1000-", 1000, true, true},
                                         {"bytes=700000-", 641268, true, true},
                                         {"bytes=1500-2000", 1000, true, true},
                                         {"bytes=1000", 1000, true, true},
                                         {"bytes=1500-,2000-", 1000, true, true},
                                         {"bytes=0-", 0, true, true},
                                         {"bytes=18446744073709551615-", 1000, true, true},
                                         {"bytes=641267-700000", 641268, false, false},
                                         {"bytes=0-99,1500-", 1000, false, false},
                                         {"bytes=-1500", 1000, false, false},
                                         {"bytes=-0", 1000, false, false},
                                         {"bytes=1500-1000", 1000, false, false},
                                         {"bytes=1500-,a", 1000, false, false},
                                         {"items=1500-", 1000, false, false},
                                         {"bytes= 1000-x", 1000, true, true},
                                         // The lenient first position equal to the length.
                                         {"bytes=-1", 0, false, true},
                                         {"bytes=1000-,a", 1000, false, true},
                                         {"bytes=-5-9", 0, false, true}}) {
    SCOPED_TRACE(std::string(c.header) + " of " + std::to_string(c.length));
    EXPECT_EQ(rangeRequestUnsatisfiable(c.header, c.length), c.unsatisfiable);
    EXPECT_EQ(rangeRequestRefused(c.header, c.length), c.refused);
  }
}

// The range {0, 100} covers bytes 0 to 99: it shares byte 99 with {99, 1} but merely touches {100,
// 1}.
TEST(ByteRangeTest, OverlapNeedsASharedByte) {
  EXPECT_TRUE((ByteRange{0, 100}.overlaps(ByteRange{99, 1})));
  EXPECT_FALSE((ByteRange{0, 100}.overlaps(ByteRange{100, 1})));
  EXPECT_TRUE((ByteRange{10, 5}.overlaps(ByteRange{0, 100})));
  // Ranges order by first byte and then by length, so {0, 50} comes before {1, 1} although it is
  // longer.
  EXPECT_LT((ByteRange{0, 5}), (ByteRange{0, 6}));
  EXPECT_LT((ByteRange{0, 50}), (ByteRange{1, 1}));
}

TEST(ByteRangeTest, FirstPositionForTheRangeErrorRule) {
  struct Case {
    const char* header;
    std::optional<int64_t> first;
  };
  // A range that begins with a dash names no first position and reads as 0, whatever follows. Here
  // the unit must stand directly before a single equals sign: a blank in front of it gives
  // nullopt, although parseRangeRequest accepts one there.
  for (const Case& c : std::vector<Case>{{"bytes=1000-", 1000},
                                         {"BYTES=0-", 0},
                                         {"bytes=-200", 0},
                                         {"bytes=5", 5},
                                         {"bytes= 12-", 12},
                                         {"bytes=-5-9", 0},
                                         {"bytes =1000-", std::nullopt},
                                         {"items=1000-", std::nullopt},
                                         {"bytes=1=2", std::nullopt},
                                         {"bytes", std::nullopt}}) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(rangeRequestFirstPosition(c.header), c.first);
  }
}

}  // namespace
