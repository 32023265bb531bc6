#include "app/model/MediaItemHelpers.h"

#include "app/model/UPnPItem.h"
#include "app/model/Util.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kBaselineProfile = "AVC_MP4_BL_CIF15_AAC_520";
constexpr std::string_view kProfileKey = "DLNA.ORG_PN";
constexpr std::string_view kProfilePrefix = "DLNA.ORG_PN=";

std::string withoutAll(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

}  // namespace

bool isLocalItem(const BAMediaItem& item) {
  return dynamic_cast<const UPnPItem*>(&item) == nullptr;
}

std::string dlnaProfileForMP4(std::string_view sinkList) {
  // "*" stands for a video/mp4 entry that takes any profile.
  std::vector<std::string> profiles;
  for (const auto& entry : trimmedComponents(sinkList, ",")) {
    if (entry.find("video/mp4:*") != std::string::npos) profiles.emplace_back("*");
    auto fields = trimmedComponents(entry, ":");
    if (fields.size() < 3) continue;
    auto mime = trimmedComponents(fields[2], "/");
    if (mime.size() < 2 || !foundation::equalsIgnoringCase(mime[0], "video") ||
        !foundation::equalsIgnoringCase(mime[1], "mp4") || fields.size() < 4) {
      continue;
    }
    for (const auto& piece : trimmedComponents(fields[3], ";")) {
      if (piece.find(kProfileKey) != std::string::npos) profiles.push_back(withoutAll(piece, kProfilePrefix));
    }
  }
  if (std::find(profiles.begin(), profiles.end(), kBaselineProfile) != profiles.end()) {
    return std::string(kProfilePrefix) + std::string(kBaselineProfile);
  }
  if (profiles.size() == 1 && profiles.front() != "*") return std::string(kProfilePrefix) + profiles.front();
  return "*";
}
