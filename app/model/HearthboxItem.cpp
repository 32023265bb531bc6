/*
 * Chooses which of a server item's resources a player gets. Photos go by output resolution through
 * mediaUrlForResolution; other items go by the transcoding setting, with resourceIndexForQuality
 * picking among the converted copies the target plays. Both rank copies by width, widest first,
 * and pick by rank, not by a fixed size. When no rule yields a resource, the first one in the list
 * is used. The code dereferences resources unchecked, so the list must hold no null entries.
 */
#include "app/model/HearthboxItem.h"

#include "app/services/AdvancedLogger.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

double widthOf(const MediaRes& resource) {
  // A copy without a resolution counts as width 0 and so ranks behind those with a known width.
  return resource.resolution ? resource.resolution->width : 0;
}

// Widest first; equal widths keep the server's order.
std::vector<MediaResPtr> byWidth(std::vector<MediaResPtr> resources) {
  std::stable_sort(resources.begin(), resources.end(),
                   [](const MediaResPtr& a, const MediaResPtr& b) { return widthOf(*a) > widthOf(*b); });
  return resources;
}

std::vector<MediaResPtr> converted(const MediaResList& resources) {
  std::vector<MediaResPtr> copies;
  std::copy_if(resources.begin(), resources.end(), std::back_inserter(copies),
               [](const MediaResPtr& resource) { return resource->isConverted; });
  return copies;
}

MediaResPtr firstUnconverted(const MediaResList& resources) {
  auto found = std::find_if(resources.begin(), resources.end(),
                            [](const MediaResPtr& resource) { return !resource->isConverted; });
  return found == resources.end() ? nullptr : *found;
}

// The target's protocolInfo list names the MIME type (a resource without one names nothing).
bool isSupported(const PreviewOption& option, const std::string& mimeType) {
  // A plain substring search: "video/mp4" is found in "http-get:*:video/mp4:*". The empty check is
  // needed because an empty string would be found in any text.
  return !mimeType.empty() && option.protocolInfo.find(mimeType) != std::string::npos;
}

std::string resolutionText(const std::optional<graphics::Size>& resolution) {
  if (!resolution) return "none";
  return fmt::format("{}x{}", resolution->width, resolution->height);
}

constexpr const char* kNoPlayableUrl = "--found no playable url--";

}  // namespace

void HearthboxItem::getPreviewUrl(const PreviewOptionPtr& optionPtr, PreviewUrlCompletion completion) {
  // A null option means the default settings, not an error.
  PreviewOption option = optionPtr ? *optionPtr : PreviewOption();
  if (resources.empty()) advancedLogger.error("not item resource {} {}", id(), title());
  for (size_t i = 0; i < resources.size(); ++i) {
    const auto& resource = *resources[i];
    advancedLogger.info("--resources: {} {} {} {} {}", i, resource.mediaUrl.absoluteString(), resource.mimeType,
                        resolutionText(resource.resolution), resource.isConverted ? "true" : "false");
  }
  if (!completion) return;
  if (resources.empty()) {
    completion(std::nullopt, nullptr);
    return;
  }
  // Photos leave here, so transcoding and quality have no effect on them.
  if (type() == BAItemType::imageItem) {
    completion(mediaUrlForResolution(option), nullptr);
    return;
  }

  auto qualityChoice = [&]() -> MediaResPtr {
    auto [index, hadCandidates] = resourceIndexForQuality(option);
    if (!hadCandidates) advancedLogger.info("{}", kNoPlayableUrl);
    // The sign is tested before the cast, because -1 as size_t would turn into a huge index. Null
    // makes the caller fall back to the first resource.
    if (index >= 0 && static_cast<size_t>(index) < resources.size()) return resources[static_cast<size_t>(index)];
    return nullptr;
  };

  MediaResPtr chosen = nullptr;
  switch (option.transcoding) {
    case Transcoding::auto_: {
      auto original = firstUnconverted(resources);
      // The original wins when the target lists its type; only otherwise does the quality setting
      // matter.
      chosen = original && isSupported(option, original->mimeType) ? original : qualityChoice();
      break;
    }
    case Transcoding::on:
      chosen = qualityChoice();
      break;
    case Transcoding::off:
      chosen = firstUnconverted(resources);
      // Played as it is even when the target does not list its type: the user asked for no copies.
      if (!chosen || !isSupported(option, chosen->mimeType)) advancedLogger.info("{}", kNoPlayableUrl);
      break;
  }
  // Reached with null when, for example, transcoding is off and the server offers converted copies
  // only: the first copy is then played after all.
  if (!chosen) chosen = resources.front();
  // A URL the server wrote that does not parse offers nothing to play.
  const foundation::Url& url = chosen->mediaUrl;
  completion(url.absoluteString().empty() ? std::nullopt : std::optional(url), nullptr);
}

