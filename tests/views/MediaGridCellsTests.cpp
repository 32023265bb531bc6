/*
 * Checks that the media grid's registered cells and section views come out of the collection view
 * connected, styled and laid out as expected. A table describes each reusable view by identifier
 * and by functions that pick its outlets, its initially hidden parts and its labels. The first
 * test walks that table, dequeuing each entry and applying the same checks to it. The second
 * resizes two kinds of tile and compares the frames of their parts. The fixture registers the
 * views with the grid before anything is dequeued.
 */
#include "app/Views/MediaGridCellNibs.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Views/MediaAlbumCollectionViewCell.h"
#include "app/Views/MediaCollectionViewFooter.h"
#include "app/Views/MediaCollectionViewHeader.h"
#include "app/Views/MediaFacesCollectionViewCell.h"
#include "app/Views/MediaRatedCollectionViewCell.h"
#include "app/Views/MediaVideoCollectionViewCell.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/NibRegistry.h"
#include "tests/support/TestSupport.h"

namespace {

using graphics::Color;

// What one reusable view of the grid must offer once dequeued: its outlets (required first),
// the views that show only in selection mode or only for some items, and its styling.
struct GridView {
  // The name the view is registered under; it must match exactly, including case, as in "Faces"
  // beside "album".
  const char* identifier;
  const char* kind;  // null for a cell
  // The functions take the dequeued view and return strong pointers locked from its outlets. An
  // unconnected outlet therefore arrives as a null entry, which the test can report.
  std::function<std::vector<ui::ViewPtr>(const ui::ViewPtr&)> outlets;
  std::function<std::vector<ui::ViewPtr>(const ui::ViewPtr&)> hiddenAtFirst;
  std::function<std::vector<ui::LabelPtr>(const ui::ViewPtr&)> labels;
  // The name of a colour, looked up when the view is checked.
  const char* background;
};

template <typename T>
std::shared_ptr<T> as(const ui::ViewPtr& view) {
  // Gives null when the view is of another class, which the tests also use to tell cells from
  // section views.
  return std::dynamic_pointer_cast<T>(view);
}

// The table is built on the first call and shared afterwards, so callers get a reference that
// stays valid for the whole run.
const std::vector<GridView>& gridViews() {
  static const std::vector<GridView> views{
      {"video", nullptr,
       [](const ui::ViewPtr& v) {
         auto c = as<MediaVideoCollectionViewCell>(v);
         return std::vector<ui::ViewPtr>{c->markedImage.lock(),    c->image.lock(),          c->duration.lock(),
                                         c->videoNameLabel.lock(), c->videoIndicator.lock(), c->selectedImage.lock(),
                                         c->selectedView.lock()};
       },
       [](const ui::ViewPtr& v) {
         auto c = as<MediaVideoCollectionViewCell>(v);
         // These three of the seven outlets must start hidden; the picture, the labels and the
         // video indicator are not checked for visibility.
         return std::vector<ui::ViewPtr>{c->markedImage.lock(), c->selectedImage.lock(), c->selectedView.lock()};
       },
       [](const ui::ViewPtr& v) {
         auto c = as<MediaVideoCollectionViewCell>(v);
         return std::vector<ui::LabelPtr>{c->videoNameLabel.lock(), c->duration.lock()};
       },
       "Background"},
      {"album", nullptr,
       [](const ui::ViewPtr& v) {
         auto c = as<MediaAlbumCollectionViewCell>(v);
         return std::vector<ui::ViewPtr>{c->backgroundImage.lock(), c->image.lock(), c->title.lock(),
                                         c->selectedImage.lock()};
       },
       [](const ui::ViewPtr& v) {
         return std::vector<ui::ViewPtr>{as<MediaAlbumCollectionViewCell>(v)->selectedImage.lock()};
       },
       [](const ui::ViewPtr& v) {
         return std::vector<ui::LabelPtr>{as<MediaAlbumCollectionViewCell>(v)->title.lock()};
       },
       "Background"},
      {"Faces", nullptr,
       [](const ui::ViewPtr& v) {
         auto c = as<MediaFacesCollectionViewCell>(v);
         return std::vector<ui::ViewPtr>{c->backgroudImage.lock(), c->image.lock(), c->title.lock()};
       },
       [](const ui::ViewPtr&) { return std::vector<ui::ViewPtr>{}; },
       [](const ui::ViewPtr& v) {
         return std::vector<ui::LabelPtr>{as<MediaFacesCollectionViewCell>(v)->title.lock()};
       },
       "Background"},
      {"Rated", nullptr,
       [](const ui::ViewPtr& v) {
         auto c = as<MediaRatedCollectionViewCell>(v);
         // This tile has no label and nothing that starts hidden, so its other two functions
         // return empty lists and the loops over them check nothing.
         return std::vector<ui::ViewPtr>{c->image.lock(), c->ratedImage.lock()};
       },
       [](const ui::ViewPtr&) { return std::vector<ui::ViewPtr>{}; },
       [](const ui::ViewPtr&) { return std::vector<ui::LabelPtr>{}; }, "Background"},
      {"itemHeader", ui::CollectionView::elementKindSectionHeader,
       [](const ui::ViewPtr& v) {
         auto h = as<MediaCollectionViewHeader>(v);
         return std::vector<ui::ViewPtr>{h->title.lock(), h->selectButton.lock()};
       },
       [](const ui::ViewPtr& v) {
         // The button must start hidden, while the title beside it is only checked for connection
         // and colour.
         return std::vector<ui::ViewPtr>{as<MediaCollectionViewHeader>(v)->selectButton.lock()};
       },
       [](const ui::ViewPtr& v) { return std::vector<ui::LabelPtr>{as<MediaCollectionViewHeader>(v)->title.lock()}; },
       "HeaderOrFooter"},
      {"itemFooter", ui::CollectionView::elementKindSectionFooter,
       [](const ui::ViewPtr& v) { return std::vector<ui::ViewPtr>{as<MediaCollectionViewFooter>(v)->title.lock()}; },
       [](const ui::ViewPtr&) { return std::vector<ui::ViewPtr>{}; },
       [](const ui::ViewPtr& v) { return std::vector<ui::LabelPtr>{as<MediaCollectionViewFooter>(v)->title.lock()}; },
       "Background"},
  };
  return views;
}

class MediaGridCellsTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Dequeuing looks views up by identifier, so registration has to come first.
    registerMediaGridViews(*grid_);
  }

  ui::ViewPtr dequeue(const GridView& view) {
    // The kind decides the call: section headers and footers are supplementary views and need it
    // along with the identifier, cells need the identifier alone.
    if (view.kind) return grid_->dequeueReusableSupplementaryView(view.kind, view.identifier, {0, 0});
    return grid_->dequeueReusableCell(view.identifier, {0, 0});
  }

  std::shared_ptr<ui::CollectionView> grid_ =
      ui::CollectionView::make({{0, 0}, {375, 600}}, ui::CollectionViewFlowLayout::make());
};

