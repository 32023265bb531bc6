/*
 * Builds the media list's rows in code and registers their builders by name with ui::NibRegistry.
 * makeRow fixes a row and its content view at 375 by 60 points; addThumbnail, addLabel and
 * addMarker then place subviews measured against that size, and their masks follow later changes.
 * Each builder stores the subviews in the cell's outlets before it calls awakeFromNib.
 */
#include "app/Views/MediaListCellNibs.h"

#include <memory>
#include <string>

#include "app/Views/BMTableViewCell.h"
#include "app/Views/MusicAlbumsTableViewCell.h"
#include "app/Views/MusicArtistsTableViewCell.h"
#include "app/Views/MusicItemTableViewCell.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NibRegistry.h"

namespace {

// The rows are built at a phone's width; the table resizes them and the masks below follow.
constexpr double kRowWidth = 375;
constexpr double kMargin = 16;
constexpr double kThumbnailSide = 40;
constexpr double kMarkerSide = 24;
// This is 16 + 40 + 12 = 68, the text's left edge in rows with a thumbnail.
constexpr double kTextLeft = kMargin + kThumbnailSide + 12;
// The space kept free at the right is 16 + 24 + 8 = 48 points, so text stops 8 points before the
// marker, even while that is hidden.
constexpr double kTextRight = kMargin + kMarkerSide + 8;

using ui::AutoresizingMask;

// Both frames are set before subviews are added, so that the masks measure their margins against
// the full row size.
template <typename Cell>
std::shared_ptr<Cell> makeRow(const std::string& identifier) {
  auto cell = std::make_shared<Cell>(ui::TableViewCellStyle::defaultStyle, identifier);
  cell->setFrame({{0, 0}, {kRowWidth, mediaListRowHeight}});
  cell->contentView()->setFrame(cell->bounds());
  return cell;
}

std::shared_ptr<ui::ImageView> addThumbnail(ui::View& content) {
  // The top is (60 - 40) / 2 = 10; with both vertical margins flexible the picture keeps its size
  // and stays centred.
  auto thumbnail = std::make_shared<ui::ImageView>(
      graphics::Rect{{kMargin, (mediaListRowHeight - kThumbnailSide) / 2}, {kThumbnailSide, kThumbnailSide}});
  thumbnail->setContentMode(ui::ContentMode::scaleAspectFill);
  thumbnail->setClipsToBounds(true);
  thumbnail->setAutoresizingMask(AutoresizingMask::flexibleTopMargin | AutoresizingMask::flexibleBottomMargin);
  content.addSubview(thumbnail);
  return thumbnail;
}

// The selection marker at the right, hidden until the owner's selection mode shows it.
std::shared_ptr<ui::ImageView> addMarker(ui::View& content) {
  auto marker = std::make_shared<ui::ImageView>(graphics::Rect{
      {kRowWidth - kMargin - kMarkerSide, (mediaListRowHeight - kMarkerSide) / 2}, {kMarkerSide, kMarkerSide}});
  marker->setContentMode(ui::ContentMode::scaleAspectFit);
  marker->setHidden(true);
  marker->setAutoresizingMask(AutoresizingMask::flexibleLeftMargin | AutoresizingMask::flexibleTopMargin |
                              AutoresizingMask::flexibleBottomMargin);
  content.addSubview(marker);
  return marker;
}

// From a left edge of 68 the width is 375 - 68 - 48 = 259, so the text ends at 327 and the marker
// starts at 335.
std::shared_ptr<ui::Label> addLabel(ui::View& content, double left, double top, double height, double fontSize) {
  auto label = ui::Label::make({{left, top}, {kRowWidth - left - kTextRight, height}});
  label->setFont(graphics::Font::system(fontSize));
  // Like the thumbnail, the text keeps to the middle of a row made shorter or taller.
  label->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleTopMargin |
                             AutoresizingMask::flexibleBottomMargin);
  content.addSubview(label);
  return label;
}

// Title and subtitle share the row's middle: 20 + 2 + 18 points.
constexpr double kTitleTop = (mediaListRowHeight - 40) / 2;
// The title starts at 10 and the subtitle at 32, ending at 50, which leaves 10 points above and
// below the pair.
constexpr double kSubtitleTop = kTitleTop + 22;
constexpr double kSingleLineTop = (mediaListRowHeight - 22) / 2;

ui::ViewPtr makeItemRow() {
  auto cell = makeRow<BMTableViewCell>("item");
  auto& content = *cell->contentView();
  auto image = addThumbnail(content);
  // Replaces the fill mode set by addThumbnail, so this row shows the whole picture instead of
  // cropping it.
  image->setContentMode(ui::ContentMode::scaleAspectFit);
  cell->mediaImageView = image;
  cell->mediaTitleLabel = addLabel(content, kTextLeft, kSingleLineTop, 22, 17);
  cell->checkImageView = addMarker(content);
  cell->awakeFromNib();
  return cell;
}

ui::ViewPtr makeMusicItemRow() {
  auto cell = makeRow<MusicItemTableViewCell>("MusicItemCell");
  auto& content = *cell->contentView();
  cell->thumbnailImage = addThumbnail(content);
  cell->musicName = addLabel(content, kTextLeft, kTitleTop, 20, 16);
  cell->albumsName = addLabel(content, kTextLeft, kSubtitleTop, 18, 13);
  cell->checkedImage = addMarker(content);
  cell->awakeFromNib();
  return cell;
}

ui::ViewPtr makeMusicAlbumsRow() {
  auto cell = makeRow<MusicAlbumsTableViewCell>("MusicAlbumsCell");
  auto& content = *cell->contentView();
  cell->thumbnailImage = addThumbnail(content);
  cell->albumsName = addLabel(content, kTextLeft, kSingleLineTop, 22, 16);
  cell->selectView = addMarker(content);
  cell->awakeFromNib();
  return cell;
}

ui::ViewPtr makeMusicArtistsRow() {
  auto cell = makeRow<MusicArtistsTableViewCell>("MusicArtistsCell");
  auto& content = *cell->contentView();
  // With no thumbnail in this row the text starts at the margin and is 375 - 16 - 48 = 311 points
  // wide.
  cell->artist = addLabel(content, kMargin, kSingleLineTop, 22, 16);
  cell->selectView = addMarker(content);
  cell->awakeFromNib();
  return cell;
}

}  // namespace

void registerMediaListCellNibs() {
  // Both names share one builder, so a row loaded under either carries the reuse identifier
  // "item".
  ui::NibRegistry::registerNib("item", makeItemRow);
  ui::NibRegistry::registerNib("BMTableViewCell", makeItemRow);
  ui::NibRegistry::registerNib("MusicItemCell", makeMusicItemRow);
  ui::NibRegistry::registerNib("MusicAlbumsCell", makeMusicAlbumsRow);
  ui::NibRegistry::registerNib("MusicArtistsCell", makeMusicArtistsRow);
}
