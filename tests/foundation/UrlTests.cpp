/*
 * Checks the URL type and its free helper functions with tables of input and expected output.
 * Parsing comes first, since most other checks start from a parsed URL: splitting into components,
 * refusing malformed text, and keeping the original spelling. File paths, last path components and
 * relative references are then derived from such URLs, with percent-encoding as the link between
 * raw paths and URL text. The scheme helpers work on plain strings and need not parse them, so
 * they get their own tables, including texts the parser refuses.
 */
#include "platform/foundation/Url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using foundation::Url;

TEST(Url, ParsesComponentsOfAbsoluteUrls) {
  struct Case {
    std::string text;
    std::string scheme, host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query, fragment;
    bool hasAuthority;
  };
  // Components keep their spelling: the host's case and the path's escapes stay, while user
  // information and the brackets of an IPv6 address are left out of the host. The first "?" ends
  // the path and the first "#" ends the query, so "q=a?b/c#f?g/h" splits into "q=a?b/c" and
  // "f?g/h".
  const std::vector<Case> cases = {
      {"http://192.168.1.20:49152/description.xml", "http", "192.168.1.20", 49152, "/description.xml", {}, {}, true},
      {"https://user:pw@Example.com/a/b?x=1&y=2#top", "https", "Example.com", {}, "/a/b", "x=1&y=2", "top", true},
      {"http://[fe80::1]:8080/ctl", "http", "fe80::1", 8080, "/ctl", {}, {}, true},
      {"http://[::ffff:10.0.0.1]/", "http", "::ffff:10.0.0.1", {}, "/", {}, {}, true},
      {"http://host", "http", "host", {}, "", {}, {}, true},
      {"http://host:/x", "http", "host", {}, "/x", {}, {}, true},
      {"http://host?", "http", "host", {}, "", "", {}, true},
      {"file:///tmp/a%20b.mp4", "file", "", {}, "/tmp/a%20b.mp4", {}, {}, true},
      {"mailto:someone@example.com", "mailto", "", {}, "someone@example.com", {}, {}, false},
      {"urn:uuid:1234-abcd", "urn", "", {}, "uuid:1234-abcd", {}, {}, false},
      {"http://h/p?q=a?b/c#f?g/h", "http", "h", {}, "/p", "q=a?b/c", "f?g/h", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Url> url = Url::parse(c.text);
    ASSERT_TRUE(url);
    // The full text comes back unchanged, including parts with no expectation of their own here,
    // such as "user:pw@" or the bare colon of an empty port.
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->hasAuthority(), c.hasAuthority);
  }
}

TEST(Url, ParsesRelativeReferences) {
  struct Case {
    std::string text, host, path;
    bool hasAuthority;
  };
  // A colon makes a scheme only before the first slash, so "a/b:c" is all path. A leading "//"
  // starts a host even without a scheme.
  const std::vector<Case> cases = {
      {"/ctl/ContentDir", "", "/ctl/ContentDir", false},
      {"icon.png", "", "icon.png", false},
      {"../up/x", "", "../up/x", false},
      {"//cdn.example.com/img.jpg", "cdn.example.com", "/img.jpg", true},
      {"a/b:c", "", "a/b:c", false},
      {"?only=query", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Url> url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "");
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->hasAuthority(), c.hasAuthority);
  }
}

TEST(Url, RejectsMalformedText) {
  // The table covers several rules. Spaces, control characters, non-ASCII bytes and a few
  // punctuation marks must come escaped; a "%" needs two hex digits after it; square brackets may
  // only enclose an IP address as the host; a port is made of digits and at most 65535; and a
  // scheme must not be empty, start with a digit or contain an escape.
  const std::vector<std::string> cases = {
      "",
      "http://host/a b",
      " http://host/",
      "http://host/\t",
      "http://host/\x7f",
      "http://host/caf\xc3\xa9",
      "http://host/<x>",
      "http://host/\"q\"",
      "http://host/{x}",
      "http://host/a|b",
      "http://host/a\\b",
      "http://host/a^b",
      "http://host/a`b",
      "http://host/100%",
      "http://host/%4",
      "http://host/%zz",
      "http://host/?q=%g0",
      "http://host/#a#b",
      "http://host/[x]",
      "http://host/?a=[1]",
      "http://[fe80::1/",
      "http://[not-an-address]/",
      "http://a[b]/",
      "http://host:80a/",
      "http://host:-1/",
      "http://host:65536/",
      "http://host:123456/",
      "http://[::1]x/",
      "http://us er@host/",
      "1http://host/",
      "ht%74p://host/",
      ":no-scheme",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(Url::parse(text)) << "accepted: " << text;
  }
  // The highest valid port, next to the rejected 65536, pins the limit from both sides.
  std::optional<Url> highest = Url::parse("http://host:65535/");
  ASSERT_TRUE(highest);
  EXPECT_EQ(highest->port(), 65535);
}