TEST_F(MediaGridCellsTest, GridDequeuesConnectedAndStyledViews) {
  // The named colour must exist, since the result is dereferenced here; all labels in the table
  // are compared with it.
  const Color label = *graphics::namedColor("Label");
  for (const auto& expected : gridViews()) {
    SCOPED_TRACE(expected.identifier);
    auto view = dequeue(expected);
    ASSERT_TRUE(view);
    ASSERT_TRUE(expected.outlets(view).front()) << "not the expected class";

    // Cells keep their content in the content view, the section views in themselves.
    auto cell = as<ui::CollectionViewCell>(view);
    // The background is set on this same holder, so both the outlet check and the colour check
    // below depend on choosing it by view type.
    const ui::View* holder = cell ? cell->contentView().get() : view.get();
    for (const auto& outlet : expected.outlets(view)) {
      // Stops at a null outlet, because the next check calls through the pointer.
      ASSERT_TRUE(outlet) << "an outlet is not connected";
      EXPECT_TRUE(outlet->isDescendantOf(holder));
    }
    for (const auto& mark : expected.hiddenAtFirst(view)) EXPECT_TRUE(mark->isHidden());
    for (const auto& text : expected.labels(view)) EXPECT_EQ(text->textColor(), label);
    EXPECT_EQ(holder->backgroundColor(), graphics::namedColor(expected.background));
  }
}

TEST_F(MediaGridCellsTest, TilesFollowTheSizeTheGridGives) {
  // Each tile is dequeued at its own index path, and none is given back for reuse in between, so
  // the grid has to build separate ones.
  auto video = as<MediaVideoCollectionViewCell>(grid_->dequeueReusableCell("video", {0, 0}));
  auto album = as<MediaAlbumCollectionViewCell>(grid_->dequeueReusableCell("album", {0, 1}));
  ASSERT_TRUE(video && album);
  EXPECT_NE(as<ui::View>(video), grid_->dequeueReusableCell("video", {0, 2}))
      << "each dequeue without reuse builds a tile";

  // The tablet's movie grid: tall tiles.
  video->setFrame({{0, 0}, {180, 270}});
  // A new frame alone does not move the subviews; the layout pass has to run before their frames
  // are read.
  video->layoutIfNeeded();
  auto picture = video->image.lock()->frame();
  EXPECT_DOUBLE_EQ(picture.size.width, 180);
  EXPECT_DOUBLE_EQ(picture.size.height, 270);
  auto check = video->selectedImage.lock()->frame();
  // In a tile 180 points wide the mark's right edge must lie beyond 170 and its top above 10,
  // which pins it near the corner without fixing its exact size.
  EXPECT_GT(check.origin.x + check.size.width, 170) << "the check mark stays in the top-right corner";
  EXPECT_LT(check.origin.y, 10);
  auto time = video->duration.lock()->frame();
  // The label's lower edge must fall within the last 10 of the tile's 270 points, and the next
  // check on it keeps it from running past the right side.
  EXPECT_GT(time.origin.y + time.size.height, 260) << "the running time stays at the bottom";
  EXPECT_LE(time.origin.x + time.size.width, 180);

  album->setFrame({{0, 0}, {160, 208}});
  album->layoutIfNeeded();
  auto title = album->title.lock()->frame();
  auto stack = album->backgroundImage.lock()->frame();
  EXPECT_DOUBLE_EQ(title.size.width, 160);
  // The title spans the full 160 points and ends at the tile's lower edge, 208, so the picture
  // above gets whatever height the title leaves.
  EXPECT_DOUBLE_EQ(title.origin.y + title.size.height, 208);
  EXPECT_DOUBLE_EQ(stack.origin.y + stack.size.height, title.origin.y) << "the picture ends where the title begins";
  auto thumbnail = album->image.lock()->frame();
  // The thumbnail lies inside the background picture with a margin at the left, right and bottom,
  // so the background shows around it. The top margin is not checked.
  EXPECT_GT(thumbnail.origin.x, stack.origin.x);
  EXPECT_LT(thumbnail.origin.x + thumbnail.size.width, stack.origin.x + stack.size.width);
  EXPECT_LT(thumbnail.origin.y + thumbnail.size.height, stack.origin.y + stack.size.height);
}

}  // namespace
