/*
 * Splits URLs and relative references into components under strict character rules, and builds,
 * resolves and decodes them. Text goes through `split`, whose views point into the caller's text;
 * `Url::parse` turns them into offsets into its own copy, which stay valid when a Url is copied or
 * moved. `resolve` combines the views of base and reference, composes new text and parses it
 * again, so its result passes the same checks. The scheme tests at the end work on plain text, and
 * the host test needs a parsed Url.
 */
#include "platform/foundation/Url.h"

#include "platform/foundation/Text.h"

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace foundation {

namespace {

// The parts of a reference, as views into its text.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;  // present when the text has "//"
  // Without the brackets of an IPv6 literal; empty both when there is no authority and when the
  // authority names no host.
  std::string_view host;
  // 0 to 65535; absent for an empty port as well as for none.
  std::optional<int> port;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

constexpr bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
constexpr bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Character classes of the grammar, looked up once per character: URLs are checked for every
// entry of every browse page.
enum CharClass : uint8_t {
  kHostChar = 1,      // unreserved / sub-delims
  kUserInfoChar = 2,  // host chars and ":"
  kPathChar = 4,      // pchar and "/"
  kQueryChar = 8,     // pchar, "/" and "?"
};

// Builds the table indexed by unsigned byte value, with one bit per class. For example "@" gets
// kPathChar | kQueryChar = 12, while "?" gets kQueryChar = 8 alone.
constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    bool host = isUnreserved(c) || isSubDelim(c);
    bool pchar = host || c == ':' || c == '@';
    classes[i] = static_cast<uint8_t>((host ? kHostChar : 0) | (host || c == ':' ? kUserInfoChar : 0) |
                                      (pchar || c == '/' ? kPathChar : 0) |
                                      (pchar || c == '/' || c == '?' ? kQueryChar : 0));
  }
  return classes;
}

constexpr std::array<uint8_t, 256> kClasses = makeClasses();

// Requires a character that isHex accepts: the last line takes whatever is left for A-F.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Every character is of `charClass` or starts a well-formed "%XX" escape.
bool validChars(std::string_view text, CharClass charClass) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a trailing "%4" fails: with i = 0 and size 2, i +
      // 2 reaches the size.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!(kClasses[static_cast<unsigned char>(c)] & charClass)) {
      return false;
    }
  }
  return true;
}

bool validHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    std::string literal(host.substr(1, host.size() - 2));
    in6_addr address{};
    return inet_pton(AF_INET6, literal.c_str(), &address) == 1;
  }
  return validChars(host, kHostChar);
}

bool parseAuthority(std::string_view authority, Parts& parts) {
  // The last "@" ends the user info. An earlier one stays in it and fails the check, so "a@b@c" is
  // refused.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!validChars(authority.substr(0, at), kUserInfoChar)) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::optional<std::string_view> port;
  // Bracketed hosts are handled first, since the colons inside an IPv6 literal would otherwise be
  // taken for the one before the port.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // With several colons the earlier ones stay in the host, where they are not allowed, so
    // "a:1:2" is refused.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!validHost(host)) return false;
  parts.host = host.size() >= 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  // An empty port ("http://a:/") is allowed by the grammar and means the scheme's default.
  if (port && !port->empty()) {
    // At most five digits keeps `value` at or below 99999, so the int cannot overflow before the
    // range check. Leading zeros count: "00080" is 80, "000080" is refused.
    if (port->size() > 5) return false;
    int value = 0;
    for (char c : *port) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    parts.port = value;
  }
  return true;
}

