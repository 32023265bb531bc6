/*
 * Computes the frames of a collection view's cells, headers and footers and answers queries about
 * them. prepare walks the sections with a running y, breaks the items into lines and stores the
 * frames in sections_. It works as if the flow were vertical; Axes swaps the inputs on the way in
 * and the frames on the way out. The query methods only read sections_, so they need a prepare
 * first, and the setters clear valid_ to make the next prepare compute again.
 */
#include "platform/ui/CollectionViewFlowLayout.h"

#include <algorithm>

#include "platform/ui/CollectionView.h"

namespace ui {

namespace {

// Room for rounding when deciding whether an item still fits on a line: grids are sized to fill
// the line exactly, and their sums are not exact in floating point.
constexpr double fitTolerance = 1e-6;

// Strict comparisons: rectangles that merely share an edge do not overlap. A row ending at y 50 is
// not found by a rectangle starting at y 50.
bool overlaps(const graphics::Rect& a, const graphics::Rect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// The layout is computed for vertical flow; a horizontal one is the same with the axes swapped.
struct Axes {
  // Swapping twice gives the original back, so the same functions convert into flow axes and out
  // of them.
  bool swap = false;
  graphics::Size size(graphics::Size s) const { return swap ? graphics::Size{s.height, s.width} : s; }
  EdgeInsets insets(const EdgeInsets& i) const { return swap ? EdgeInsets{i.left, i.top, i.right, i.bottom} : i; }
  graphics::Rect rect(const graphics::Rect& r) const {
    return swap ? graphics::Rect{{r.origin.y, r.origin.x}, {r.size.height, r.size.width}} : r;
  }
};

}  // namespace

void CollectionViewFlowLayout::setItemSize(graphics::Size size) {
  itemSize_ = size;
  invalidateLayout();
}

void CollectionViewFlowLayout::setMinimumLineSpacing(double spacing) {
  minimumLineSpacing_ = spacing;
  invalidateLayout();
}

void CollectionViewFlowLayout::setMinimumInteritemSpacing(double spacing) {
  minimumInteritemSpacing_ = spacing;
  invalidateLayout();
}

void CollectionViewFlowLayout::setSectionInset(const EdgeInsets& inset) {
  sectionInset_ = inset;
  invalidateLayout();
}

void CollectionViewFlowLayout::setHeaderReferenceSize(graphics::Size size) {
  headerReferenceSize_ = size;
  invalidateLayout();
}

void CollectionViewFlowLayout::setFooterReferenceSize(graphics::Size size) {
  footerReferenceSize_ = size;
  invalidateLayout();
}

void CollectionViewFlowLayout::setScrollDirection(CollectionViewScrollDirection direction) {
  scrollDirection_ = direction;
  invalidateLayout();
}

void CollectionViewFlowLayout::invalidateLayout() {
  // Cleared before the collection view is told, so that a layout pass finds the flag down. The old
  // frames stay readable until prepare replaces them.
  valid_ = false;
  if (collectionView_) collectionView_->layoutInvalidated();
}

void CollectionViewFlowLayout::prepare(CollectionView& collectionView) {
  // Only the flag is looked at: new counts or a new size do not lead to a recomputation unless the
  // layout was invalidated.
  if (valid_) return;
  const Axes axes{scrollDirection_ == CollectionViewScrollDirection::horizontal};
  const auto delegate = collectionView.collectionDelegate();
  const double breadth = axes.size(collectionView.bounds().size).width;

  sections_.clear();
  double y = 0;
  const int sectionCount = collectionView.numberOfSections();
  for (int section = 0; section < sectionCount; ++section) {
    SectionFrames frames;
    // The fallback applies value by value: an empty answer, or no delegate, takes the layout's own
    // property.
    const auto ask = [&](auto answer, auto fallback) { return answer ? *answer : fallback; };
    const auto headerSize = axes.size(
        ask(delegate ? delegate->referenceSizeForHeader(collectionView, section) : std::nullopt, headerReferenceSize_));
    if (headerSize.height > 0) {
      frames.header = graphics::Rect{{0, y}, {breadth, headerSize.height}};
      y += headerSize.height;
    }
    const auto inset =
        axes.insets(ask(delegate ? delegate->insetForSection(collectionView, section) : std::nullopt, sectionInset_));
    const double lineSpacing = ask(
        delegate ? delegate->minimumLineSpacingForSection(collectionView, section) : std::nullopt, minimumLineSpacing_);
    const double itemSpacing =
        ask(delegate ? delegate->minimumInteritemSpacingForSection(collectionView, section) : std::nullopt,
            minimumInteritemSpacing_);
    const double available = breadth - inset.left - inset.right;
    y += inset.top;

    const int itemCount = collectionView.numberOfItems(section);
    std::vector<graphics::Size> sizes;
    if (const auto uniform = delegate ? delegate->sizeForItemsInSection(collectionView, section) : std::nullopt) {
      sizes.assign(static_cast<size_t>(std::max(itemCount, 0)), axes.size(*uniform));
    } else {
      sizes.reserve(itemCount);
      for (int item = 0; item < itemCount; ++item) {
        sizes.push_back(axes.size(
            ask(delegate ? delegate->sizeForItem(collectionView, IndexPath(section, item)) : std::nullopt, itemSize_)));
      }
    }

    // Lives for one section, so a section's last line never copies a gap from the section before.
    std::optional<double> previousGap;
    int first = 0;
    while (first < itemCount) {
      // The first item is taken whatever its width, so that each round moves on; an item wider
      // than the line sticks out.
      int end = first + 1;
      double used = sizes[first].width;
      // With a breadth of 320 and side insets of 10, 300 are available. Items 90 wide at a spacing
      // of 10 use 90, 190, 290; a fourth would need 390, so the line holds three.
      while (end < itemCount && used + itemSpacing + sizes[end].width <= available + fitTolerance) {
        used += itemSpacing + sizes[end].width;
        ++end;
      }
      const int count = end - first;
      const bool lastLine = end == itemCount;
      double sum = 0;
      double lineHeight = 0;
      for (int i = first; i < end; ++i) {
        sum += sizes[i].width;
        lineHeight = std::max(lineHeight, sizes[i].height);
      }
      double gap = itemSpacing;
      if (count > 1) {
        if (!lastLine) {
          // In that grid (300 - 270) / 2 gives a gap of 15, and the items start at 10, 115 and
          // 220, the last ending at 310.
          gap = (available - sum) / (count - 1);
        } else if (previousGap && sum + *previousGap * (count - 1) <= available + fitTolerance) {
          // Two items left over in that grid need 180 + 15, which fits, so they start at 10 and
          // 115 under the columns above. If they did not fit, the minimum spacing would stay.
          gap = *previousGap;
        }
        // A line of one item has no gap and leaves the remembered one alone.
        previousGap = gap;
      }
      double x = inset.left;
      for (int i = first; i < end; ++i) {
        frames.items.push_back({{x, y + (lineHeight - sizes[i].height) / 2}, sizes[i]});
        x += sizes[i].width + gap;
      }
      y += lineHeight;
      if (!lastLine) y += lineSpacing;
      first = end;
    }
    y += inset.bottom;

    const auto footerSize = axes.size(
        ask(delegate ? delegate->referenceSizeForFooter(collectionView, section) : std::nullopt, footerReferenceSize_));
    if (footerSize.height > 0) {
      frames.footer = graphics::Rect{{0, y}, {breadth, footerSize.height}};
      y += footerSize.height;
    }

    // The frames turn into content coordinates only once the section is complete, as y and breadth
    // above are in flow axes.
    for (auto& item : frames.items) item = axes.rect(item);
    if (frames.header) frames.header = axes.rect(*frames.header);
    if (frames.footer) frames.footer = axes.rect(*frames.footer);
    sections_.push_back(std::move(frames));
  }
  contentSize_ = axes.size({breadth, y});
  preparedBreadth_ = breadth;
  valid_ = true;
}

std::vector<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForElements(
    const graphics::Rect& rect) const {
  std::vector<CollectionViewLayoutAttributes> found;
  for (int section = 0; section < static_cast<int>(sections_.size()); ++section) {
    const auto& items = sections_[section].items;
    for (int item = 0; item < static_cast<int>(items.size()); ++item) {
      if (overlaps(items[item], rect)) {
        found.push_back({CollectionViewLayoutAttributes::Category::cell, IndexPath(section, item), {}, items[item]});
      }
    }
  }
  for (int section = 0; section < static_cast<int>(sections_.size()); ++section) {
    const auto& frames = sections_[section];
    for (const auto& [frame, kind] : {std::pair{frames.header, CollectionView::elementKindSectionHeader},
                                      std::pair{frames.footer, CollectionView::elementKindSectionFooter}}) {
      if (frame && overlaps(*frame, rect)) {
        found.push_back(
            {CollectionViewLayoutAttributes::Category::supplementaryView, IndexPath(section, 0), kind, *frame});
      }
    }
  }
  return found;
}

std::optional<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItem(
    const IndexPath& indexPath) const {
  // Before the first prepare there are no sections, so each path gets an empty answer.
  if (indexPath.section < 0 || indexPath.section >= static_cast<int>(sections_.size())) return std::nullopt;
  const auto& items = sections_[indexPath.section].items;
  if (indexPath.item() < 0 || indexPath.item() >= static_cast<int>(items.size())) return std::nullopt;
  return CollectionViewLayoutAttributes{
      CollectionViewLayoutAttributes::Category::cell, indexPath, {}, items[indexPath.item()]};
}

std::optional<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForSupplementaryView(
    const std::string& kind, const IndexPath& indexPath) const {
  if (indexPath.section < 0 || indexPath.section >= static_cast<int>(sections_.size())) return std::nullopt;
  const auto& frames = sections_[indexPath.section];
  // The item index is ignored. An unknown kind gives an empty optional; the const reference keeps
  // the chosen temporary alive.
  const auto& frame = kind == CollectionView::elementKindSectionHeader   ? frames.header
                      : kind == CollectionView::elementKindSectionFooter ? frames.footer
                                                                         : std::optional<graphics::Rect>{};
  if (!frame) return std::nullopt;
  return CollectionViewLayoutAttributes{CollectionViewLayoutAttributes::Category::supplementaryView,
                                        IndexPath(indexPath.section, 0), kind, *frame};
}

}  // namespace ui
