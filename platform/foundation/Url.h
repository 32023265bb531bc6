#pragma once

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

  // Components; empty when absent. `host` without brackets for IPv6 literals; `path` as written
  // (still percent-encoded); `query` and `fragment` without their "?" and "#".
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool hasAuthority() const { return hasAuthority_; }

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
  std::string text_;
  std::string scheme_;
  bool hasAuthority_ = false;
  std::string userInfo_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace foundation
