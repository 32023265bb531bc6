#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cast::dns {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;

// Names are lower-cased (ASCII), written without the final dot, labels joined by '.'; a '.' or
// '\' inside a label is escaped with '\' so that instance names such as "Living Room v1.2" stay
// one label.
struct Question {
  std::string name;
  uint16_t type = 0;
  uint16_t recordClass = kClassIn;
  bool unicastResponse = false;  // the QU bit

  friend bool operator==(const Question&, const Question&) = default;
};

struct Record {
  std::string name;
  uint16_t type = 0;
  uint16_t recordClass = kClassIn;
  bool cacheFlush = false;
  uint32_t ttl = 0;  // seconds; 0 announces that the record is gone
  std::string target;  // PTR: the instance; SRV: the host
  uint16_t priority = 0;  // SRV
  uint16_t weight = 0;    // SRV
  uint16_t port = 0;      // SRV
  std::vector<std::string> texts;  // TXT strings, raw
  std::string address;  // A, AAAA: numeric text

  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  uint16_t id = 0;
  bool isResponse = false;
  std::vector<Question> questions;
  std::vector<Record> records;  // answers, authority and additional records, in that order
};

// Parses a packet from the network. Packets come from anyone on the link: every length, count
// and compression pointer is checked against the packet (pointers must point backwards, names
// stay within 255 bytes), and a packet that breaks any rule is refused as a whole, with the
// reason in `error`. Records of types not listed above are kept with their header only.
std::optional<Message> parse(std::string_view packet, std::string* error = nullptr);

// A one-question query (QM, class IN) for `name` in the form parse() gives names.
std::string makeQuery(std::string_view name, uint16_t type, uint16_t id = 0);

// TXT strings as "key=value" attributes, keys lower-cased; the first of a key wins, a string
// without '=' is a key with an empty value, an empty key is dropped.
std::map<std::string, std::string> txtAttributes(const std::vector<std::string>& texts);

}  // namespace cast::dns
