/*
 * Tells local items from UPnP ones and reads a renderer's sink list, a comma-separated list of
 * entries with colon-separated fields. One function picks the DLNA profile for MP4 video, the
 * other finds the name under which the list has a given MIME type. They share no mutable state,
 * and the results are copies that do not depend on the caller's text.
 */
#include "app/model/MediaItemHelpers.h"

#include "app/model/UPnPItem.h"
#include "app/model/Util.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kBaselineProfile = "AVC_MP4_BL_CIF15_AAC_520";
constexpr std::string_view kProfileKey = "DLNA.ORG_PN";
constexpr std::string_view kProfilePrefix = "DLNA.ORG_PN=";

// Searching resumes where the last part was cut, so text joined by a cut is not matched again:
// "ab" taken out of "aabb" leaves "ab". The part must not be empty, or the loop would never end.
std::string withoutAll(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

// Other names under which renderers list an audio type in their sink lists (GStreamer-based
// renderers list "audio/x-flac", cast receivers "audio/mp3"): each row a type and one alias.
constexpr std::pair<std::string_view, std::string_view> kTypeAliases[] = {
    {"audio/flac", "audio/x-flac"}, {"audio/ogg", "application/ogg"}, {"audio/ogg", "audio/x-ogg"},
    {"audio/mpeg", "audio/mp3"},    {"audio/mpeg", "audio/x-mpeg"},   {"audio/mpeg", "audio/mpeg3"},
    {"audio/mp4", "audio/x-m4a"},   {"audio/mp4", "audio/m4a"},       {"audio/wav", "audio/x-wav"},
    {"audio/wav", "audio/wave"},    {"audio/aiff", "audio/x-aiff"},
};

// Works one way only: "audio/x-flac" is an alias of "audio/flac", not the reverse.
bool isAliasOf(std::string_view listed, std::string_view mimeType) {
  return std::any_of(std::begin(kTypeAliases), std::end(kTypeAliases), [&](const auto& row) {
    return foundation::equalsIgnoringCase(row.first, mimeType) && foundation::equalsIgnoringCase(row.second, listed);
  });
}

}  // namespace

bool isLocalItem(const BAMediaItem& item) {
  return dynamic_cast<const UPnPItem*>(&item) == nullptr;
}

// Returns the baseline profile if listed, else the sole named profile, else "*". An entry
// "http-get:*:video/mp4:DLNA.ORG_PN=X" alone gives "DLNA.ORG_PN=X"; adding
// "http-get:*:video/mp4:*" makes two candidates and gives "*".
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
  // Candidates are not deduplicated, so a profile named by two entries counts twice and ends as
  // "*".
  if (profiles.size() == 1 && profiles.front() != "*") return std::string(kProfilePrefix) + profiles.front();
  return "*";
}

// Returns the list's own spelling: "audio/flac" against "http-get:*:audio/x-flac:*" gives
// "audio/x-flac". A wildcard type "*" matches nothing here.
std::optional<std::string> sinkTypeFor(std::string_view sinkList, std::string_view mimeType) {
  if (mimeType.empty()) return std::nullopt;
  // Entries are "protocol:network:content format:additional info"; a field may be empty.
  std::vector<std::string> listed;
  for (const auto& entry : trimmedComponents(sinkList, ",")) {
    std::vector<std::string_view> fields;
    const std::string_view text = entry;
    for (size_t start = 0;;) {
      const auto at = text.find(':', start);
      // Empty fields are kept so that the type stays at index 2: "http-get::audio/mp4:" gives
      // "http-get", "", "audio/mp4", "". The last field has no colon after it and takes the rest
      // of the text.
      fields.push_back(foundation::trim(text.substr(start, at == std::string_view::npos ? at : at - start)));
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
    // The type is copied because the fields are views into an entry that is gone after the loop.
    if (fields.size() >= 3 && foundation::equalsIgnoringCase(fields[0], "http-get")) listed.emplace_back(fields[2]);
  }
  // The type's own name wherever the list has it, an alias only when it has not.
  for (const auto& type : listed) {
    if (foundation::equalsIgnoringCase(type, mimeType)) return type;
  }
  for (const auto& type : listed) {
    if (isAliasOf(type, mimeType)) return type;
  }
  return std::nullopt;
}
