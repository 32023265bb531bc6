#include "app/model/DIDLWriter.h"

#include "platform/foundation/DateFormatter.h"
#include "platform/xml/Escape.h"

namespace {

constexpr std::string_view kHeader =
    "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item id=\"";
constexpr std::string_view kFooter = "</item></DIDL-Lite>";

// The media is offered for streaming and background transfer with connection stalling (flags
// 0x0170...), the album art for interactive and background transfer (0x00D0...); both DLNA 1.5.
// The fourth field of a protocolInfo is "*" or DLNA pairs alone: the flags follow a profile's pair,
// or stand by themselves without one.
constexpr std::string_view kMediaFlags = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
constexpr std::string_view kAlbumArtRes =
    "<res dlna:profileID=\"JPEG_TN\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" "
    "protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_CI=1;"
    "DLNA.ORG_FLAGS=00D00000000000000000000000000000\" resolution=\"160x160\">";

void appendElement(std::string& out, std::string_view open, std::string_view value, std::string_view close) {
  out += open;
  out += xml::escape(value);
  out += close;
}

// The item's opening, title and class, then its optional metadata, in the order renderers expect.
std::string beginItem(std::string_view id, std::string_view upnpClass, std::string_view title,
                      std::optional<std::string_view> date, std::optional<std::string_view> album,
                      std::optional<std::string_view> artist, std::optional<std::string_view> genre,
                      std::optional<std::string_view> albumArtUrl) {
  std::string out;
  out.reserve(1024);
  auto escapedId = xml::escape(id);
  out += kHeader;
  out += escapedId;
  out += "\" parentID=\"_UNKNOWN_PARENT\" refID=\"";
  out += escapedId;
  out += "\" restricted=\"1\">";
  appendElement(out, "<dc:title>", title, "</dc:title>");
  appendElement(out, "<upnp:class>", upnpClass, "</upnp:class>");
  if (date) appendElement(out, "<dc:date>", *date, "</dc:date>");
  if (album) appendElement(out, "<upnp:album>", *album, "</upnp:album>");
  if (artist) {
    // Some renderers show the artist, others the creator.
    appendElement(out, "<upnp:artist>", *artist, "</upnp:artist>");
    appendElement(out, "<dc:creator>", *artist, "</dc:creator>");
  }
  if (genre) appendElement(out, "<upnp:genre>", *genre, "</upnp:genre>");
  if (albumArtUrl) {
    appendElement(out,
                  "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">",
                  *albumArtUrl, "</upnp:albumArtURI>");
  }
  return out;
}

void endItem(std::string& out, std::optional<std::string_view> albumArtUrl) {
  if (albumArtUrl) appendElement(out, kAlbumArtRes, *albumArtUrl, "</res>");
  out += kFooter;
}

}  // namespace

std::string makeDIDLMetadata(const std::string& id, const std::string& upnpClass, const std::string& title,
                             const std::string& mimeType, const std::string& dlnaProfile, const std::string& url,
                             const std::optional<std::string>& date, const std::optional<std::string>& duration,
                             const std::optional<std::string>& album, const std::optional<std::string>& artist,
                             const std::optional<std::string>& genre, std::optional<uint64_t> size,
                             const std::optional<std::string>& albumArtUrl) {
  auto out = beginItem(id, upnpClass, title, date, album, artist, genre, albumArtUrl);
  out += "<res ";
  if (duration) appendElement(out, "duration=\"", *duration, "\" ");
  if (size) {
    out += "size=\"";
    out += std::to_string(*size);
    out += "\" ";
  }
  // The doubled space before protocolInfo is part of the document renderers were tested with.
  out += " protocolInfo=\"http-get:*:";
  out += xml::escape(mimeType);
  out += ':';
  if (!dlnaProfile.empty() && dlnaProfile != "*") {
    out += xml::escape(dlnaProfile);
    out += ';';
  }
  out += kMediaFlags;
  out += "\">";
  out += xml::escape(url);
  out += "</res>";
  endItem(out, albumArtUrl);
  return out;
}

std::string didlDate(std::chrono::system_clock::time_point time) {
  static foundation::DateFormatter* const formatter = [] {
    auto* made = new foundation::DateFormatter();
    made->setDateFormat("yyyy-MM-dd'T'HH:mm:ss");
    return made;
  }();
  return formatter->string(time);
}

std::string makeDIDLMetadataWithRes(std::string_view id, std::string_view upnpClass, std::string_view title,
                                    std::string_view resXml, std::optional<std::string_view> date,
                                    std::optional<std::string_view> album, std::optional<std::string_view> artist,
                                    std::optional<std::string_view> genre,
                                    std::optional<std::string_view> albumArtUrl) {
  auto out = beginItem(id, upnpClass, title, date, album, artist, genre, albumArtUrl);
  out += resXml;  // already XML: the server's element, passed on unchanged
  endItem(out, albumArtUrl);
  return out;
}