std::pair<int, bool> HearthboxItem::resourceIndexForQuality(const PreviewOption& option) const {
  std::vector<MediaResPtr> candidates;
  for (const auto& resource : converted(resources)) {
    // Drops parameters before matching: "video/mp4;codecs=x" becomes "video/mp4". Without a
    // semicolon, find returns npos and substr keeps the whole text.
    std::string mimeType = resource->mimeType.substr(0, resource->mimeType.find(';'));
    if (isSupported(option, mimeType)) candidates.push_back(resource);
  }
  if (candidates.empty()) return {-1, false};
  candidates = byWidth(std::move(candidates));

  // The copies are expected to be 4K, 1080p and 720p: High takes the third from the smallest.
  size_t n = candidates.size();
  // Counts from the narrow end of the list. With widths 3840, 1920 and 1280, low picks index 2,
  // middle 1 and high 0. With four copies, high picks index 1, so the widest is passed over; with
  // one copy, all three settings pick it.
  size_t pick = 0;
  switch (option.quality) {
    case Quality::low:
      pick = n - 1;
      break;
    case Quality::middle:
      pick = n >= 2 ? n - 2 : 0;
      break;
    case Quality::high:
      pick = n >= 3 ? n - 3 : 0;
      break;
  }
  // The candidates were filtered and sorted, so their positions no longer match `resources`. The
  // URL text leads back to the index there; if two resources share a URL, the first one's index is
  // returned.
  auto url = candidates[pick]->mediaUrl.text();
  for (size_t i = 0; i < resources.size(); ++i) {
    if (resources[i]->mediaUrl.text() == url) return {static_cast<int>(i), true};
  }
  return {-1, true};
}

foundation::Url HearthboxItem::mediaUrlForResolution(const PreviewOption& option) const {
  if (resources.empty()) return {};
  const foundation::Url& fallback = resources.front()->mediaUrl;
  if (option.outResolution == TVResolution::original) {
    auto original = firstUnconverted(resources);
    return original ? original->mediaUrl.get() : fallback;
  }
  auto copies = byWidth(converted(resources));
  // Widths 3840, 1920 and 1280 give 1920 for fullHD. With a single copy, fullHD asks for position
  // 1, which does not exist, and gets the first resource instead of that copy.
  size_t position = 0;
  switch (option.outResolution) {
    case TVResolution::ultraHD:
      position = 0;
      break;
    case TVResolution::fullHD:
      position = 1;
      break;
    case TVResolution::HD:
      position = 2;
      break;
    case TVResolution::original:
      break;
  }
  // By position, not by width: a server that offers only 1080p and 720p gives its 720p copy for
  // 1080p.
  return position < copies.size() ? copies[position]->mediaUrl.get() : fallback;
}

bool isHearthboxItem(const BAMediaItem& item) {
  // Tests the object's actual class, so items of classes derived from HearthboxItem count as well.
  return dynamic_cast<const HearthboxItem*>(&item) != nullptr;
}
