#pragma once

#include "app/model/UPnPItem.h"

#include <optional>
#include <utility>

// An item of the Hearthbox PC media server. The server offers each video or song as the file
// itself and as copies it converted to other resolutions and formats (their res carries
// "DLNA.ORG_CI=1"). Read and described to renderers like any UPnPItem (always its first
// resource); only the URL for a player is chosen among the forms by the option's transcoding,
// output resolution and quality and by what the target plays.
//
// Always make it with std::make_shared (see UPnPItem). Called on the main thread and on the HTTP
// server's connection queue; the item is not changed after it is read, so nothing is locked.
class HearthboxItem : public UPnPItem {
 public:
  using UPnPItem::UPnPItem;

  // Completes before returning.
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) override;

  // The photo's form for the option's output resolution; an empty URL when the item has no
  // resource (callers check that first) or the chosen form's URL does not parse.
  virtual foundation::Url mediaUrlForResolution(const PreviewOption& option) const;

  // The converted copy for the option's quality, among those the target plays: its index in
  // `resources` (-1 for none), and whether there was any such copy at all.
  virtual std::pair<int, bool> resourceIndexForQuality(const PreviewOption& option) const;
};

// Whether the item comes from the Hearthbox PC media server.
bool isHearthboxItem(const BAMediaItem& item);
