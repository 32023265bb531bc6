/*
 * Checks cast::dns::parse, makeQuery and txtAttributes on packets held in memory. Packet builds
 * the input: its methods append bytes and return the packet itself, so a chain reads in wire
 * order, and size() taken between chains gives the offset a later compression pointer needs.
 * Packet does not check lengths or counts, so the same calls write valid and malformed packets.
 * Valid ones are compared field by field, malformed ones by the reason parse reports, and randomly
 * corrupted ones only have to come back from parse.
 */
#include "platform/cast/DnsMessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes DNS packets byte by byte, so that tests can break them on purpose.
class Packet {
 public:
  Packet& u8(int value) {
    bytes_ += static_cast<char>(value & 0xff);
    return *this;
  }
  Packet& u16(int value) { return u8(value >> 8).u8(value); }
  Packet& u32(uint32_t value) { return u16(static_cast<int>(value >> 16)).u16(static_cast<int>(value & 0xffff)); }
  // Dots in the text are plain data here, so "Living.Room 1" must go through this method: name
  // would split it in two.
  Packet& label(const std::string& text) {
    u8(static_cast<int>(text.size()));
    bytes_ += text;
    return *this;
  }
  // Labels from dotted text, then the root label.
  Packet& name(const std::string& dotted) {
    size_t start = 0;
    for (size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1)
      label(dotted.substr(start, dot - start));
    return label(dotted.substr(start)).u8(0);
  }
  // The two top bits mark a pointer and the other 14 hold an offset from the start of the packet,
  // header included: 12 gives 0xc00c. An offset of 0x4000 or more would run into the marker bits.
  Packet& pointer(size_t offset) { return u16(static_cast<int>(0xc000 | offset)); }
  Packet& header(int questions, int answers, int additional = 0, bool response = true) {
    // Id, flags and four counts, with the authority count fixed at zero. The counts are
    // independent of what is appended later, so a test can announce more than it writes.
    return u16(0).u16(response ? 0x8400 : 0).u16(questions).u16(answers).u16(0).u16(additional);
  }
  // A record header for the owner already written; rdlength as given.
  Packet& recordHeader(int type, uint32_t ttl, int length, bool flush = false) {
    return u16(type).u16(flush ? 0x8001 : 1).u32(ttl).u16(length);
  }
  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

constexpr size_t kHeader = 12;

// A receiver's answer as they come: PTR in the answers; SRV, TXT and A as additional records,
// with names compressed against earlier ones.
TEST(DnsMessage, ReadsAReceiverAnswerWithCompressedNames) {
  Packet q;
  q.header(0, 1, 3);
  const size_t service = q.size();
  // A label takes its length byte plus its text, 1 + 11 and 1 + 4 here, so "local" starts at 12 +
  // 12 + 5 = 29.
  const size_t local = service + 12 + 5;  // "_googlecast" and "_tcp" come first
  q.name("_googlecast._tcp.local");
  q.recordHeader(cast::dns::kTypePtr, 120, 1 + 13 + 2);
  const size_t instanceAt = q.size();
  q.label("Living.Room 1").pointer(service);
  // The owner points to a name that itself ends in a pointer, so reading it takes two jumps. The
  // data is six bytes for priority, weight and port, five for "host" and two for the pointer.
  q.pointer(instanceAt).recordHeader(cast::dns::kTypeSrv, 120, 6 + 1 + 4 + 2, true);
  q.u16(0).u16(0).u16(8009);
  const size_t hostAt = q.size();
  q.label("host").pointer(local);
  // Two strings and an empty one, which is skipped.
  q.pointer(instanceAt).recordHeader(cast::dns::kTypeTxt, 4500, 1 + 5 + 1 + 9 + 1, true);
  q.label("id=ab").label("fn=Living").u8(0);
  q.pointer(hostAt).recordHeader(cast::dns::kTypeA, 120, 4, true).u8(198).u8(18).u8(0).u8(2);

  std::string error;
  auto message = cast::dns::parse(q.bytes(), &error);
  ASSERT_TRUE(message) << error;
  EXPECT_TRUE(message->isResponse);
  ASSERT_EQ(message->records.size(), 4u);
  const auto& ptr = message->records[0];
  EXPECT_EQ(ptr.name, "_googlecast._tcp.local");
  // The dot inside the instance label comes back escaped, so it cannot be taken for a separator,
  // and letters come back in lower case.
  EXPECT_EQ(ptr.target, "living\\.room 1._googlecast._tcp.local");
  EXPECT_EQ(ptr.ttl, 120u);
  EXPECT_FALSE(ptr.cacheFlush);
  const auto& srv = message->records[1];
  EXPECT_EQ(srv.name, ptr.target);
  EXPECT_EQ(srv.port, 8009);
  EXPECT_EQ(srv.target, "host.local");
  EXPECT_TRUE(srv.cacheFlush);
  const auto& txt = message->records[2];
  EXPECT_EQ(txt.ttl, 4500u);
  EXPECT_THAT(txt.texts, ElementsAre("id=ab", "fn=Living"));
  const auto& a = message->records[3];
  EXPECT_EQ(a.name, "host.local");
  EXPECT_EQ(a.address, "198.18.0.2");
}

TEST(DnsMessage, QueriesParseBackToTheirQuestion) {
  struct Case {
    const char* name;
    uint16_t type;
  } cases[] = {
      {"_googlecast._tcp.local", cast::dns::kTypePtr},
      {"living\\.room 1._googlecast._tcp.local", cast::dns::kTypeSrv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names are given in the form parse returns. The second one checks that makeQuery writes
    // "living.room 1" as one label instead of splitting it at the escaped dot.
    auto message = cast::dns::parse(cast::dns::makeQuery(c.name, c.type, 7));
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->isResponse);
    EXPECT_EQ(message->id, 7);
    ASSERT_EQ(message->questions.size(), 1u);
    EXPECT_EQ(message->questions[0].name, c.name);
    EXPECT_EQ(message->questions[0].type, c.type);
    EXPECT_FALSE(message->questions[0].unicastResponse);
  }
}

// The label names the case in the trace; reason is a fragment that the error text must contain, so
// rewording an error in parse can break a case.
struct Malformed {
  const char* label;
  std::string packet;
  const char* reason;
};

std::vector<Malformed> malformedPackets() {
  std::vector<Malformed> cases;
  cases.push_back({"shorter than a header", std::string(11, '\0'), "header"});
  {
    Packet p;
    p.header(1, 0, 0, false).pointer(kHeader);
    cases.push_back({"pointer to itself", p.bytes(), "backwards"});
  }
  {
    Packet p;
    // The pointer fills bytes 12 and 13 and aims at 14, where a well-formed name stands, so only
    // its direction is wrong.
    p.header(1, 0, 0, false).pointer(kHeader + 2).name("x");
    cases.push_back({"pointer forwards", p.bytes(), "backwards"});
  }
  {
    // Offset 12: label "a", then a pointer back to 12: reading loops through the same bytes.
    Packet p;
    // The pointer stands at 14 and its target does lie before it, but 12 is also where this name
    // began. The limit therefore has to be the start of the run being read, not the pointer's own
    // position.
    p.header(1, 0, 0, false).label("a").pointer(kHeader);
    cases.push_back({"pointer into the run that leads to it", p.bytes(), "backwards"});
  }
  {
    // Question 2 holds two pointers aimed at each other; a cycle needs a forward pointer.
    Packet p;
    p.header(2, 0, 0, false);
    p.label("a").u8(0).u16(1).u16(1);  // 12..18
    const size_t second = p.size();     // 19
    // Bytes 19 and 20 point to 21, and bytes 21 and 22 point back to 19; the first pointer is
    // already refused for aiming forwards.
    p.pointer(second + 2).pointer(second);
    cases.push_back({"two pointers forming a cycle", p.bytes(), "backwards"});
  }
  {
    Packet p;
    p.header(1, 0, 0, false).u8(10).u8('a');
    cases.push_back({"label past the end", p.bytes(), "past the end"});
  }
  {
    Packet p;
    p.header(1, 0, 0, false).u8(0x45).u8(0);
    cases.push_back({"reserved label type", p.bytes(), "reserved"});
  }
  {
    Packet p;
    p.header(1, 0, 0, false);
    // Each label keeps to the limit of 63, but five take 5 * 64 = 320 bytes, so the name as a
    // whole is too long.
    for (int i = 0; i < 5; ++i) p.label(std::string(63, 'x'));
    p.u8(0).u16(1).u16(1);
    cases.push_back({"name longer than 255 bytes", p.bytes(), "255"});
  }
  {
    Packet p;
    p.header(1, 0, 0, false).name("a.local").u16(12);
    cases.push_back({"question cut short", p.bytes(), "question"});
  }
  {
    Packet p;
    p.header(0, 1).name("a.local").u16(1).u16(1);
    cases.push_back({"record header cut short", p.bytes(), "record header"});
  }
  {
    Packet p;
    p.header(0, 1).name("a.local").recordHeader(cast::dns::kTypeA, 120, 4).u8(10).u8(0);
    cases.push_back({"record data past the end", p.bytes(), "record data"});
  }
  {
    Packet p;
    p.header(0, 1).name("a.local").recordHeader(cast::dns::kTypeA, 120, 3).u8(10).u8(0).u8(0);
    cases.push_back({"A record of three bytes", p.bytes(), "A record"});
  }
  {
    Packet p;
    // With its length byte the string takes ten bytes, all present in the packet, so the check has
    // to be against the record's four.
    p.header(0, 1).name("a.local").recordHeader(cast::dns::kTypeTxt, 120, 4).label("id=abcdef");
    cases.push_back({"TXT string longer than its record", p.bytes(), "TXT"});
  }
  {
    Packet p;
    p.header(0, 1).name("a.local").recordHeader(cast::dns::kTypeSrv, 120, 5).u16(0).u16(0).u8(0);
    cases.push_back({"SRV too short", p.bytes(), "SRV"});
  }
  {
    // The PTR's rdlength says 2, but its name runs on into the next record.
    Packet p;
    p.header(0, 2).name("a.local").recordHeader(cast::dns::kTypePtr, 120, 2).label("b").label("local").u8(0);
    cases.push_back({"PTR name longer than its record", p.bytes(), "PTR"});
  }
  {
    Packet p;
    p.header(0, 3).name("a.local").recordHeader(cast::dns::kTypeA, 120, 4).u32(0x0a000001);
    cases.push_back({"more records announced than present", p.bytes(), "record"});
  }
  return cases;
}

TEST(DnsMessage, RefusesMalformedPacketsWithTheReason) {
  for (const auto& c : malformedPackets()) {
    SCOPED_TRACE(c.label);
    std::string error;
    EXPECT_FALSE(cast::dns::parse(c.packet, &error));
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
}

// Every prefix of a good answer and many corrupted copies must parse or be refused, never read
// outside the packet (the sanitizer builds would catch that) or hang.
TEST(DnsMessage, SurvivesTruncatedAndCorruptedPackets) {
  Packet p;
  p.header(0, 2);
  const size_t service = p.size();
  p.name("_googlecast._tcp.local").recordHeader(cast::dns::kTypePtr, 120, 1 + 4 + 2);
  p.label("tv-1").pointer(service);
  p.pointer(service).recordHeader(cast::dns::kTypeTxt, 120, 6).label("id=ab");
  const std::string good = p.bytes();
  // If this packet were refused itself, the prefixes below would be refused too and prove nothing.
  ASSERT_TRUE(cast::dns::parse(good));

  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    // The last byte belongs to an announced record, so no shorter prefix is complete.
    EXPECT_FALSE(cast::dns::parse(good.substr(0, length)));
  }
  // A fixed seed gives the same corruptions on each run, so a failure can be repeated.
  std::mt19937 random(20240601);
  for (int round = 0; round < 2000; ++round) {
    std::string corrupt = good;
    // Positions may repeat and a new byte may equal the old one, so at most three bytes differ. A
    // copy can still be valid, which is why the result is ignored.
    for (int flips = 0; flips < 3; ++flips)
      corrupt[random() % corrupt.size()] = static_cast<char>(random() & 0xff);
    (void)cast::dns::parse(corrupt);
  }
}

TEST(DnsMessage, TxtAttributes) {
  struct Case {
    const char* label;
    std::vector<std::string> texts;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"plain pairs", {"id=ab12", "fn=Living Room"}, {{"id", "ab12"}, {"fn", "Living Room"}}},
      {"keys lower-cased, first wins", {"FN=First", "fn=Second"}, {{"fn", "First"}}},
      {"value keeps later '='", {"rs=a=b"}, {{"rs", "a=b"}}},
      {"key without value", {"flag"}, {{"flag", ""}}},
      {"empty key dropped", {"=orphan", "id=x"}, {{"id", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Comparing whole maps also catches extra entries, such as one for "=orphan".
    EXPECT_EQ(cast::dns::txtAttributes(c.texts), c.expected);
  }
}

}  // namespace
