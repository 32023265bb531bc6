#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/services/SettingTypes.h"
#include "app/services/Settings.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/ImageOrientation.h"

// How to show or play one item. Shared by a screen and its renderer; the served-item table keeps
// its own copy. Made and changed on the main thread; copies handed to other threads are never
// changed afterwards.
class PreviewOption {
 public:
  graphics::Point startPoint{0, 0};  // visible part of an image, unit coordinates
  graphics::Point endPoint{1, 1};
  double zoom = 1.0;
  graphics::ImageOrientation imgOri = graphics::ImageOrientation::up;
  TVResolution outResolution = TVResolution::fullHD;
  Quality quality = Quality::high;
  Transcoding transcoding = Transcoding::auto_;
  double startPosition = -1.0;  // seconds; -1 means from the beginning
  // This computer's players load the item and wait paused at the start position, showing its
  // picture there, until play (a paused item moved here).
  bool startPaused = false;
  bool isProtraitTranscoding = false;
  bool isAlbumArt = false;  // the served resource is the item's album art
  // A song goes as DLNA's LPCM (16-bit PCM, which every DLNA audio renderer must take), decoded
  // from its file: the renderer refused its own type.
  bool asLpcm = false;
  std::string protocolInfo = "http-get:*:*/*:*";

  // The option every playback starts from: the defaults, with the output resolution, the video
  // quality and the transcoding choice of `settings`. A setting that reaches what an item is
  // shown or played with is copied here, so that every page and preview gets it.
  static std::shared_ptr<PreviewOption> fromSettings(const Settings& settings);

  // A separate option equal to this one but for `isAlbumArt`.
  std::shared_ptr<PreviewOption> copy(bool isAlbumArt) const;

  // Zoomed, cropped or turned (exact comparisons).
  bool isTransformed() const;

  // Whether a picture of `resolution` is at least as wide or as high as `outResolution` allows
  // (4K: 3840x2160; 1080p: 1920x1080; 720p and Original: 1280x720). Absent gives false.
  bool exceedsOutResolution(std::optional<graphics::Size> resolution) const;
};

using PreviewOptionPtr = std::shared_ptr<PreviewOption>;
