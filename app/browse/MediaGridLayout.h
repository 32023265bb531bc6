#pragma once

#include "app/services/DisplayModeManager.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/EdgeInsets.h"

// The collections whose grid differs from the plain photo grid, by the shown node's class word.
enum class MediaGridNodeClass { other, face, rated, marked, places };

// What the media grid's tile size and section inset depend on.
struct MediaGridMetrics {
  double width = 0;          // the collection view's frame width
  double rootViewWidth = 0;  // the screen's root view width (two-column TV grid)
  bool tablet = false;
  MediaItemsRootSourceType rootSourceType = MediaItemsRootSourceType::mediaItemsRootSourceType_Others;
  bool hasSubContainer = false;
  MediaGridNodeClass nodeClass = MediaGridNodeClass::other;
};

// The number of columns the tile size is worked out for; at least one however narrow the grid.
int mediaGridColumns(const MediaGridMetrics& metrics);
// Whole points, never negative. Worked in single precision, so that the column arithmetic ends
// on the same side of a whole point at every width.
graphics::Size mediaGridCellSize(const MediaGridMetrics& metrics);
ui::EdgeInsets mediaGridSectionInset(const MediaGridMetrics& metrics);
