/*
 * Converts between ChannelMessage and the length-prefixed protobuf envelope on the wire. encode
 * produces header and body together, while reading takes two steps: bodyLength tells the caller
 * how many bytes to fetch, and decode then takes the body without its header. Bad input is
 * reported through an absent result and a reason, not an exception.
 */
#include "platform/cast/CastFrame.h"

#include "CastMessage.pb.h"

namespace cast::frame {

std::string encode(const ChannelMessage& message) {
  bma::cast::wire::CastMessage wire;
  wire.set_protocol_version(bma::cast::wire::CastMessage::CASTV2_1_0);
  wire.set_source_id(message.sourceId);
  wire.set_destination_id(message.destinationId);
  wire.set_namespace_(message.namespaceName);
  if (message.binary) {
    wire.set_payload_type(bma::cast::wire::CastMessage::BINARY);
    wire.set_payload_binary(message.payload);
  } else {
    wire.set_payload_type(bma::cast::wire::CastMessage::STRING);
    wire.set_payload_utf8(message.payload);
  }
  std::string body = wire.SerializeAsString();
  const auto length = static_cast<uint32_t>(body.size());
  std::string framed;
  framed.reserve(kHeaderSize + body.size());
  // The most significant byte goes first whatever the machine's own order: a body of 300 bytes
  // gets the header 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<char>((length >> shift) & 0xff));
  framed += body;
  return framed;
}

uint32_t bodyLength(const unsigned char* header) {
  // Each byte is widened to uint32_t before the shift, because a plain byte becomes a signed int
  // and 0x80 shifted by 24 would not fit. The bytes 0, 0, 1, 44 give 256 + 44 = 300.
  return (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
}

std::optional<ChannelMessage> decode(std::string_view body, std::string& error) {
  // The limit also keeps the size well within the int that the parser takes.
  if (body.size() > kMaxMessageSize) {
    error = "message of " + std::to_string(body.size()) + " bytes exceeds the limit";
    return std::nullopt;
  }
  bma::cast::wire::CastMessage wire;
  // A partial parse accepts missing required fields, so this catches only malformed bytes.
  if (!wire.ParsePartialFromArray(body.data(), static_cast<int>(body.size()))) {
    error = "undecodable message envelope";
    return std::nullopt;
  }
  // Checked here rather than by the full parse, which would also write to protobuf's own log.
  if (!wire.IsInitialized()) {
    error = "undecodable message envelope: required fields missing";
    return std::nullopt;
  }
  ChannelMessage message;
  message.sourceId = wire.source_id();
  message.destinationId = wire.destination_id();
  message.namespaceName = wire.namespace_();
  if (wire.payload_type() == bma::cast::wire::CastMessage::BINARY) {
    message.binary = true;
    message.payload = wire.payload_binary();
  } else {
    // An empty text payload is accepted as long as the field is present.
    if (!wire.has_payload_utf8()) {
      error = "text message without payload";
      return std::nullopt;
    }
    message.payload = wire.payload_utf8();
  }
  return message;
}

}  // namespace cast::frame
