/*
 * Decodes DNS packets into a Message and encodes one-question queries. parse() walks the packet
 * front to back with a single offset: header, questions, then records, each step checking bounds
 * before it reads and moving the offset past what it read. Reader does the byte access and name
 * decoding, readRecordData() fills in the fields of the record types it knows, and the first
 * failure abandons the whole message. txtAttributes() is a separate step over the raw TXT strings,
 * which parse() leaves unsplit.
 */
#include "platform/cast/DnsMessage.h"

#include "platform/foundation/Text.h"

#include <arpa/inet.h>

namespace cast::dns {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxLabelLength = 63;

class Reader {
 public:
  explicit Reader(std::string_view packet) : packet_(packet) {}

  // Compares by subtraction, since offset + count could wrap around for a huge value. The
  // accessors below do no checking of their own, so a caller must ask this first.
  bool has(size_t offset, size_t count) const { return offset <= packet_.size() && count <= packet_.size() - offset; }

  uint8_t byte(size_t offset) const { return static_cast<uint8_t>(packet_[offset]); }
  uint16_t u16(size_t offset) const { return static_cast<uint16_t>((byte(offset) << 8) | byte(offset + 1)); }
  uint32_t u32(size_t offset) const { return (uint32_t(u16(offset)) << 16) | u16(offset + 2); }

  // Reads a name at `offset`; `next` becomes the offset after the name as written in place.
  bool name(size_t offset, std::string& out, size_t& next, std::string& error) const {
    out.clear();
    // Counts the name as it is on the wire, so the escapes added to `out` do not count:
    // "cast.local" makes 1 + 5 + 6 = 12.
    size_t length = 1;  // the root label
    bool jumped = false;
    // Every pointer must land before the start of the piece of name it came from, so the pieces
    // move strictly towards the packet's start and no chain of pointers can loop.
    size_t limit = offset;
    for (;;) {
      if (!has(offset, 1)) return fail(error, "name runs past the end");
      const uint8_t label = byte(offset);
      if ((label & 0xc0) == 0xc0) {
        if (!has(offset, 2)) return fail(error, "compression pointer runs past the end");
        const size_t target = ((label & 0x3f) << 8) | byte(offset + 1);
        if (target >= limit) return fail(error, "compression pointer does not point backwards");
        // The name as written ends with its first pointer, so later jumps must not move `next`. A
        // name at 40 made of a 4-byte label and a pointer gives 40 + 5 + 2 = 47, wherever the
        // pointer leads.
        if (!jumped) next = offset + 2;
        jumped = true;
        offset = limit = target;
        continue;
      }
      if (label & 0xc0) return fail(error, "reserved label type");
      if (label == 0) {
        if (!jumped) next = offset + 1;
        return true;
      }
      if (label > kMaxLabelLength) return fail(error, "label too long");
      if (!has(offset + 1, label)) return fail(error, "label runs past the end");
      length += label + 1;
      if (length > kMaxNameLength) return fail(error, "name longer than 255 bytes");
      if (!out.empty()) out += '.';
      for (size_t i = 0; i < label; ++i) {
        const char c = packet_[offset + 1 + i];
        // Without the escape a label "v1.2" would read as two labels; makeQuery() undoes it.
        if (c == '.' || c == '\\') out += '\\';
        out += foundation::toLowerAscii(c);
      }
      offset += 1 + label;
    }
  }

  std::string_view slice(size_t offset, size_t count) const { return packet_.substr(offset, count); }

  static bool fail(std::string& error, const char* why) {
    error = why;
    return false;
  }

 private:
  std::string_view packet_;
};

bool readRecordData(const Reader& reader, Record& record, size_t offset, size_t length, std::string& error) {
  const size_t end = offset + length;
  switch (record.type) {
    case kTypeA: {
      if (length != 4) return Reader::fail(error, "A record of the wrong length");
      record.address = std::to_string(reader.byte(offset)) + "." + std::to_string(reader.byte(offset + 1)) + "." +
                       std::to_string(reader.byte(offset + 2)) + "." + std::to_string(reader.byte(offset + 3));
      return true;
    }
    case kTypeAaaa: {
      if (length != 16) return Reader::fail(error, "AAAA record of the wrong length");
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET6, reader.slice(offset, 16).data(), text, sizeof text);
      record.address = text;
      return true;
    }
    case kTypePtr: {
      size_t next = 0;
      if (!reader.name(offset, record.target, next, error)) return false;
      // name() knows the packet's bounds but not the record's, so a name that spills into the next
      // record is caught here. Bytes left over after the name are tolerated.
      if (next > end) return Reader::fail(error, "PTR name runs past its record");
      return true;
    }
    case kTypeSrv: {
      if (length < 7) return Reader::fail(error, "SRV record too short");
      record.priority = reader.u16(offset);
      record.weight = reader.u16(offset + 2);
      record.port = reader.u16(offset + 4);
      size_t next = 0;
      if (!reader.name(offset + 6, record.target, next, error)) return false;
      if (next > end) return Reader::fail(error, "SRV target runs past its record");
      return true;
    }
    case kTypeTxt: {
      for (size_t at = offset; at < end;) {
        // A length byte, then that many bytes: in 5 bytes of data a length of 4 just fits and 5 is
        // refused. Empty strings are skipped.
        const size_t size = reader.byte(at);
        if (at + 1 + size > end) return Reader::fail(error, "TXT string runs past its record");
        if (size > 0) record.texts.emplace_back(reader.slice(at + 1, size));
        at += 1 + size;
      }
      return true;
    }
    default:
      return true;
  }
}

