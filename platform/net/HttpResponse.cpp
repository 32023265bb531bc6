/*
 * Turns a numeric status code into its lower-case phrase by looking it up in a table fixed at
 * compile time, so it needs no response object and shares no mutable state.
 */
#include "platform/net/HttpResponse.h"

#include <array>
#include <utility>

namespace net {

// The array's size must equal its number of rows: a larger size would add rows of code 0 with a
// null phrase, and status 0, which means no answer, would then match one and build a string from
// null.
std::optional<std::string> HttpResponse::reasonPhrase(int statusCode) {
  // The registered phrases (RFC 9110 and companions), lower-cased.
  static constexpr std::array<std::pair<int, const char*>, 45> kPhrases = {{
      {100, "continue"},
      {101, "switching protocols"},
      {200, "ok"},
      {201, "created"},
      {202, "accepted"},
      {203, "non-authoritative information"},
      {204, "no content"},
      {205, "reset content"},
      {206, "partial content"},
      {207, "multi-status"},
      {300, "multiple choices"},
      {301, "moved permanently"},
      {302, "found"},
      {303, "see other"},
      {304, "not modified"},
      {305, "use proxy"},
      {307, "temporary redirect"},
      {308, "permanent redirect"},
      {400, "bad request"},
      {401, "unauthorized"},
      {402, "payment required"},
      {403, "forbidden"},
      {404, "not found"},
      {405, "method not allowed"},
      {406, "not acceptable"},
      {407, "proxy authentication required"},
      {408, "request timeout"},
      {409, "conflict"},
      {410, "gone"},
      {411, "length required"},
      {412, "precondition failed"},
      {413, "content too large"},
      {414, "uri too long"},
      {415, "unsupported media type"},
      {416, "range not satisfiable"},
      {417, "expectation failed"},
      {426, "upgrade required"},
      {429, "too many requests"},
      {500, "internal server error"},
      {501, "not implemented"},
      {502, "bad gateway"},
      {503, "service unavailable"},
      {504, "gateway timeout"},
      {505, "http version not supported"},
      {507, "insufficient storage"},
  }};
  // Compares row by row, so the order of the rows doesn't affect the result; 404 passes the rows
  // before it and returns "not found".
  for (const auto& [code, phrase] : kPhrases) {
    if (code == statusCode) return std::string(phrase);
  }
  // Gaps aren't rounded to a neighbour or class: 299 ends here, not at "ok", and so does 0.
  return std::nullopt;
}

}  // namespace net
