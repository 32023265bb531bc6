#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

// A URL or relative reference (RFC 3986). Parsing is strict about characters: text with spaces,
// control or non-ASCII characters, characters outside the URI set or a malformed "%" escape is not
// a URL (absent), as the platform's URL parser held it. The text is kept as given.
class Url {
 public:
  static std::optional<Url> parse(std::string_view text);
  // A file URL for an absolute path, with the path percent-encoded ("file:///a%20b.mp4").
  static Url fileUrl(const std::filesystem::path& path);

  // The whole text.
  const std::string& absoluteString() const { return text_; }

  // Components, as views into the text; empty when absent. `host` without brackets for IPv6
  // literals; `path` as written (still percent-encoded); `query` and `fragment` without their "?"
  // and "#".
  std::string_view scheme() const { return view(scheme_); }
  std::string_view host() const { return view(host_); }
  std::optional<int> port() const { return port_; }
  std::string_view path() const { return view(path_); }
  std::optional<std::string_view> query() const { return optionalView(query_); }
  std::optional<std::string_view> fragment() const { return optionalView(fragment_); }
  bool hasAuthority() const { return authority_.present; }

  bool isFileUrl() const;
  // The decoded path of a file URL.
  std::filesystem::path filePath() const;

  // The last component of the decoded path ("Track 1.mp3"), and its extension without the dot
  // ("mp3"; empty when it has none), as the platform computes them for file names.
  std::string lastPathComponent() const;
  std::string pathExtension() const;

  // `reference` resolved against this URL (RFC 3986, section 5.2); absent when it is not a URL.
  std::optional<Url> resolve(std::string_view reference) const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

  static std::string percentEncodePath(std::string_view text);
  static std::string percentDecode(std::string_view text);

 private:
  // A component's place in `text_`; components are parsed once and never copied out.
  struct Span {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool present = false;
  };

  std::string_view view(Span span) const { return std::string_view(text_).substr(span.offset, span.length); }
  std::optional<std::string_view> optionalView(Span span) const {
    return span.present ? std::optional<std::string_view>(view(span)) : std::nullopt;
  }

  std::string text_;
  Span scheme_;
  Span authority_;
  Span host_;
  std::optional<int> port_;
  Span path_;
  Span query_;
  Span fragment_;
};

// Whether `text` begins with `scheme` and its ":", the scheme compared without regard to case
// (RFC 3986, section 3.1: "FILE:///x" is a file URL). Only the scheme is looked at, so that a reader
// of many addresses pays for no parse: the rest of `text` may still be no URL, and callers that
// fetch or hand on the address parse it as well. Empty text and relative references have no scheme.
bool hasScheme(std::string_view text, std::string_view scheme);

// Whether `text` is a web address: its scheme is http or https, in any case ("HTTP://host/" is
// one). As hasScheme, it looks at the scheme alone; an address that is fetched, followed or handed
// on goes through webAddressWithHost.
bool isWebAddress(std::string_view text);

// `text` parsed, when it is a web address that names a host: the test for every address that
// comes from a peer, a payload or a configuration before it is fetched, followed or handed on.
// Absent for text that is no URL, for other schemes and for "http:///x" or "http://:80/" (an
// authority without a host, which no client can reach).
std::optional<Url> webAddressWithHost(std::string_view text);
// The same test for an address already parsed.
bool isWebAddressWithHost(const Url& url);

}  // namespace foundation
