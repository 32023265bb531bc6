// Feeds arbitrary bytes to the request parser the way a connection does: split into CRLF-ended
// lines of at most the connection's line limit, stopping at the first refusal. Checks that a
// complete header only ever holds what the parser promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/localmedia/httpserver/ByteRange.h"
#include "app/localmedia/httpserver/DecimalNumber.h"
#include "app/localmedia/httpserver/HTTPConnection.h"
#include "app/localmedia/httpserver/HTTPMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  HTTPMessage request = HTTPMessage::emptyRequest();
  size_t consumed = 0;
  while (consumed < input.size() && !request.isHeaderComplete()) {
    size_t end = input.find("\r\n", consumed);
    if (end == std::string_view::npos || end + 2 - consumed > HTTPConnection::kMaxHeaderLineLength) break;
    if (!request.appendData(input.substr(consumed, end + 2 - consumed))) break;
    consumed = end + 2;
  }
  if (request.isHeaderComplete()) {
    if (request.method().empty() || request.url().empty() || request.version().size() != 8) std::abort();
    for (const auto& [name, value] : request.allHeaderFields()) {
      if (name.empty() || value.find('\n') != std::string::npos || value.find('\r') != std::string::npos) std::abort();
    }
    if (auto range = request.headerField("Range")) {
      if (auto ranges = parseRangeRequest(*range, 1000)) {
        for (const ByteRange& r : *ranges) {
          if (r.length == 0 || r.end() > 1000) std::abort();
        }
      }
      rangeRequestFirstPosition(*range);
    }
    if (auto length = request.headerField("Content-Length")) parseDecimalNumber(*length);
  }
  return 0;
}
