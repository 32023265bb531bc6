/*
 * Builds the photo tile in code and hands the builder to the nib registry under the cell's reuse
 * identifier. The builder lays the subviews out at one nominal size, and their autoresizing masks
 * carry them to the size the grid gives the tile. The cell's outlets are weak, so each subview is
 * added to its parent before the builder's own pointer to it ends.
 */
#include "app/browse/MediaImageCollectionViewCell.h"

#include "platform/graphics/NamedColor.h"
#include "platform/ui/NibRegistry.h"

namespace {

using ui::AutoresizingMask;

// Built at the phone grid's size; the grid gives the tile its real size and the subviews follow.
constexpr double kTileSide = 104;
constexpr double kMarkSide = 22;
constexpr double kMarkInset = 4;
constexpr auto kFill = AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight;

// The mask names the margins that may stretch, so the badge keeps its size and stays by the
// opposite corner as the tile grows.
std::shared_ptr<ui::ImageView> addBadge(ui::View& parent, const graphics::Rect& frame, AutoresizingMask mask) {
  auto view = std::make_shared<ui::ImageView>(frame);
  view->setContentMode(ui::ContentMode::scaleAspectFit);
  view->setAutoresizingMask(mask);
  view->setHidden(true);
  parent.addSubview(view);
  return view;
}

ui::ViewPtr makeImageTile() {
  auto cell = std::make_shared<MediaImageCollectionViewCell>(graphics::Rect{{0, 0}, {kTileSide, kTileSide}});
  cell->setReuseIdentifier(MediaImageCollectionViewCell::reuseIdentifier);
  auto& content = *cell->contentView();
  content.setFrame(cell->bounds());
  content.setAutoresizingMask(kFill);

  auto picture = std::make_shared<ui::ImageView>(content.bounds());
  picture->setContentMode(ui::ContentMode::scaleAspectFill);
  picture->setClipsToBounds(true);
  picture->setAutoresizingMask(kFill);
  content.addSubview(picture);
  cell->image = picture;

  // Added after the picture and before the badges, so that it dims the photo but not the marks.
  auto overlay = ui::View::make(content.bounds());
  overlay->setAutoresizingMask(kFill);
  overlay->setBackgroundColor(graphics::Color{1, 1, 1, 0.4});
  overlay->setHidden(true);
  content.addSubview(overlay);
  cell->selectedView = overlay;

  cell->markedImage = addBadge(content, {{kMarkInset, kMarkInset}, {kMarkSide, kMarkSide}},
                               AutoresizingMask::flexibleRightMargin | AutoresizingMask::flexibleBottomMargin);
  // Starts at 104 - 4 - 22 = 78 and ends at 100, which leaves the same 4 points at the right as
  // the other badge has at the left.
  auto check = addBadge(content, {{kTileSide - kMarkInset - kMarkSide, kMarkInset}, {kMarkSide, kMarkSide}},
                        AutoresizingMask::flexibleLeftMargin | AutoresizingMask::flexibleBottomMargin);
  check->setImage(graphics::Image::named("selectedIcon"));
  cell->selectedImage = check;
  cell->awakeFromNib();
  return cell;
}

}  // namespace

void MediaImageCollectionViewCell::awakeFromNib() {
  contentView()->setBackgroundColor(graphics::namedColor("Background"));
}

void registerMediaImageCellNib() {
  ui::NibRegistry::registerNib(MediaImageCollectionViewCell::reuseIdentifier, makeImageTile);
}
