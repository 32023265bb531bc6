#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cast {

// The channels this sender speaks.
namespace ns {
constexpr std::string_view kConnection = "urn:x-cast:com.google.cast.tp.connection";
constexpr std::string_view kHeartbeat = "urn:x-cast:com.google.cast.tp.heartbeat";
constexpr std::string_view kReceiver = "urn:x-cast:com.google.cast.receiver";
constexpr std::string_view kMedia = "urn:x-cast:com.google.cast.media";
}  // namespace ns

// One message on a virtual connection, without the wire envelope.
struct ChannelMessage {
  std::string sourceId;
  std::string destinationId;
  std::string namespaceName;
  std::string payload;  // UTF-8 JSON text
  bool binary = false;  // a binary payload (device authentication); this sender ignores those

  friend bool operator==(const ChannelMessage&, const ChannelMessage&) = default;
};

// The framing: a 4-byte big-endian length, then the serialised envelope. Receivers refuse
// messages above 64 KiB, and so does this side, before allocating anything.
namespace frame {
constexpr size_t kHeaderSize = 4;
constexpr uint32_t kMaxMessageSize = 64 * 1024;

// The envelope with its length header, ready to write.
std::string encode(const ChannelMessage& message);
// The body length a header announces.
uint32_t bodyLength(const unsigned char* header);
// Decodes one body; absent with the reason in `error` when it is not a valid envelope.
std::optional<ChannelMessage> decode(std::string_view body, std::string& error);
}  // namespace frame

}  // namespace cast
