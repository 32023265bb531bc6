/*
 * Checks the DIDL-Lite metadata that describes a media item to a renderer, the choice of an MP4
 * profile and the telling apart of item kinds. Some tests compare the writer's output as exact
 * text, since spacing and order count; others parse it again and compare the values a reader gets.
 * The constants hold the parts that recur in the expected documents, and minimal() fills in all
 * but the title, duration and size.
 */
#include "app/model/DIDLWriter.h"

#include "app/model/FolderItem.h"
#include "app/model/HearthboxItem.h"
#include "app/model/LogoItem.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/UPnPItem.h"
#include "platform/xml/Document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kHeader =
    "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">";
// The pairs that close the fourth protocolInfo field of the media res. A profile, if there is one,
// goes before them with a semicolon; the profile "*" adds nothing.
constexpr const char* kMediaFlags = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
// Only the start tag: the tests append the picture's URL and the closing tag.
constexpr const char* kAlbumArtRes =
    "<res dlna:profileID=\"JPEG_TN\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" "
    "protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_CI=1;"
    "DLNA.ORG_FLAGS=00D00000000000000000000000000000\" resolution=\"160x160\">";

std::string minimal(const std::string& title, std::optional<std::string> duration = std::nullopt,
                    std::optional<uint64_t> size = std::nullopt) {
  // The arguments go by position: id, class, title, MIME type, profile, URL, date, duration,
  // album, artist, genre, size, album art. Several neighbours share a type, so a swap would
  // compile unnoticed.
  return makeDIDLMetadata("7", "object.item.imageItem", title, "image/jpeg", "*", "http://192.0.2.10:51234/A.jpg",
                          std::nullopt, std::move(duration), std::nullopt, std::nullopt, std::nullopt, size,
                          std::nullopt);
}

TEST(DIDLWriterTest, AMinimalDocumentIsExactlyTheExpectedLine) {
  // The refID repeats the id, and the parent is a fixed placeholder. Absent values leave no empty
  // elements behind.
  EXPECT_EQ(minimal("Logo"),
            std::string(kHeader) +
                "<item id=\"7\" parentID=\"_UNKNOWN_PARENT\" refID=\"7\" restricted=\"1\"><dc:title>Logo</dc:title>"
                "<upnp:class>object.item.imageItem</upnp:class><res  protocolInfo=\"http-get:*:image/jpeg:" +
                kMediaFlags + "\">http://192.0.2.10:51234/A.jpg</res></item></DIDL-Lite>");
}

TEST(DIDLWriterTest, EveryOptionalPartComesInItsPlace) {
  auto didl = makeDIDLMetadata("42", "object.item.audioItem", "Highway", "audio/mpeg", "DLNA.ORG_PN=MP3",
                               "http://192.0.2.10:51234/S.mp3", "2021-03-05T10:00:00", "0:03:25", "Night Drive",
                               "The Examples", "Synthwave", 5128347, "http://192.0.2.10:51234/ART.jpg");
  // Two arguments are written twice: the artist also as dc:creator, and the album art both as
  // albumArtURI and as a second res, which follows the media's own.
  EXPECT_EQ(didl,
            std::string(kHeader) +
                "<item id=\"42\" parentID=\"_UNKNOWN_PARENT\" refID=\"42\" restricted=\"1\"><dc:title>Highway"
                "</dc:title><upnp:class>object.item.audioItem</upnp:class><dc:date>2021-03-05T10:00:00</dc:date>"
                "<upnp:album>Night Drive</upnp:album><upnp:artist>The Examples</upnp:artist>"
                "<dc:creator>The Examples</dc:creator><upnp:genre>Synthwave</upnp:genre>"
                "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">"
                "http://192.0.2.10:51234/ART.jpg</upnp:albumArtURI>"
                "<res duration=\"0:03:25\" size=\"5128347\"  protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;" +
                kMediaFlags + "\">http://192.0.2.10:51234/S.mp3</res>" + kAlbumArtRes +
                "http://192.0.2.10:51234/ART.jpg</res></item></DIDL-Lite>");
}

