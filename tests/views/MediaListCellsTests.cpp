/*
 * Loads the list rows through the nib registry and checks their outlets, colours and layout, then
 * checks the section header, which is built directly. The fixture registers the nibs before each
 * test, and load() turns an identifier into a typed cell whose reuse identifier and height have
 * been checked on the way. The width test runs from a table of Row entries, so one loop can resize
 * four cell classes and still reach marker and title through each class's own outlet members.
 */
#include "app/Views/MediaListCellNibs.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Views/BMTableViewCell.h"
#include "app/Views/HeaderView.h"
#include "app/Views/MusicAlbumsTableViewCell.h"
#include "app/Views/MusicArtistsTableViewCell.h"
#include "app/Views/MusicItemTableViewCell.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/NibRegistry.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Color;

// Both colours are looked up outside any fixture and dereferenced at once, so the names have to
// resolve without help from SetUp.
const Color kLabel = *graphics::namedColor("Label");
const Color kBackground = *graphics::namedColor("Background");

// The outlet is connected to a view inside the cell's content view.
template <typename V>
::testing::AssertionResult connected(const std::shared_ptr<ui::TableViewCell>& cell, const std::weak_ptr<V>& outlet) {
  // The outlet is weak, so it is locked once and the strong pointer is kept for the second check.
  // An outlet that was never set and one whose view has died both give "not connected".
  auto view = outlet.lock();
  if (!view) return ::testing::AssertionFailure() << "not connected";
  // A live view is not enough: one outside the content view would not be laid out with the row's
  // contents.
  if (!view->isDescendantOf(cell->contentView().get())) return ::testing::AssertionFailure() << "not in the row";
  return ::testing::AssertionSuccess();
}

class MediaListCellsTest : public testsupport::AppTest {
 protected:
  // Registration follows the base set-up and comes before any load(), which finds a nib by its
  // identifier.
  void SetUp() override {
    AppTest::SetUp();
    registerMediaListCellNibs();
  }

  template <typename Cell>
  std::shared_ptr<Cell> load(const std::string& identifier) {
    // The cast gives null both for a missing nib and for a cell of another class. ASSERT macros
    // return void and cannot be used in a function that returns a value, so this one records the
    // failure, skips the checks that need a cell, and leaves callers to ASSERT on the result.
    auto cell = std::dynamic_pointer_cast<Cell>(ui::NibRegistry::load(identifier));
    EXPECT_TRUE(cell) << identifier << " is not the expected cell class";
    if (cell) {
      EXPECT_EQ(cell->reuseIdentifier(), identifier);
      EXPECT_EQ(cell->frame().size.height, mediaListRowHeight);
    }
    return cell;
  }
};

TEST_F(MediaListCellsTest, RowsAreConnectedAndStyled) {
  auto song = load<MusicItemTableViewCell>("MusicItemCell");
  ASSERT_TRUE(song);
  EXPECT_TRUE(connected(song, song->thumbnailImage));
  EXPECT_TRUE(connected(song, song->musicName));
  EXPECT_TRUE(connected(song, song->albumsName));
  EXPECT_TRUE(connected(song, song->checkedImage));
  EXPECT_EQ(song->musicName.lock()->textColor(), kLabel);
  EXPECT_EQ(song->albumsName.lock()->textColor(), kLabel);
  EXPECT_EQ(song->contentView()->backgroundColor(), kBackground);

  auto album = load<MusicAlbumsTableViewCell>("MusicAlbumsCell");
  ASSERT_TRUE(album);
  EXPECT_TRUE(connected(album, album->thumbnailImage));
  EXPECT_TRUE(connected(album, album->albumsName));
  EXPECT_TRUE(connected(album, album->selectView));
  EXPECT_EQ(album->albumsName.lock()->textColor(), kLabel);
  EXPECT_EQ(album->contentView()->backgroundColor(), kBackground);
  // An empty optional means that no background was set, which is different from a set colour that
  // happens to match the row.
  EXPECT_EQ(album->selectView.lock()->backgroundColor(), std::nullopt) << "the album marker keeps its own ground";

  auto artist = load<MusicArtistsTableViewCell>("MusicArtistsCell");
  ASSERT_TRUE(artist);
  EXPECT_TRUE(connected(artist, artist->artist));
  EXPECT_TRUE(connected(artist, artist->selectView));
  EXPECT_EQ(artist->artist.lock()->textColor(), kLabel);
  EXPECT_EQ(artist->contentView()->backgroundColor(), kBackground);
  // The marker is given an image and shown first, so the red is checked in the state in which the
  // user sees it, not just as the nib left it.
  auto marker = artist->selectView.lock();
  marker->setImage(graphics::Image::named("selectedIcon"));
  marker->setHidden(false);
  EXPECT_EQ(marker->backgroundColor(), MusicArtistsTableViewCell::systemRed) << "red behind the marker image";

  // The tab selector's row is styled by its owner, not by itself.
  auto item = load<BMTableViewCell>("item");
  ASSERT_TRUE(item);
  EXPECT_TRUE(connected(item, item->mediaImageView));
  EXPECT_TRUE(connected(item, item->checkImageView));
  EXPECT_TRUE(connected(item, item->mediaTitleLabel));
  // With no background of its own, the row shows whatever its owner puts behind or on it.
  EXPECT_EQ(item->contentView()->backgroundColor(), std::nullopt);
}

// A row's marker and title, found through its outlets.
struct Row {
  // Also serves as the trace text, so a failure in the loop names the row it came from.
  const char* identifier;
  std::function<std::pair<ui::ViewPtr, ui::ViewPtr>(const ui::ViewPtr&)> markerAndTitle;
};