std::optional<Parts> split(std::string_view text) {
  // Brackets are only legal around an IPv6 host; everything else is checked per component below.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return std::nullopt;
  }
  Parts parts;
  std::string_view rest = text;

  // A colon before any "/", "?" or "#" ends a scheme; a relative path may not have one there.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '/' || c == '?' || c == '#') break;
    if (c != ':') continue;
    std::string_view scheme = rest.substr(0, i);
    // Text that starts with ":" or has a first segment like "1a:b" is refused; "./1a:b" is
    // accepted, because the slash ends the search before the colon.
    if (scheme.empty() || !isAlpha(scheme.front())) return std::nullopt;
    for (char s : scheme) {
      if (!isAlpha(s) && !isDigit(s) && s != '+' && s != '-' && s != '.') return std::nullopt;
    }
    parts.scheme = scheme;
    rest.remove_prefix(i + 1);
    break;
  }

  // The fragment is cut off before the query is looked for, because it may hold a "?" itself:
  // "a#b?c" has the fragment "b?c" and no query. A second "#" fails the character check.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (!validChars(fragment, kQueryChar)) return std::nullopt;
    parts.fragment = fragment;
    rest = rest.substr(0, hash);
  }
  // The query must go before the authority is cut at its "/": in "//h?x/y" the slash belongs to
  // the query.
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (!validChars(query, kQueryChar)) return std::nullopt;
    parts.query = query;
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (!parseAuthority(authority, parts)) return std::nullopt;
    parts.authority = authority;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!validChars(rest, kPathChar)) return std::nullopt;
  parts.path = rest;
  return parts;
}

