/*
 * Builds in code the views that the media grid dequeues, and hands their builders to
 * ui::NibRegistry by name. registerMediaGridViews gives the grid closures that load a view by that
 * name, so a request runs from the grid through the registry to a make function here. Each builder
 * sizes its view, adds subviews, stores them in the weak outlets and calls awakeFromNib last. Tile
 * frames are worked out for a width of 104 points, and the autoresizing masks carry them to the
 * size the grid sets. The order of the subviews decides what covers what.
 */
#include "app/Views/MediaGridCellNibs.h"

#include <memory>
#include <string>
#include <utility>

#include "app/Views/MediaAlbumCollectionViewCell.h"
#include "app/Views/MediaCollectionViewFooter.h"
#include "app/Views/MediaCollectionViewHeader.h"
#include "app/Views/MediaFacesCollectionViewCell.h"
#include "app/Views/MediaRatedCollectionViewCell.h"
#include "app/Views/MediaVideoCollectionViewCell.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NibRegistry.h"

namespace {

using ui::AutoresizingMask;

// Tiles are built at the phone grid's size (three columns); the grid gives them their real size.
constexpr double kTileWidth = 104;
constexpr double kMarkSide = 22;
constexpr double kMarkInset = 4;
constexpr double kCaptionHeight = 20;
// The caption band lets a little of the picture show through.
constexpr double kCaptionBandAlpha = 0.85;
constexpr double kHeaderWidth = 375;
constexpr double kHeaderHeight = 30;
constexpr double kSelectButtonWidth = 96;

// The margins stay fixed and the view takes up the whole change in size.
constexpr auto kFill = AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight;
// The height stays fixed and the top margin takes up a change in height, so the strip keeps to the
// bottom edge.
constexpr auto kBottomStrip = AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleTopMargin;

// The content view gets its frame before any subview is added, because the builders take their
// frames from its bounds and the masks resize from there.
template <typename Cell>
std::shared_ptr<Cell> makeTile(const char* identifier, double height) {
  auto cell = std::make_shared<Cell>(graphics::Rect{{0, 0}, {kTileWidth, height}});
  cell->setReuseIdentifier(identifier);
  cell->contentView()->setFrame(cell->bounds());
  cell->contentView()->setAutoresizingMask(kFill);
  return cell;
}

// The outlets are weak, so it is the parent's hold on its subview that keeps the image view alive
// after the builder returns. Clipping matters for scaleAspectFill, which draws past the frame when
// the proportions differ.
std::shared_ptr<ui::ImageView> addImage(ui::View& parent, const graphics::Rect& frame, AutoresizingMask mask,
                                        ui::ContentMode mode = ui::ContentMode::scaleAspectFill) {
  auto view = std::make_shared<ui::ImageView>(frame);
  view->setContentMode(mode);
  view->setClipsToBounds(true);
  view->setAutoresizingMask(mask);
  parent.addSubview(view);
  return view;
}

std::shared_ptr<ui::Label> addLabel(ui::View& parent, const graphics::Rect& frame, AutoresizingMask mask,
                                    double fontSize) {
  auto label = ui::Label::make(frame);
  label->setFont(graphics::Font::system(fontSize));
  label->setAutoresizingMask(mask);
  parent.addSubview(label);
  return label;
}

// The check mark of a selected tile, in its top-right corner; hidden outside selection mode.
std::shared_ptr<ui::ImageView> addCheckMark(ui::View& parent) {
  // The left edge is 104 - 4 - 22 = 78, which leaves 4 points at the right; the flexible left and
  // bottom margins keep the mark in its corner when the tile is resized.
  auto mark = addImage(parent, {{kTileWidth - kMarkInset - kMarkSide, kMarkInset}, {kMarkSide, kMarkSide}},
                       AutoresizingMask::flexibleLeftMargin | AutoresizingMask::flexibleBottomMargin,
                       ui::ContentMode::scaleAspectFit);
  mark->setImage(graphics::Image::named("selectedIcon"));
  mark->setHidden(true);
  return mark;
}

// A square picture over the caption line.
ui::ViewPtr makeVideoTile() {
  auto cell = makeTile<MediaVideoCollectionViewCell>("video", kTileWidth);
  auto& content = *cell->contentView();
  cell->image = addImage(content, content.bounds(), kFill);
  auto overlay = ui::View::make(content.bounds());
  overlay->setAutoresizingMask(kFill);
  overlay->setBackgroundColor(graphics::Color{1, 1, 1, 0.4});
  overlay->setHidden(true);
  content.addSubview(overlay);
  cell->selectedView = overlay;
  auto marked = addImage(content, {{kMarkInset, kMarkInset}, {kMarkSide, kMarkSide}},
                         AutoresizingMask::flexibleRightMargin | AutoresizingMask::flexibleBottomMargin,
                         ui::ContentMode::scaleAspectFit);
  marked->setHidden(true);
  cell->markedImage = marked;
  cell->selectedImage = addCheckMark(content);

  // Name above, badge and running time below, on a light band over the bottom of the picture: the
  // labels take the dark "Label" colour, unreadable straight on a dark frame.
  const double stripTop = kTileWidth - kCaptionHeight;
  // The strip top is 104 - 20 = 84, so the band runs from 64 to 104: the name takes 64 to 84 and
  // the running time 84 to 104.
  auto band = ui::View::make({{0, stripTop - kCaptionHeight}, {kTileWidth, 2 * kCaptionHeight}});
  band->setAutoresizingMask(kBottomStrip);
  band->setUserInteractionEnabled(false);
  // Without a "Background" colour the band is white; either way its alpha is replaced by the
  // caption's.
  graphics::Color bandColor = graphics::namedColor("Background").value_or(graphics::Color{1, 1, 1, 1});
  bandColor.alpha = kCaptionBandAlpha;
  band->setBackgroundColor(bandColor);
  // Index 1 puts the band just above the picture and below the overlay and both marks, although it
  // is made after them. The labels and the video badge are added later still, so they lie on top,
  // undimmed by the overlay.
  content.insertSubview(band, 1);
  cell->videoNameLabel =
      addLabel(content, {{kMarkInset, stripTop - kCaptionHeight}, {kTileWidth - 2 * kMarkInset, kCaptionHeight}},
               kBottomStrip, 12);
  cell->videoIndicator = addImage(content, {{kMarkInset, stripTop + 2}, {16, 16}},
                                  AutoresizingMask::flexibleRightMargin | AutoresizingMask::flexibleTopMargin,
                                  ui::ContentMode::scaleAspectFit);
  // The badge covers 4 to 20 across, so the time starts at 24 and is 104 - 8 - 20 = 76 points
  // wide, ending 4 points before the edge.
  auto duration = addLabel(content, {{kMarkInset + 20, stripTop}, {kTileWidth - 2 * kMarkInset - 20, kCaptionHeight}},
                           kBottomStrip, 11);
  duration->setTextAlignment(ui::TextAlignment::right);
  cell->duration = duration;
  // This must follow the outlets: awakeFromNib locks both labels and uses them without a null
  // check.
  cell->awakeFromNib();
  return cell;
}

// The stacked-album picture with the thumbnail inset into its front card, and the title below.
template <typename Cell>
void buildAlbumTile(Cell& cell, std::weak_ptr<ui::ImageView>& stack) {
  // The stack outlet is passed separately because the two cell types spell its name differently.
  auto& content = *cell.contentView();
  const double pictureHeight = content.bounds().size.height - kCaptionHeight;
  stack = addImage(content, {{0, 0}, {kTileWidth, pictureHeight}}, kFill, ui::ContentMode::scaleToFill);
  // For the album tile, 135.2 points high, the picture area is 115.2 points and the thumbnail 88
  // by 99.2, so it ends 4 points above the caption.
  cell.image = addImage(content, {{8, 12}, {kTileWidth - 16, pictureHeight - 16}}, kFill);
  cell.title = addLabel(content, {{0, pictureHeight}, {kTileWidth, kCaptionHeight}}, kBottomStrip, 13);
}

ui::ViewPtr makeAlbumTile() {
  auto cell = makeTile<MediaAlbumCollectionViewCell>("album", kTileWidth * 1.3);
  buildAlbumTile(*cell, cell->backgroundImage);
  // Added after the pictures, so that the mark lies over the thumbnail.
  cell->selectedImage = addCheckMark(*cell->contentView());
  cell->awakeFromNib();
  return cell;
}

ui::ViewPtr makeFacesTile() {
  auto cell = makeTile<MediaFacesCollectionViewCell>("Faces", kTileWidth * 1.45);
  buildAlbumTile(*cell, cell->backgroudImage);
  cell->awakeFromNib();
  return cell;
}

// The thumbnail with the star badge under it.
ui::ViewPtr makeRatedTile() {
  auto cell = makeTile<MediaRatedCollectionViewCell>("Rated", kTileWidth * 1.32);
  auto& content = *cell->contentView();
  cell->image = addImage(content, {{0, 0}, {kTileWidth, kTileWidth}}, kFill);
  // The tile is 137.28 points high, which leaves 33.28 under the picture; the badge takes 25.28 of
  // them, with 4 points free above and below.
  cell->ratedImage = addImage(content, {{0, kTileWidth + 4}, {kTileWidth, kTileWidth * 0.32 - 8}}, kBottomStrip,
                              ui::ContentMode::scaleAspectFit);
  cell->awakeFromNib();
  return cell;
}

ui::ViewPtr makeHeader() {
  auto header = std::make_shared<MediaCollectionViewHeader>(graphics::Rect{{0, 0}, {kHeaderWidth, kHeaderHeight}});
  header->setReuseIdentifier("itemHeader");
  const double right = kHeaderWidth - 10;
  // With `right` at 365 the title is 251 points wide and ends at 261, and the button starts at
  // 269, so 8 points stay between them. In a wider header the title grows and the button only
  // moves.
  header->title = addLabel(*header, {{10, 0}, {right - kSelectButtonWidth - 18, kHeaderHeight}}, kFill, 15);
  auto button =
      ui::Button::make(ui::ButtonType::system, {{right - kSelectButtonWidth, 0}, {kSelectButtonWidth, kHeaderHeight}});
  button->setAutoresizingMask(AutoresizingMask::flexibleLeftMargin | AutoresizingMask::flexibleHeight);
  button->setHidden(true);
  header->addSubview(button);
  header->selectButton = button;
  header->awakeFromNib();
  return header;
}

ui::ViewPtr makeFooter() {
  auto footer = std::make_shared<MediaCollectionViewFooter>(graphics::Rect{{0, 0}, {kHeaderWidth, 100}});
  footer->setReuseIdentifier("itemFooter");
  auto title = addLabel(*footer, {{20, 0}, {kHeaderWidth - 40, 100}}, kFill, 15);
  // Zero means no limit on lines, so a long explanation wraps.
  title->setNumberOfLines(0);
  title->setTextAlignment(ui::TextAlignment::center);
  footer->title = title;
  footer->awakeFromNib();
  return footer;
}

// Only the tiles are listed, since the header and footer are registered by kind. Each name must
// also be registered below, or the grid's closure has no builder to load.
constexpr const char* kCellNibs[] = {"video", "album", "Faces", "Rated"};

}  // namespace