// Takes pointers to members, so the outlets are chosen here without a cell and read later from
// whichever cell is passed in. The view and label types are deduced and then erased to ViewPtr,
// which lets rows of different classes share one vector.
template <typename Cell, typename Marker, typename Title>
Row row(const char* identifier, std::weak_ptr<Marker> Cell::*marker, std::weak_ptr<Title> Cell::*title) {
  // Captures by value, because the returned Row outlives this call's parameters. The cast result
  // is dereferenced unchecked, so the identifier has to name a nib of class Cell.
  return {identifier, [=](const ui::ViewPtr& view) {
            auto cell = std::dynamic_pointer_cast<Cell>(view);
            return std::pair<ui::ViewPtr, ui::ViewPtr>((*cell.*marker).lock(), (*cell.*title).lock());
          }};
}

TEST_F(MediaListCellsTest, RowsFollowTheTableWidth) {
  const std::vector<Row> rows{
      row("item", &BMTableViewCell::checkImageView, &BMTableViewCell::mediaTitleLabel),
      row("MusicItemCell", &MusicItemTableViewCell::checkedImage, &MusicItemTableViewCell::musicName),
      row("MusicAlbumsCell", &MusicAlbumsTableViewCell::selectView, &MusicAlbumsTableViewCell::albumsName),
      row("MusicArtistsCell", &MusicArtistsTableViewCell::selectView, &MusicArtistsTableViewCell::artist),
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.identifier);
    auto cell = std::dynamic_pointer_cast<ui::TableViewCell>(ui::NibRegistry::load(r.identifier));
    ASSERT_TRUE(cell);
    // Compares shared pointers, so it is identity that must differ, not content. A shared instance
    // would carry one row's state into another.
    EXPECT_NE(ui::NibRegistry::load(r.identifier), cell) << "each load builds a new row";
    auto [marker, title] = r.markerAndTitle(cell);
    ASSERT_TRUE(marker && title);
    EXPECT_TRUE(marker->isHidden()) << "markers show only in selection mode";

    // Widens the row and forces a layout pass, since the frames read below are stale until layout
    // has run.
    cell->setFrame({{0, 0}, {768, mediaListRowHeight}});
    cell->layoutIfNeeded();
    const double right = cell->contentView()->bounds().size.width;
    auto markerFrame = marker->frame();
    auto titleFrame = title->frame();
    // The marker's right edge keeps a 16 point margin: in a content view 768 wide it ends at 752.
    EXPECT_DOUBLE_EQ(markerFrame.origin.x + markerFrame.size.width, right - 16);
    EXPECT_DOUBLE_EQ(markerFrame.origin.y + markerFrame.size.height / 2, mediaListRowHeight / 2);
    EXPECT_LT(titleFrame.origin.x + titleFrame.size.width, markerFrame.origin.x);
    // Half of 768 is 384. A title that kept a fixed narrow width would fail here even though it
    // stays clear of the marker.
    EXPECT_GT(titleFrame.size.width, 768 / 2) << "the title takes the room the wider row gives";
  }
}

// Calls setupAppearance() twice and expects the second call to add nothing, then checks fonts,
// colours and the final layout.
TEST_F(MediaListCellsTest, HeaderIsStyledAndPlacedOnce) {
  auto header = std::make_shared<HeaderView>("sectionView");
  EXPECT_FALSE(header->isInit);
  header->button->setTitle("Select", ui::ControlState::normal);
  header->label->setText("May 2024");
  header->setFrame({{0, 0}, {375, 44}});

  header->setupAppearance();
  const auto& content = header->contentView();
  // Copies taken after the first call. They are compared with the lists after the second, so a
  // repeated subview or constraint would show up.
  const auto subviews = content->subviews();
  const auto constraints = content->constraints();
  header->setupAppearance();
  EXPECT_TRUE(header->isInit);
  EXPECT_EQ(content->subviews(), subviews);
  // Order counts too: the label comes first and the button is in front of it.
  EXPECT_EQ(content->subviews(), (std::vector<ui::ViewPtr>{header->label, header->button}));
  EXPECT_EQ(content->constraints(), constraints);

  EXPECT_EQ(header->label->font(), graphics::Font::named("HelveticaNeue", 16));
  EXPECT_EQ(header->label->textColor(), kLabel);
  EXPECT_EQ(header->label->lineBreakMode(), ui::LineBreakMode::wordWrap);
  EXPECT_EQ(header->button->titleLabel()->font(), graphics::Font::named("HelveticaNeue", 16));
  EXPECT_EQ(header->button->titleColor(ui::ControlState::normal), (Color{0, 0x97 / 255.0, 0x97 / 255.0, 1}));
  EXPECT_EQ(content->backgroundColor(), graphics::namedColor("HeaderOrFooter"));

  header->layoutIfNeeded();
  auto label = header->label->frame();
  auto button = header->button->frame();
  const double width = content->bounds().size.width;
  const double middle = content->bounds().size.height / 2;
  EXPECT_DOUBLE_EQ(button.origin.x + button.size.width, width - 16);
  EXPECT_DOUBLE_EQ(label.origin.x, 16);
  // The label fills what the button leaves: it runs from 16 to 16 points before the button, so a
  // wider button title shortens the label.
  EXPECT_DOUBLE_EQ(label.origin.x + label.size.width, button.origin.x - 16);
  EXPECT_DOUBLE_EQ(label.origin.y + label.size.height / 2, middle);
  EXPECT_DOUBLE_EQ(button.origin.y + button.size.height / 2, middle);
  EXPECT_GT(button.size.width, 0);
}

}  // namespace
