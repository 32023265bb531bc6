#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The DIDL-Lite documents renderers receive with SetAVTransportURI: exactly one item element, on
// one line. Values are escaped for XML once, here; the result is the raw document (the SOAP layer
// escapes the whole argument once more when it writes the request). Pure functions.

// `dlnaProfile` is "*" or a whole "DLNA.ORG_PN=..." part.
std::string makeDIDLMetadata(const std::string& id, const std::string& upnpClass, const std::string& title,
                             const std::string& mimeType, const std::string& dlnaProfile, const std::string& url,
                             const std::optional<std::string>& date, const std::optional<std::string>& duration,
                             const std::optional<std::string>& album, const std::optional<std::string>& artist,
                             const std::optional<std::string>& genre, std::optional<uint64_t> size,
                             const std::optional<std::string>& albumArtUrl);

// As above, with a media server's own res element (`resXml`, copied unchanged) as the resource.
std::string makeDIDLMetadataWithRes(std::string_view id, std::string_view upnpClass, std::string_view title,
                                    std::string_view resXml, std::optional<std::string_view> date,
                                    std::optional<std::string_view> album, std::optional<std::string_view> artist,
                                    std::optional<std::string_view> genre, std::optional<std::string_view> albumArtUrl);