TEST(DIDLWriterTest, DurationAndSizeAttributesKeepTheDoubleSpaceBeforeProtocolInfo) {
  struct Case {
    const char* name;
    std::optional<std::string> duration;
    std::optional<uint64_t> size;
    const char* resStart;
  };
  // A size of 0 differs from no size, and the largest 64-bit value must come out unsigned, not as
  // -1. The two spaces before protocolInfo stay whichever attributes are present.
  const std::vector<Case> cases = {
      {"neither", std::nullopt, std::nullopt, "<res  protocolInfo="},
      {"size 0 is written", std::nullopt, 0, "<res size=\"0\"  protocolInfo="},
      {"duration only", "0:01:05", std::nullopt, "<res duration=\"0:01:05\"  protocolInfo="},
      {"largest size", "01:02:05", std::numeric_limits<uint64_t>::max(),
       "<res duration=\"01:02:05\" size=\"18446744073709551615\"  protocolInfo="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto didl = minimal("x", c.duration, c.size);
    EXPECT_THAT(didl, HasSubstr(c.resStart));
    EXPECT_TRUE(xml::Document::parse(didl));
  }
}

// The fourth field of a res's protocolInfo is "*" or DLNA pairs alone ("DLNA.ORG_PN=...;
// DLNA.ORG_OP=..."): a renderer that splits it at ";" and reads each part as a pair finds nothing
// else, with or without a profile.
TEST(DIDLWriterTest, ProtocolInfoFourthFieldHoldsOnlyDlnaPairs) {
  struct Case {
    const char* profile;
    const char* firstPair;
  };
  // Both "*" and an empty profile mean none, so the field then begins with the DLNA.ORG_OP pair.
  const Case cases[] = {
      {"*", "DLNA.ORG_OP=01"},
      {"", "DLNA.ORG_OP=01"},
      {"DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520", "DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520"},
      {"DLNA.ORG_PN=MP3", "DLNA.ORG_PN=MP3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto didl = makeDIDLMetadata("1", "object.item.videoItem", "clip.mkv", "video/x-matroska", c.profile,
                                 "http://192.0.2.10:51234/C.mkv", std::nullopt, "0:00:30", std::nullopt, std::nullopt,
                                 std::nullopt, 1234, std::nullopt);
    auto document = xml::Document::parse(didl);
    ASSERT_TRUE(document);
    auto protocolInfo = document->root().firstChild("item").firstChild("res").attribute("protocolInfo");
    ASSERT_TRUE(protocolInfo);
    std::vector<std::string> fields;
    std::string text(*protocolInfo);
    // Empty pieces are kept, so n colons give n + 1 fields; a stray colon in a value would make
    // the count below differ from four.
    for (size_t start = 0;;) {
      auto at = text.find(':', start);
      fields.push_back(text.substr(start, at == std::string::npos ? at : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    ASSERT_EQ(fields.size(), 4u) << text;
    EXPECT_EQ(fields[0], "http-get");
    EXPECT_EQ(fields[2], "video/x-matroska");
    std::vector<std::string> pairs;
    // The same split at semicolons: a trailing or doubled one would leave an empty piece, which
    // fails the prefix check below.
    for (size_t start = 0;;) {
      auto at = fields[3].find(';', start);
      pairs.push_back(fields[3].substr(start, at == std::string::npos ? at : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    EXPECT_EQ(pairs.front(), c.firstPair);
    for (const auto& pair : pairs) {
      EXPECT_TRUE(pair.starts_with("DLNA.ORG_") && pair.find('=') != std::string::npos && !pair.ends_with("="))
          << "not a DLNA pair: '" << pair << "' in " << text;
    }
  }
}

// dc:date is ISO 8601 ("2022-08-15T10:30:05"), in the local time zone, as media servers write it.
TEST(DIDLWriterTest, DatesAreIso8601) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv() below may invalidate the pointer from getenv(); the optional keeps an
  // unset TZ apart from an empty one.
  const std::optional<std::string> zone = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* zone;
    const char* expected;
  };
  // POSIX zone strings count the hours to add to local time to reach UTC, so "CET-1" is one hour
  // ahead (11:30:05) and "EST5" five hours behind (05:30:05).
  const Case cases[] = {{"UTC0", "2022-08-15T10:30:05"}, {"CET-1", "2022-08-15T11:30:05"}, {"EST5", "2022-08-15T05:30:05"}};
  using namespace std::chrono;
  // sys_days counts in UTC, so the instant is the same in each round and only the zone changes the
  // text.
  const system_clock::time_point time = sys_days{August / 15 / 2022} + hours(10) + minutes(30) + seconds(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone, 1);
    // Makes the C library take up the changed variable; not every local-time function rereads it
    // by itself.
    tzset();
    EXPECT_EQ(didlDate(time), c.expected);
  }
  // The loop uses EXPECT_EQ, so a wrong date does not end the test before the zone is put back for
  // later tests.
  if (zone) {
    setenv("TZ", zone->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// What a renderer reads back after parsing the document once.
struct ReadBack {
  std::string id, title, upnpClass, album, artist, creator, genre, date, url, albumArt;
};

// Parses once, as a renderer would, and looks elements up by name without their prefix. A document
// that does not parse is recorded as a failure and gives empty strings, so the caller's
// comparisons fail instead of crashing.
ReadBack readBack(const std::string& didl) {
  auto document = xml::Document::parse(didl);
  EXPECT_TRUE(document) << didl;
  if (!document) return {};
  auto item = document->root().firstChild("item");
  // The order must follow the members of ReadBack: they are all strings, so a swap would compile
  // and compare the wrong fields.
  return {std::string(item.attribute("id").value_or("")),
          item.firstChild("title").text(),
          item.firstChild("class").text(),
          item.firstChild("album").text(),
          item.firstChild("artist").text(),
          item.firstChild("creator").text(),
          item.firstChild("genre").text(),
          item.firstChild("date").text(),
          item.firstChild("res").text(),
          item.firstChild("albumArtURI").text()};
}

TEST(DIDLWriterTest, EveryValueIsEscapedOnceAndReadsBackUnchanged) {
  // Each value breaks a writer that escapes too little or too often. "&amp; stays literally" must
  // be written with "&amp;amp;" to read back unchanged, and the last one would close the title and
  // add a second class if it went in raw.
  const std::vector<std::string> values = {
      "Tom & Jerry",
      "<b>Bold</b>",
      "She said \"hi\"",
      "Rock 'n' Roll",
      "a]]>b",
      "&amp; stays literally",
      "Caf\xC3\xA9 \xE2\x98\xBA",
      "</dc:title><upnp:class>object.container</upnp:class><dc:title>",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    // The URL has an ampersand of its own, so even the plain values test escaping in the res and
    // album-art elements.
    std::string url = "http://192.0.2.10:51234/a?x=1&v=" + value;
    auto didl = makeDIDLMetadata(value, "object.item.videoItem", value, "video/mp4", "*", url, value, std::nullopt,
                                 value, value, value, std::nullopt, url);
    EXPECT_EQ(didl.find('\n'), std::string::npos);
    auto back = readBack(didl);
    EXPECT_EQ(back.id, value);
    EXPECT_EQ(back.title, value);
    EXPECT_EQ(back.upnpClass, "object.item.videoItem");
    EXPECT_EQ(back.album, value);
    EXPECT_EQ(back.artist, value);
    // The creator has no argument of its own; it repeats the artist.
    EXPECT_EQ(back.creator, value);
    EXPECT_EQ(back.genre, value);
    EXPECT_EQ(back.date, value);
    EXPECT_EQ(back.url, url);
    EXPECT_EQ(back.albumArt, url);
  }
  // Escaped once for the document; the SOAP layer escapes the whole argument itself.
  auto didl = minimal("Tom & Jerry");
  EXPECT_THAT(didl, HasSubstr("<dc:title>Tom &amp; Jerry</dc:title>"));
  EXPECT_THAT(didl, Not(HasSubstr("&amp;amp;")));
}

TEST(DIDLWriterTest, AServersResElementIsInsertedByteForByte) {
  // The single-quoted attribute and the already escaped ampersand are there on purpose: parsing
  // and rewriting the element, or escaping it again, would change its bytes.
  const std::string resXml =
      "<res xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" dlna:profileID=\"AVC_MP4_HP_HD_AAC\" size=\"48211970\" "
      "duration=\"0:01:52.360\" resolution='1920x1080' protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=01\">"
      "http://198.18.0.2:8200/MediaItems/44.mp4?a=1&amp;b=2</res>";
  struct Case {
    const char* name;
    std::optional<std::string> albumArt;
  };
  for (const Case& c : {Case{"without album art", std::nullopt}, Case{"with album art", "http://198.18.0.2/a.jpg"}}) {
    SCOPED_TRACE(c.name);
    auto didl = makeDIDLMetadataWithRes("64$2$1", "object.item.videoItem", "Beach & walk", resXml, "2023-08-12",
                                        std::nullopt, std::nullopt, std::nullopt, c.albumArt);
    auto at = didl.find(resXml);
    ASSERT_NE(at, std::string::npos) << didl;
    // Together with the exact remainder below, this shows that no other media res is written
    // before or after the server's.
    EXPECT_THAT(didl.substr(0, at), Not(HasSubstr("<res")));
    // No duration, size or protocolInfo of its own: the one res is the server's.
    std::string rest = didl.substr(at + resXml.size());
    if (c.albumArt) {
      EXPECT_EQ(rest, std::string(kAlbumArtRes) + *c.albumArt + "</res></item></DIDL-Lite>");
    } else {
      EXPECT_EQ(rest, "</item></DIDL-Lite>");
    }
    auto document = xml::Document::parse(didl);
    ASSERT_TRUE(document);
    auto item = document->root().firstChild("item");
    EXPECT_EQ(item.firstChild("title").text(), "Beach & walk");
    // Parsing undoes the one level of escaping the server applied, so "&amp;" reads as "&".
    EXPECT_EQ(item.firstChild("res").text(), "http://198.18.0.2:8200/MediaItems/44.mp4?a=1&b=2");
  }
}

TEST(DlnaProfileForMP4Test, PicksTheOneProfileTheRendererNamesForMP4) {
  struct Case {
    const char* name;
    const char* sinkList;
    const char* profile;
  };
  // The baseline profile wins even among others. Otherwise a profile is taken only from a sole MP4
  // entry: a second one, even "*" or the same profile again, gives "*". The MIME type matches in
  // either case but the profile key only in capitals, and white space around an entry or its pairs
  // is dropped.
  const std::vector<Case> cases = {
      {"baseline among others",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_HD_720p_AAC;DLNA.ORG_OP=01,"
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01",
       "DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520"},
      {"the only mp4 profile",
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3,http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_OP=01;"
       "DLNA.ORG_FLAGS=01700000000000000000000000000000,http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG",
       "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC"},
      {"mp4 of any profile too", "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC,http-get:*:video/mp4:*", "*"},
      {"two other profiles",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC,http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5",
       "*"},
      {"the same profile twice",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC,http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC", "*"},
      {"empty", "", "*"},
      {"the default option's list", "http-get:*:*/*:*", "*"},
      {"MIME type in capitals", "http-get:*:VIDEO/MP4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC", "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC"},
      {"profile key in lower case", "http-get:*:video/mp4:dlna.org_pn=AVC_MP4_HP_HD_AAC", "*"},
      {"white space and line ends around entries",
       " \r\n http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC ; DLNA.ORG_OP=01 ,\r\n, ",
       "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC"},
      {"no fourth field", "http-get:*:video/mp4", "*"},
      {"other types only", "http-get:*:video/x-matroska:DLNA.ORG_PN=AVC_MKV_HP_HD_AAC", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dlnaProfileForMP4(c.sinkList), c.profile);
  }
}

TEST(MediaItemKindTest, OnlyMediaServerItemsAreNotLocal) {
  auto document = xml::Document::parse(
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item id=\"1\"/></DIDL-Lite>");
  ASSERT_TRUE(document);
  // The document stays in scope until the end of the test, so the element remains valid for the
  // two items built from it.
  auto element = document->root().firstChild("item");
  struct Case {
    const char* name;
    BAMediaItemPtr item;
    bool local;
    bool hearthbox;
  };
  // Items from either kind of server are not local; the second flag tells the PC server's from the
  // media server's.
  const std::vector<Case> cases = {
      {"folder", std::make_shared<FolderItem>("0", "Root"), true, false},
      {"logo", std::make_shared<LogoItem>(), true, false},
      {"media-server item", std::make_shared<UPnPItem>(element), false, false},
      {"PC-server item", std::make_shared<HearthboxItem>(element), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isLocalItem(*c.item), c.local);
    EXPECT_EQ(isHearthboxItem(*c.item), c.hearthbox);
  }
}

}  // namespace
