#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The DIDL-Lite documents renderers receive with SetAVTransportURI: exactly one item element, on
// one line. Values are escaped for XML once, here; the result is the raw document (the SOAP layer
// escapes the whole argument once more when it writes the request). Pure functions.

// `dlnaProfile` is "*" or a whole "DLNA.ORG_PN=..." part; the res's protocolInfo carries it, when it
// names one, before the transfer flags ("http-get:*:video/mp4:DLNA.ORG_PN=...;DLNA.ORG_OP=01;...").
// `date` is written as given: make it with `didlDate`.
std::string makeDIDLMetadata(const std::string& id, const std::string& upnpClass, const std::string& title,
                             const std::string& mimeType, const std::string& dlnaProfile, const std::string& url,
                             const std::optional<std::string>& date, const std::optional<std::string>& duration,
                             const std::optional<std::string>& album, const std::optional<std::string>& artist,
                             const std::optional<std::string>& genre, std::optional<uint64_t> size,
                             const std::optional<std::string>& albumArtUrl);

// A point in time as DIDL-Lite's dc:date takes it: ISO 8601 in local time, "2021-03-05T10:00:00".
std::string didlDate(std::chrono::system_clock::time_point time);

// As above, with a media server's own res element (`resXml`, copied unchanged) as the resource.
std::string makeDIDLMetadataWithRes(std::string_view id, std::string_view upnpClass, std::string_view title,
                                    std::string_view resXml, std::optional<std::string_view> date,
                                    std::optional<std::string_view> album, std::optional<std::string_view> artist,
                                    std::optional<std::string_view> genre, std::optional<std::string_view> albumArtUrl);