std::string compose(const Parts& parts) {
  std::string text;
  if (parts.scheme) {
    text += *parts.scheme;
    text += ':';
  }
  if (parts.authority) {
    text += "//";
    text += *parts.authority;
  }
  text += parts.path;
  if (parts.query) {
    text += '?';
    text += *parts.query;
  }
  if (parts.fragment) {
    text += '#';
    text += *parts.fragment;
  }
  return text;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view input) {
  // Moves segments from `input` to `output`, each with its leading slash. For "/a/b/../c" the
  // output grows to "/a/b", "/../" cuts it back to "/a", and "/c" makes it "/a/c".
  std::string output;
  auto dropLastSegment = [&output] {
    // Without a slash the whole output is dropped. On empty output this does nothing, so ".."
    // cannot climb above the root: "/../x" gives "/x".
    size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Two of the three characters go; the remaining slash starts the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search skips a leading slash so that it is taken with its segment. At least one
      // character is consumed each time, which lets the loop end even on "//".
      size_t end = input.find('/', input.front() == '/' ? 1 : 0);
      if (end == std::string_view::npos) end = input.size();
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

// RFC 3986, 5.2.3.
std::string mergePaths(const Parts& base, std::string_view referencePath) {
  if (base.authority && base.path.empty()) return "/" + std::string(referencePath);
  size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(referencePath);
  return std::string(base.path.substr(0, slash + 1)) + std::string(referencePath);
}

}  // namespace

// The length limit exists because spans hold 32-bit offsets and lengths.
std::optional<Url> Url::parse(std::string_view text) {
  // An empty reference is grammatical but names nothing on its own; the platform did not accept it.
  if (text.empty() || text.size() > UINT32_MAX) return std::nullopt;
  std::optional<Parts> parts = split(text);
  if (!parts) return std::nullopt;
  // Turns a view into its place in `text`. The offsets hold for `text_` too, as that is an exact
  // copy.
  auto span = [&text](std::optional<std::string_view> part) {
    if (!part) return Span{};
    if (part->empty()) return Span{0, 0, true};  // may be a view of nothing, not into `text`
    return Span{static_cast<uint32_t>(part->data() - text.data()), static_cast<uint32_t>(part->size()), true};
  };
  Url url;
  url.text_ = std::string(text);
  url.scheme_ = span(parts->scheme);
  url.authority_ = span(parts->authority);
  // Parts::host is not optional, so the authority's presence decides whether the host counts as
  // present.
  url.host_ = parts->authority ? span(parts->host) : Span{};
  url.port_ = parts->port;
  url.path_ = span(parts->path);
  url.query_ = span(parts->query);
  url.fragment_ = span(parts->fragment);
  return url;
}

Url Url::fileUrl(const std::filesystem::path& path) {
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
  // The encoded path only holds URI characters, so it always parses.
  return *parse("file://" + percentEncodePath(absolute.generic_string()));
}

bool Url::isFileUrl() const {
  return hasScheme(text_, "file");
}

// Scheme and host are not looked at, so isFileUrl is the test to make first.
std::filesystem::path Url::filePath() const {
  return std::filesystem::path(percentDecode(path()));
}

// Trailing slashes are skipped, so "/a/b/" gives "b", and a path of slashes alone gives "/".
// Cutting comes before decoding: "/a%2Fb" is one component, "a/b".
std::string Url::lastPathComponent() const {
  std::string_view path = this->path();
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
  size_t start = path.rfind('/', end);
  start = start == std::string_view::npos ? 0 : start + 1;
  return percentDecode(path.substr(start, end + 1 - start));
}

std::string Url::pathExtension() const {
  std::string component = lastPathComponent();
  size_t dot = component.rfind('.');
  // A leading dot marks no extension: ".profile" has none, while "a.tar.gz" has "gz".
  if (dot == std::string::npos || dot == 0) return {};
  return component.substr(dot + 1);
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  std::optional<Parts> ref = split(reference);
  if (!ref) return std::nullopt;
  Parts base;
  if (scheme_.present) base.scheme = scheme();
  // The whole authority is taken, not `host`, so that user info, port and IPv6 brackets carry
  // over.
  if (authority_.present) base.authority = view(authority_);
  base.path = path();
  base.query = query();

  Parts target;
  // `target.path` may be a view of this string, so it must live until `compose` has run.
  std::string path;  // the target's path when it is computed, not taken from an input
  if (ref->scheme) {
    target.scheme = ref->scheme;
    target.authority = ref->authority;
    path = removeDotSegments(ref->path);
    target.path = path;
    target.query = ref->query;
  } else {
    if (ref->authority) {
      target.authority = ref->authority;
      path = removeDotSegments(ref->path);
      target.path = path;
      target.query = ref->query;
    } else {
      // A reference without a path keeps the base path. "#f" also keeps the base query, while "?x"
      // replaces it.
      if (ref->path.empty()) {
        target.path = base.path;
        target.query = ref->query ? ref->query : base.query;
      } else {
        path = ref->path.front() == '/' ? removeDotSegments(ref->path) : removeDotSegments(mergePaths(base, ref->path));
        target.path = path;
        target.query = ref->query;
      }
      target.authority = base.authority;
    }
    target.scheme = base.scheme;
  }
  // The base's fragment is never inherited.
  target.fragment = ref->fragment;
  // The result is absent when nothing is left to compose, as for "." against the relative base
  // "a".
  return parse(compose(target));
}

// "%", "?" and "#" are escaped, so the result cannot start a query or fragment, and percentDecode
// restores the input: "50%" becomes "50%25".
std::string Url::percentEncodePath(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    bool keep = isUnreserved(c) || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
                c == '*' || c == '+' || c == ',' || c == ':' || c == '=' || c == '@';
    if (keep) {
      encoded += c;
    } else {
      // Unsigned, because a negative char would index outside kHex for bytes from 0x80 up.
      auto u = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[u >> 4];
      encoded += kHex[u & 0x0F];
    }
  }
  return encoded;
}

// Malformed escapes are copied as they stand, so "100%" is unchanged. Decoding is a single pass:
// "%2541" gives "%41", not "A".
std::string Url::percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool hasScheme(std::string_view text, std::string_view scheme) {
  // The size comparison comes first, as it keeps the index of the colon inside the text.
  return !scheme.empty() && text.size() > scheme.size() && text[scheme.size()] == ':' &&
         equalsIgnoringCase(text.substr(0, scheme.size()), scheme);
}

bool isWebAddress(std::string_view text) {
  return hasScheme(text, "http") || hasScheme(text, "https");
}

std::optional<Url> webAddressWithHost(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !isWebAddressWithHost(*url)) return std::nullopt;
  return url;
}

bool isWebAddressWithHost(const Url& url) {
  return !url.host().empty() && isWebAddress(url.absoluteString());
}

}  // namespace foundation