void registerMediaGridCellNibs() {
  ui::NibRegistry::registerNib("video", makeVideoTile);
  ui::NibRegistry::registerNib("album", makeAlbumTile);
  ui::NibRegistry::registerNib("Faces", makeFacesTile);
  ui::NibRegistry::registerNib("Rated", makeRatedTile);
  ui::NibRegistry::registerNib("itemHeader", makeHeader);
  ui::NibRegistry::registerNib("itemFooter", makeFooter);
}

void registerMediaGridViews(ui::CollectionView& collectionView) {
  // "video" stands for all six names, which are registered together; registering it alone
  // elsewhere would leave out the other five.
  if (!ui::NibRegistry::contains("video")) registerMediaGridCellNibs();
  for (const std::string identifier : kCellNibs) {
    // The closure outlives the loop, so it holds its own copy of the name. A loaded view that is
    // not a collection view cell comes out of the cast as null.
    collectionView.registerCell(identifier, [identifier] {
      return std::dynamic_pointer_cast<ui::CollectionViewCell>(ui::NibRegistry::load(identifier));
    });
  }
  const std::pair<const char*, const char*> supplementary[] = {
      {ui::CollectionView::elementKindSectionHeader, "itemHeader"},
      {ui::CollectionView::elementKindSectionFooter, "itemFooter"}};
  for (const auto& [kind, identifier] : supplementary) {
    collectionView.registerSupplementaryView(kind, identifier, [name = std::string(identifier)] {
      return std::dynamic_pointer_cast<ui::CollectionReusableView>(ui::NibRegistry::load(name));
    });
  }
}