TEST(Url, FileUrlsRoundTripPathsWithAnyCharacters) {
  // The paths hold characters that mean something in a URL ("#", "?", "%", ";") or may not appear
  // in one (spaces, brackets, non-ASCII bytes), so each has to be escaped on the way in and
  // decoded on the way out.
  const std::vector<std::string> paths = {"/tmp/plain.mp4", "/home/u/Music/Track 1 (live) #2?.mp3",
                                          "/data/100% caf\xc3\xa9/[x]{y}.jpg", "/a;b/c=d@e"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Url url = Url::fileUrl(path);
    EXPECT_TRUE(url.isFileUrl());
    // Two slashes start the empty host and the third is the path's own, so the path has to be
    // absolute.
    EXPECT_EQ(url.absoluteString().substr(0, 8), "file:///");
    EXPECT_EQ(url.filePath(), std::filesystem::path(path));
    // Parsing the text again proves that the escaping satisfies the strict parser: a bare "%"
    // before a space, for instance, would be refused.
    std::optional<Url> reparsed = Url::parse(url.absoluteString());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->filePath(), std::filesystem::path(path));
  }
  EXPECT_EQ(Url::fileUrl("/a b/c.mp4").absoluteString(), "file:///a%20b/c.mp4");
  EXPECT_TRUE(Url::parse("FILE:///x")->isFileUrl());
  EXPECT_FALSE(Url::parse("http://h/x")->isFileUrl());
}

TEST(Url, LastPathComponentAndExtension) {
  struct Case {
    std::string text, last, extension;
  };
  // The name is decoded, trailing slashes are skipped, and query and fragment play no part. The
  // extension follows the last dot, so "archive.tar.gz" gives "gz", but a dot that starts or ends
  // the name gives none. A path of slashes alone answers "/", an empty path "".
  const std::vector<Case> cases = {
      {"http://h/media/Track%201.mp3", "Track 1.mp3", "mp3"},
      {"http://h/media/archive.tar.gz?x=1#y", "archive.tar.gz", "gz"},
      {"http://h/folder/", "folder", ""},
      {"http://h/folder//", "folder", ""},
      {"http://h/.hidden", ".hidden", ""},
      {"http://h/.hidden.jpg", ".hidden.jpg", "jpg"},
      {"http://h/name.", "name.", ""},
      {"http://h/", "/", ""},
      {"http://h", "", ""},
      {"file:///tmp/caf%C3%A9.JPG", "caf\xc3\xa9.JPG", "JPG"},
      {"relative/clip.mkv", "clip.mkv", "mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Url> url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->lastPathComponent(), c.last);
    EXPECT_EQ(url->pathExtension(), c.extension);
  }
}

// RFC 3986, section 5.4: the normal and abnormal examples against one base.
TEST(Url, ResolvesReferencesAsTheRfcExamples) {
  // The reference replaces what follows the base path's last slash, then dot segments are folded:
  // "../g" becomes "/b/c/../g" and so "/b/g". Surplus ".." steps stop at the root. Dots inside a
  // query or fragment are left alone.
  const Url base = *Url::parse("http://a/b/c/d;p?q");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE("reference \"" + reference + "\"");
    // An empty reference is valid here and returns the base with its query, although parsing "" by
    // itself fails. A reference with its own scheme, such as "http:g", is not merged with the base
    // even when the schemes match.
    std::optional<Url> resolved = base.resolve(reference);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->absoluteString(), expected);
  }
}

TEST(Url, ResolvesAgainstDeviceBasesAndRejectsBadReferences) {
  const Url device = *Url::parse("http://192.168.1.5:8200/rootDesc.xml");
  EXPECT_EQ(device.resolve("/ctl/ContentDir")->absoluteString(), "http://192.168.1.5:8200/ctl/ContentDir");
  EXPECT_EQ(device.resolve("icons/sm.png")->absoluteString(), "http://192.168.1.5:8200/icons/sm.png");
  std::optional<Url> withPort = device.resolve("x");
  ASSERT_TRUE(withPort);
  EXPECT_EQ(withPort->port(), 8200);
  EXPECT_EQ(withPort->host(), "192.168.1.5");

  // This base has an empty path, so resolving must supply the slash; otherwise the name would run
  // into the port as "80desc.xml".
  const Url bare = *Url::parse("http://10.0.0.2:80");
  EXPECT_EQ(bare.resolve("desc.xml")->absoluteString(), "http://10.0.0.2:80/desc.xml");
  // The host is kept without brackets, so they must be put back in the resolved text, or the
  // address's colons could not be told from the port's.
  const Url ipv6 = *Url::parse("http://[fe80::2]:1400/xml/device.xml");
  EXPECT_EQ(ipv6.resolve("../MediaRenderer/Control")->absoluteString(), "http://[fe80::2]:1400/MediaRenderer/Control");

  // A reference the parser would refuse gives no URL, whether for a space or for a port above
  // 65535.
  EXPECT_FALSE(device.resolve("a b"));
  EXPECT_FALSE(device.resolve("http://host:99999/"));
}

