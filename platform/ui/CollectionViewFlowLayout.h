#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/EdgeInsets.h"
#include "platform/ui/IndexPath.h"

namespace ui {

class CollectionView;

enum class CollectionViewScrollDirection { vertical, horizontal };

// Where one element of a collection view goes, in content coordinates.
struct CollectionViewLayoutAttributes {
  enum class Category { cell, supplementaryView };
  Category category = Category::cell;
  IndexPath indexPath;
  // Empty for cells.
  std::string elementKind;
  graphics::Rect frame;

  friend bool operator==(const CollectionViewLayoutAttributes&, const CollectionViewLayoutAttributes&) = default;
};

// Lays items out in lines, as text flows: a vertical layout fills rows left to right and stacks
// them downwards, section after section; a horizontal one fills columns top to bottom and places
// them side by side. Each section has its header (the collection view's width, the reference
// height; none when that is 0), its inset, its lines and its footer. Items of different heights
// are centred on their line. A line that the next item did not fit on shares its free room out
// between its items, so that it spans the section; a section's last line keeps the spacing of the
// line above it, so that the columns of a grid stay aligned. Sizes, insets and spacings come from
// the collection view's delegate when it answers, else from the properties here.
// Main thread only. The layout is computed once after every invalidation.
class CollectionViewFlowLayout {
 public:
  CollectionViewFlowLayout() = default;
  virtual ~CollectionViewFlowLayout() = default;
  static std::shared_ptr<CollectionViewFlowLayout> make() { return std::make_shared<CollectionViewFlowLayout>(); }

  // Each setter invalidates the layout.
  graphics::Size itemSize() const { return itemSize_; }
  void setItemSize(graphics::Size size);
  // Between lines (rows of a vertical layout).
  double minimumLineSpacing() const { return minimumLineSpacing_; }
  void setMinimumLineSpacing(double spacing);
  // Between items of a line.
  double minimumInteritemSpacing() const { return minimumInteritemSpacing_; }
  void setMinimumInteritemSpacing(double spacing);
  const EdgeInsets& sectionInset() const { return sectionInset_; }
  void setSectionInset(const EdgeInsets& inset);
  // Only the height counts in a vertical layout, only the width in a horizontal one.
  graphics::Size headerReferenceSize() const { return headerReferenceSize_; }
  void setHeaderReferenceSize(graphics::Size size);
  graphics::Size footerReferenceSize() const { return footerReferenceSize_; }
  void setFooterReferenceSize(graphics::Size size);
  CollectionViewScrollDirection scrollDirection() const { return scrollDirection_; }
  void setScrollDirection(CollectionViewScrollDirection direction);

  // Drops the computed layout and asks the collection view for a layout pass.
  void invalidateLayout();
  bool isValid() const { return valid_; }

  // --- For the collection view ---
  // Computes the layout for the collection view's current counts and size, when invalid.
  void prepare(CollectionView& collectionView);
  graphics::Size contentSize() const { return contentSize_; }
  // The elements whose frames overlap the rectangle: cells first, in index order, then headers
  // and footers.
  std::vector<CollectionViewLayoutAttributes> layoutAttributesForElements(const graphics::Rect& rect) const;
  std::optional<CollectionViewLayoutAttributes> layoutAttributesForItem(const IndexPath& indexPath) const;
  std::optional<CollectionViewLayoutAttributes> layoutAttributesForSupplementaryView(const std::string& kind,
                                                                                     const IndexPath& indexPath) const;
  // The width (height) of the collection view the layout was computed for.
  double preparedBreadth() const { return preparedBreadth_; }
  void attach(CollectionView* collectionView) { collectionView_ = collectionView; }

 private:
  struct SectionFrames {
    std::vector<graphics::Rect> items;
    std::optional<graphics::Rect> header;
    std::optional<graphics::Rect> footer;
  };

  CollectionView* collectionView_ = nullptr;  // the collection view clears it when it lets go
  graphics::Size itemSize_{50, 50};
  double minimumLineSpacing_ = 10;
  double minimumInteritemSpacing_ = 10;
  EdgeInsets sectionInset_;
  graphics::Size headerReferenceSize_;
  graphics::Size footerReferenceSize_;
  CollectionViewScrollDirection scrollDirection_ = CollectionViewScrollDirection::vertical;

  bool valid_ = false;
  std::vector<SectionFrames> sections_;
  graphics::Size contentSize_;
  double preparedBreadth_ = 0;
};

using CollectionViewFlowLayoutPtr = std::shared_ptr<CollectionViewFlowLayout>;

}  // namespace ui