void appendU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

}  // namespace

std::optional<Message> parse(std::string_view packet, std::string* errorOut) {
  std::string error;
  auto refuse = [&](std::string why) -> std::optional<Message> {
    if (errorOut) *errorOut = std::move(why);
    return std::nullopt;
  };
  Reader reader(packet);
  if (!reader.has(0, kHeaderSize)) return refuse("shorter than a header");
  Message message;
  message.id = reader.u16(0);
  message.isResponse = reader.byte(2) & 0x80;
  const size_t questions = reader.u16(4);
  // The three sections share one record format and are read as one run. The sum is made in size_t,
  // as three 16-bit counts can exceed 65535. The counts are only claims: nothing is reserved for
  // them, and the loop ends at the first read beyond the packet.
  const size_t records = size_t(reader.u16(6)) + reader.u16(8) + reader.u16(10);

  size_t offset = kHeaderSize;
  for (size_t i = 0; i < questions; ++i) {
    Question question;
    if (!reader.name(offset, question.name, offset, error)) return refuse("question: " + error);
    if (!reader.has(offset, 4)) return refuse("question runs past the end");
    question.type = reader.u16(offset);
    const uint16_t klass = reader.u16(offset + 2);
    question.unicastResponse = klass & 0x8000;
    question.recordClass = klass & 0x7fff;
    offset += 4;
    message.questions.push_back(std::move(question));
  }
  for (size_t i = 0; i < records; ++i) {
    Record record;
    if (!reader.name(offset, record.name, offset, error)) return refuse("record: " + error);
    if (!reader.has(offset, 10)) return refuse("record header runs past the end");
    record.type = reader.u16(offset);
    // The top bit of the class is a multicast DNS flag: 0x8001 is class 1 with cacheFlush set.
    const uint16_t klass = reader.u16(offset + 2);
    record.cacheFlush = klass & 0x8000;
    record.recordClass = klass & 0x7fff;
    record.ttl = reader.u32(offset + 4);
    const size_t length = reader.u16(offset + 8);
    offset += 10;
    if (!reader.has(offset, length)) return refuse("record data runs past the end");
    if (!readRecordData(reader, record, offset, length, error)) return refuse(error);
    offset += length;
    message.records.push_back(std::move(record));
  }
  return message;
}

std::string makeQuery(std::string_view name, uint16_t type, uint16_t id) {
  std::string out;
  appendU16(out, id);
  appendU16(out, 0);  // a standard query
  appendU16(out, 1);
  appendU16(out, 0);
  appendU16(out, 0);
  appendU16(out, 0);
  std::string label;
  // Writes the label collected so far behind its length byte. An empty label is skipped, as a zero
  // length would end the name early; a long one is cut to 63 bytes, since the top two bits of that
  // byte mark a pointer.
  auto flush = [&] {
    if (label.empty()) return;
    label.resize(std::min(label.size(), kMaxLabelLength));
    out += static_cast<char>(label.size());
    out += label;
    label.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size()) {
      label += name[++i];
    } else if (name[i] == '.') {
      flush();
    } else {
      label += name[i];
    }
  }
  flush();
  out += '\0';
  appendU16(out, type);
  appendU16(out, kClassIn);
  return out;
}

std::map<std::string, std::string> txtAttributes(const std::vector<std::string>& texts) {
  std::map<std::string, std::string> attributes;
  for (const auto& text : texts) {
    const auto equals = text.find('=');
    // Without '=' the position is npos and the whole string becomes the key. Only the first '='
    // splits: "a=b=c" gives "a" with "b=c".
    std::string key = text.substr(0, equals);
    if (key.empty()) continue;
    key = foundation::toLowerAscii(key);
    // emplace leaves an existing key alone, and keys are lower-cased before it, so "ID=1" followed
    // by "id=2" keeps "1".
    attributes.emplace(std::move(key), equals == std::string::npos ? std::string() : text.substr(equals + 1));
  }
  return attributes;
}

}  // namespace cast::dns
