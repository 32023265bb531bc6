/*
 * Parses a request one line at a time and serialises responses. appendData passes lines to
 * appendRequestLine until method_ is set, then to appendHeaderLine until an empty line completes
 * the header; the first bad line sets failed_, which refuses all later ones. A message made by
 * response starts out complete, is filled through setHeaderField and turned into text by
 * messageData. Both kinds keep their fields in headers_, whose ordering ignores case.
 */
#include "app/localmedia/httpserver/HTTPMessage.h"

#include "platform/foundation/Text.h"

#include <algorithm>

namespace {

// Optional white space around a field value: spaces and tabs only; other control characters are
// part of the value and rejected with it.
constexpr std::string_view kOptionalWhitespace = " \t";

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::ranges::all_of(text, isTokenChar); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Visible characters, space, tab and bytes of UTF-8 text; no other control characters.
bool isFieldValueChar(char c) {
  // The unsigned cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
  // and fail the range test.
  auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

// "HTTP/" DIGIT "." DIGIT
bool isHttpVersion(std::string_view text) {
  // The size is tested first, so the indexes up to 7 are in range.
  return text.size() == 8 && text.starts_with("HTTP/") && isDigit(text[5]) && text[6] == '.' && isDigit(text[7]);
}

bool isTargetChar(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7f;
}

}  // namespace

HTTPMessage HTTPMessage::emptyRequest() { return HTTPMessage(); }

HTTPMessage HTTPMessage::response(int statusCode, std::string version) {
  HTTPMessage message;
  message.isRequest_ = false;
  message.headerComplete_ = true;
  message.statusCode_ = statusCode;
  message.version_ = std::move(version);
  return message;
}

bool HTTPMessage::appendData(std::string_view line) {
  if (failed_ || !isRequest_ || headerComplete_) return false;
  // Skipped empty lines count too, so a client cannot send them without end: 32768 bare CRLFs
  // reach the limit of 65536 bytes exactly, and the next one fails.
  headerBytes_ += line.size();
  if (headerBytes_ > kMaxHeaderBytes || !line.ends_with("\r\n")) {
    failed_ = true;
    return false;
  }
  line.remove_suffix(2);
  // An empty method_ means that no request line has been read yet; appendRequestLine never stores
  // an empty one.
  bool ok = method_.empty() ? appendRequestLine(line) : appendHeaderLine(line);
  if (!ok) failed_ = true;
  return ok;
}

bool HTTPMessage::appendRequestLine(std::string_view line) {
  // Tolerated: a client may send a stray CRLF after a previous request's body.
  if (line.empty()) return true;
  size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos) return false;
  size_t secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return false;
  std::string_view method = line.substr(0, firstSpace);
  std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  // Everything after the second space, so "GET /a b HTTP/1.1" yields the version "b HTTP/1.1" and
  // is refused.
  std::string_view version = line.substr(secondSpace + 1);
  if (!isToken(method) || target.empty() || !std::ranges::all_of(target, isTargetChar) || !isHttpVersion(version)) {
    return false;
  }
  // Stored only after all three parts pass, so a refused line leaves these fields untouched.
  method_ = method;
  url_ = target;
  version_ = version;
  return true;
}

bool HTTPMessage::appendHeaderLine(std::string_view line) {
  if (line.empty()) {
    headerComplete_ = true;
    return true;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;  // also refuses obs-fold (leading white space)
  std::string name(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  // A space before the colon makes the name no token, as does the leading white space of a folded
  // line that happens to contain a colon. The value is checked before trimming, so a stray CR or
  // NUL at its end is refused, not stripped.
  if (!isToken(name) || !std::ranges::all_of(value, isFieldValueChar)) return false;
  value = foundation::trim(value, kOptionalWhitespace);
  auto existing = headers_.find(name);
  if (existing == headers_.end()) {
    headers_.emplace(std::move(name), std::string(value));
    return true;
  }
  // A repeated length or host is ambiguous framing or routing; other lists combine.
  HeaderNameLess less;
  // Names are equal when neither sorts before the other, the same test the map uses, so "host"
  // also matches "Host".
  auto same = [&](const std::string& other) { return !less(name, other) && !less(other, name); };
  if (same("Content-Length") || same("Host") || same("Transfer-Encoding")) return false;
  // "Accept: a" followed by "accept: b" becomes "a, b" under the first spelling, in order of
  // arrival.
  existing->second += ", ";
  existing->second += value;
  return true;
}

std::optional<std::string> HTTPMessage::headerField(const std::string& name) const {
  auto it = headers_.find(name);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

void HTTPMessage::setHeaderField(const std::string& name, std::string value) {
  // Erasing first lets the new spelling of the name take over; assigning to the existing entry
  // would keep the old key.
  headers_.erase(name);
  headers_.emplace(name, std::move(value));
}

std::string HTTPMessage::messageData() const {
  std::string data = version_ + " " + std::to_string(statusCode_) + " " + std::string(reasonPhrase(statusCode_)) + "\r\n";
  // Fields come out in the map's order, by name without regard to case, not in the order they were
  // set.
  for (const auto& [name, value] : headers_) data += name + ": " + value + "\r\n";
  data += "\r\n";
  return data;
}

std::string_view HTTPMessage::reasonPhrase(int statusCode) {
  switch (statusCode) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}
