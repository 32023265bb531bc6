#pragma once

#include <memory>
#include <string>

// What a UPnP renderer needs for SetAVTransportURI: the URL it fetches and the DIDL-Lite metadata
// describing it. `metaData` is the raw DIDL-Lite text; the SOAP layer escapes argument values
// once when it writes the request.
class UPnPMediaInfo {
 public:
  UPnPMediaInfo(std::string url, std::string metaData) : url(std::move(url)), metaData(std::move(metaData)) {}

  std::string url;
  std::string metaData;
};

using UPnPMediaInfoPtr = std::shared_ptr<UPnPMediaInfo>;