TEST(Url, WebAddressesAreKnownByTheirSchemeInAnyCase) {
  struct Case {
    std::string text;
    bool web;
  };
  // The scheme must stand at the very start and end in a colon. A leading space, a missing colon
  // or a longer name such as "httpx" is therefore a no.
  const std::vector<Case> cases = {
      {"HTTP:", true},
      {"https:", true},
      {"HtTpS://Example.com/a", true},
      {"http://192.168.1.5:8200/icons/sm.png", true},
      // The scheme alone answers: what follows need not be a URL (callers that use it parse it).
      {"http://a b/", true},
      {"http:relative", true},
      {"file:", false},
      {"FILE:///etc/passwd", false},
      {"", false},
      {"/icons/sm.png", false},
      {"icons/sm.png", false},
      {"//host/a.png", false},
      {"http", false},
      {"https//host/", false},
      {"httpx://host/", false},
      {"http+s://host/", false},
      {"shttp://host/", false},
      {" http://host/", false},
      {"ftp://host/", false},
      {"taobao://item", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(foundation::isWebAddress(c.text), c.web);
  }
}

// Addresses that are fetched or followed need a host as well as the scheme.
TEST(Url, WebAddressesWithAHostAreTheOnesFollowed) {
  struct Case {
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"http://192.168.1.5:8200/icons/sm.png", true},
      {"HTTPS://Example.com", true},
      {"http://[fe80::1]:80/desc.xml", true},
      {"http://", false},
      {"http:///x", false},
      {"https://:8080/x", false},
      {"http:relative", false},
      {"http://a b/", false},
      {"ftp://host/", false},
      {"file:///etc/passwd", false},
      {"//host/a.png", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const auto url = foundation::webAddressWithHost(c.text);
    EXPECT_EQ(url.has_value(), c.taken);
    if (url) {
      EXPECT_EQ(url->absoluteString(), c.text);
    }
    if (auto parsed = foundation::Url::parse(c.text)) {
      EXPECT_EQ(foundation::isWebAddressWithHost(*parsed), c.taken);
    }
  }
}

TEST(Url, SchemesCompareWithoutCase) {
  struct Case {
    std::string text;
    std::string scheme;
    bool has;
  };
  // The colon is part of the match: "file" alone has no scheme, and "files:" is not "file:". An
  // empty scheme name matches nothing, not even ":", and a "file:" further inside the text does
  // not count.
  const std::vector<Case> cases = {
      {"FILE:///tmp/a.mp4", "file", true},
      {"file:a.mp4", "FILE", true},
      {"ipod-library://item/item.mp3?id=1", "ipod-library", true},
      {"kelobma://oauthCallback", "KeloBMA", true},
      {"file", "file", false},
      {"files:///tmp", "file", false},
      {"fil:///tmp", "file", false},
      {"", "file", false},
      {":", "", false},
      {"/tmp/file:a", "file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" as " + c.scheme);
    EXPECT_EQ(foundation::hasScheme(c.text, c.scheme), c.has);
  }
  EXPECT_TRUE(Url::parse("FILE:///tmp/a.mp4")->isFileUrl());
  EXPECT_FALSE(Url::parse("files:///tmp/a.mp4")->isFileUrl());
}

TEST(Url, PercentEncodingOfPaths) {
  // Slashes stay as separators, while "%" is itself escaped, so encoding text that is already
  // encoded changes it again. Each byte of a multi-byte character gets its own escape, in
  // upper-case hex.
  EXPECT_EQ(Url::percentEncodePath("/a b/c%d#e?f;g/caf\xc3\xa9"), "/a%20b/c%25d%23e%3Ff%3Bg/caf%C3%A9");
  EXPECT_EQ(Url::percentEncodePath("/keep-._~!$&'()*+,:=@/"), "/keep-._~!$&'()*+,:=@/");
  // Lower-case hex is read too. "%2f" becomes a real slash, so a path has to be split into its
  // parts before decoding, not after.
  EXPECT_EQ(Url::percentDecode("a%20b%2fc%C3%A9"), "a b/c\xc3\xa9");
  // A "%" that starts no escape stays as written.
  EXPECT_EQ(Url::percentDecode("100%"), "100%");
  // Neither non-hex digits nor an escape cut short by the end of the text is an error; both are
  // copied as they are.
  EXPECT_EQ(Url::percentDecode("%zz%4"), "%zz%4");
  const std::string everyByte = [] {
    std::string s;
    // Counting starts at 1, which leaves out the zero byte.
    for (int i = 1; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  EXPECT_EQ(Url::percentDecode(Url::percentEncodePath(everyByte)), everyByte);
  // The added slash ends the host; without it the escaped bytes would be read as part of the host
  // name.
  EXPECT_TRUE(Url::parse("http://h" + Url::percentEncodePath("/" + everyByte)));
}

}  // namespace
