#pragma once

#include <optional>
#include <string>

#include "app/model/BARenderControl.h"
#include "app/model/BARenderState.h"

// How a screen that sent a renderer its own item reads what the renderer says. A renderer is shared
// by every screen that chooses it and plays on after a screen moves to another item or goes, and
// another controller or the device's remote may take it meanwhile: a screen believes a report, a
// position or an end only about its own item. Every screen that plays on a renderer (the playback
// pages, the video site's screen, the desktop's now-playing information) reads it here, so that
// another controller's file, a stop from outside and a silent device read the same everywhere.
namespace ownitem {

enum class Word {
  foreign,       // about another item, or none: not the screen's
  state,         // the own item loads, plays or is paused
  ended,         // the own item played to its end
  failed,        // the own item could not play (refused, interrupted, its file gone)
  letGo,         // the renderer plays something else, holds nothing or was stopped from outside:
                 // no end and no failure; it is sent nothing until an item is started there again
  notAnswering,  // the renderer has not answered for a while; it is still asked, and its next
                 // state report counts again
};

// Whether a report names the screen's own item (neither may be absent).
bool isOwn(const std::optional<std::string>& ownItemId, const std::optional<std::string>& itemId);

Word read(const std::optional<std::string>& ownItemId, const std::optional<std::string>& itemId, BARenderState state,
          int code);

// Whether `renderer` holds the item `ownItemId` (whatever its state).
bool holds(const BARenderControl* renderer, const std::optional<std::string>& ownItemId);

// Where the own item stands on `renderer`, in seconds; -1 when it does not play there (another
// item, none, stopped, not answering; paused too unless `whilePaused`) or the renderer names no
// time yet.
double position(const BARenderControl* renderer, const std::optional<std::string>& ownItemId, bool whilePaused = false);

}  // namespace ownitem
