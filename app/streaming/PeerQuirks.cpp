#include "app/streaming/PeerQuirks.h"

#include "app/model/Util.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Each row: the behaviour seen, from which peer, and the test that holds the app to the rule.
constexpr PeerQuirk kQuirks[] = {
    // Sony BRAVIA televisions refuse a photo's URL that follows a Stop and take it without one;
    // the name must match in capitals ("Bravia living room" gets its Stop).
    // UPnPRendererTest.PhotosOnTelevisionsOfThatMakeGetNoStopBeforeTheirURL.
    {PeerRule::photoWithoutStop, "displayName", QuirkMatch::contains, "BRAVIA"},
    // Both game consoles describe a MediaRenderer under these model names, in any letter case,
    // and play none of what the app sends. UPnPControlPointTest.GameConsolesAreDescribedButNeverAdded.
    {PeerRule::neverAdded, "modelName", QuirkMatch::equalsUpperCased, "XBOX 360"},
    {PeerRule::neverAdded, "modelName", QuirkMatch::equalsUpperCased, "XBOX ONE"},
    // Televisions say so in their SERVER header, friendly name or model fields: "TV" in capitals,
    // Panasonic and Sony sets by their line's name in any letter case ("VIERA ST60").
    // SSDPDeviceTest.DeviceKindFollowsTheFirstMatchingProperty.
    {PeerRule::television, "server, friendlyName, modelDescription, modelName", QuirkMatch::contains, "TV"},
    {PeerRule::television, "server, friendlyName, modelDescription, modelName", QuirkMatch::containsUpperCased,
     "VIERA"},
    {PeerRule::television, "server, friendlyName, modelDescription, modelName", QuirkMatch::containsUpperCased,
     "BRAVIA"},
    // gmediarender answers GetPositionInfo with AbsTime "NOT_IMPLEMENTED" and the position in
    // RelTime ("0:00:01"); the placeholder is the one the AVTransport service allows.
    // RendererPeerTest.PlaysPausesSeeksAndStopsALocalFile follows its position.
    {PeerRule::relTimeForAbsTime, "AbsTime", QuirkMatch::equals, "NOT_IMPLEMENTED"},
    // A renderer in the field reports its times to the millisecond; gmediarender gives whole
    // seconds. The fraction is kept, so positions do not fall back by up to a second.
    {PeerRule::positionFraction, "RelTime", QuirkMatch::sample, "0:00:01.086"},
    // A renderer in the field keeps its volume in coarser steps of its own: after SetVolume 37 it
    // answers GetVolume with 36 (gmediarender keeps 37, RendererPeerTest). The app asks for the
    // device's volume only while it knows none and otherwise shows what the user set, so the
    // control does not step back after each change (UPnPRenderer::prepare).
    {PeerRule::volumeRead, "CurrentVolume", QuirkMatch::sample, "36"},
    // Some devices write the volume with a fraction; its whole part is the volume.
    {PeerRule::volumeRead, "CurrentVolume", QuirkMatch::sample, "36.6"},
    // Speakers of that make describe a MediaRenderer and play songs, but show no photo or video:
    // they are not offered for either, and a photo or video page chosen for one plays here.
    // PhotoPageTest.SpeakerOfThatMakeIsDroppedOnActivationButNotOnRestart,
    // PlayToSheetTest.RowsFollowTheRegistryTheItemKindAndTheDestination.
    {PeerRule::soundOnly, "manufacturer", QuirkMatch::contains, "Sonos"},
    // Televisions of that make (SERVER "Android/9 UPnP/1.0 HUAWEI/1.0") fail on the logo that the
    // others show while a long video is converted for them; they are sent nothing until it is ready.
    // VideoPageTest.LongConversionShowsTheLogoOnUPnPTelevisions.
    {PeerRule::noConvertingLogo, "server", QuirkMatch::contains, "HUAWEI"},
    // Kodi (modelName "Kodi", manufacturer "XBMC Foundation", modelDescription "Kodi - Media
    // Renderer", Debian's 20.1) opens its picture slide show for a photo, and the slide show stays
    // over a video sent after it: the video plays hidden behind it. So it gets no logo while a
    // video is converted. A fresh Kodi also fetches nothing for the first photo after its Play
    // (no request in 15 s, its home screen still shown, 2 of 2 runs); a second Play once the
    // first was answered makes it fetch and show the photo at once (2 of 2), and later photos
    // are fetched at the first Play. So a photo gets one Play more.
    // VideoPageTest.LongConversionShowsTheLogoOnUPnPTelevisions,
    // PhotoPageTest.ATvThatKeepsASlideShowGetsOnePlayMoreForAPhoto.
    {PeerRule::slideShow, "modelName", QuirkMatch::equals, "Kodi"},
};

bool rowMatches(const PeerQuirk& row, std::string_view value) {
  switch (row.match) {
    case QuirkMatch::contains:
      return value.find(row.text) != std::string_view::npos;
    case QuirkMatch::containsUpperCased:
      return foundation::toUpperAscii(value).find(row.text) != std::string::npos;
    case QuirkMatch::equalsUpperCased:
      return foundation::toUpperAscii(value) == row.text;
    case QuirkMatch::equals:
      return value == row.text;
    case QuirkMatch::sample:
      return false;
  }
  return false;
}

}  // namespace

std::span<const PeerQuirk> PeerQuirks::table() {
  return kQuirks;
}

bool PeerQuirks::matches(PeerRule rule, std::string_view value) {
  return std::any_of(std::begin(kQuirks), std::end(kQuirks),
                     [&](const PeerQuirk& row) { return row.rule == rule && rowMatches(row, value); });
}

std::optional<double> PeerQuirks::position(const std::map<std::string, std::string>& answer) {
  auto absolute = answer.find("AbsTime");
  if (absolute == answer.end()) return std::nullopt;
  const std::string* time = &absolute->second;
  if (matches(PeerRule::relTimeForAbsTime, *time)) {
    auto relative = answer.find("RelTime");
    if (relative == answer.end()) return std::nullopt;
    time = &relative->second;
  }
  double seconds = parseTimeString(*time);
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

std::optional<int> PeerQuirks::volume(std::string_view text) {
  text = foundation::trim(text);
  int whole = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
  if (error == std::errc() && end == text.data() + text.size()) return whole;
  double value = 0;
  auto [fractionEnd, fractionError] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fractionError != std::errc() || fractionEnd != text.data() + text.size() || !std::isfinite(value) ||
      std::fabs(value) > 1e9) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}
