/*
 * Works out how a media grid is laid out from its metrics: column count, cell size and section
 * margins. The metrics are first reduced to a shape, which selects the column rule and the cell
 * proportions; the cell size asks for the column count itself, so the two agree. The margins test
 * the metrics directly instead of using the shape. Nothing is stored between calls, so a changed
 * width simply means asking again.
 */
#include "app/browse/MediaGridLayout.h"

#include <algorithm>
#include <cmath>

namespace {

using Root = MediaItemsRootSourceType;

enum class Shape { poster, tvEpisode, albums, marked, photos };

// The order of tests decides overlaps: a movie grid is a poster grid with or without
// sub-containers, and a marked node that has sub-containers counts as albums.
Shape shapeOf(const MediaGridMetrics& m) {
  const bool movie = m.rootSourceType == Root::mediaItemsRootSourceType_Movie;
  const bool tv = m.rootSourceType == Root::mediaItemsRootSourceType_TV;
  if (movie || (tv && m.hasSubContainer)) return Shape::poster;
  if (tv) return Shape::tvEpisode;
  if (m.hasSubContainer) return Shape::albums;
  if (m.nodeClass == MediaGridNodeClass::marked) return Shape::marked;
  return Shape::photos;
}

// Tiles 104 points wide with 2-point gaps; a tablet keeps three columns on a narrow grid.
int narrowTileColumns(float width, bool tabletMinimum) {
  // n tiles need 104n + 2(n - 1) points, hence the added 2 and the division by 106. A width of 375
  // gives 3.56, so 3 columns.
  const float fit = (width + 2.0f) / 106.0f;
  if (tabletMinimum && fit < 3.0f) return 3;
  return static_cast<int>(std::trunc(fit));
}

// Rounding down keeps a row from outgrowing its width through fractions; negative sizes from very
// narrow grids become 0.
float wholePoints(float value) {
  return std::trunc(std::max(value, 0.0f));
}

}  // namespace

int mediaGridColumns(const MediaGridMetrics& m) {
  const auto w = static_cast<float>(m.width);
  int cols = 0;
  switch (shapeOf(m)) {
    case Shape::poster:
    case Shape::photos:
      cols = narrowTileColumns(w, m.tablet);
      break;
    case Shape::tvEpisode:
      cols = 2;
      break;
    case Shape::albums:
      // The same fit with 10-point gaps and a floor of three: 768 gives 6.82, so 6 columns.
      cols = static_cast<int>(std::trunc(std::max((w + 10.0f) / 114.0f, 3.0f)));
      break;
    case Shape::marked:
      cols = narrowTileColumns(w, false);
      break;
  }
  // Below 104 points the tile fit truncates to 0; at least one column keeps the cell size from
  // dividing by zero.
  return std::max(cols, 1);
}

graphics::Size mediaGridCellSize(const MediaGridMetrics& m) {
  const auto w = static_cast<float>(m.width);
  const auto cols = static_cast<float>(mediaGridColumns(m));
  float width = 0;
  float height = 0;
  switch (shapeOf(m)) {
    case Shape::poster:
      // Counts a gap on both outer sides too: at 375 with 3 columns, (375 - 8) / 3 = 122.33. The
      // height comes from the unrounded width, giving 122 by 183.
      width = (w - 2.0f * (cols + 1.0f)) / cols;
      height = width * 1.5f;
      break;
    case Shape::tvEpisode:
      // Measured from the root view's width, not the grid's: two columns with one 2-point gap.
      width = (static_cast<float>(m.rootViewWidth) - 2.0f) * 0.5f;
      height = width * 0.56f;
      break;
    case Shape::albums: {
      width = (w - 10.0f * (cols + 1.0f)) / cols;
      const float ratio = m.nodeClass == MediaGridNodeClass::face    ? 1.45f
                          : m.nodeClass == MediaGridNodeClass::rated ? 1.32f
                                                                     : 1.3f;
      height = width * ratio;
      break;
    }
    case Shape::marked:
      width = (w - 2.0f * (cols + 1.0f)) / cols;
      height = width;
      break;
    case Shape::photos:
      // Only the gaps between columns count here, so 375 with 3 columns gives 123.67, cut to 123.
      width = (w + 2.0f) / cols - 2.0f;
      height = width;
      break;
  }
  return {wholePoints(width), wholePoints(height)};
}

ui::EdgeInsets mediaGridSectionInset(const MediaGridMetrics& m) {
  if (m.nodeClass == MediaGridNodeClass::places && m.hasSubContainer) return {2, 10, 2, 10};
  if (m.nodeClass == MediaGridNodeClass::marked) return {2, 2, 2, 2};
  if (!m.hasSubContainer) return {0, 0, 0, 0};
  if (m.rootSourceType == Root::mediaItemsRootSourceType_Movie || m.rootSourceType == Root::mediaItemsRootSourceType_TV)
    return {0, 0, 0, 0};
  // These side margins are the outer two of the cols + 1 gaps subtracted from the album cell
  // width.
  return {0, 10, 0, 10};
}
