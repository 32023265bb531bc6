#include "app/browse/GroupChooser.h"

#include <algorithm>
#include <utility>

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"

namespace {

// The room the drop-down arrow keeps for itself begins this far before the arrow.
constexpr double kArrowRoomGap = 4;

}  // namespace

GroupChooser showGroupChooser(ui::View& host, std::vector<std::string> titles, double width, double height,
                              std::optional<int> selected, std::function<void(int)> onChosen,
                              std::function<void()> onDimmingTap) {
  auto chooser = std::make_shared<ui::SegmentedControl>(std::move(titles));
  chooser->setFrame({{0, host.safeAreaInsets().top}, {width, height}});
  chooser->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleRightMargin);
  chooser->setSegmentEdgeInset({0, 12, 0, 12});
  chooser->setSelectionStyle(ui::SegmentedControl::SelectionStyle::fullWidthStripe);
  chooser->setSelectionIndicatorLocation(ui::SegmentedControl::SelectionIndicatorLocation::down);
  chooser->setSegmentWidthStyle(ui::SegmentedControl::SegmentWidthStyle::dynamic);
  chooser->setSelectionIndicatorHeight(2);
  chooser->setBackgroundColor(assetColor("Background"));
  const auto font = graphics::Font::named("Helvetica Light", 16);
  chooser->setTitleTextAttributes({font, assetColor("Label")});
  chooser->setSelectedTitleTextAttributes({font, kAccentColor});
  chooser->setSelectionIndicatorColor(kAccentColor);

  auto tap = std::make_shared<std::function<void()>>(std::move(onDimmingTap));
  if (auto arrowImage = graphics::Image::named("Nav_View_Arrow")) {
    const auto size = arrowImage->size();
    const double inset = host.bounds().size.width > 400 ? 23 : 19;
    const double x = width - size.width - inset;
    // The arrow has the end of the bar to itself: the segments run under this opaque room rather
    // than beneath the arrow, and they can scroll clear of it, so that no title stays hidden in a
    // narrow window. A title that would reach into the room is covered whole, not cut into a
    // stray letter. The room is the arrow's control: a click on the arrow folds the chooser up,
    // as the filter bar's arrow opened it.
    const double roomWidth = width - std::max(0.0, x - kArrowRoomGap);
    const double arrowFromEnd = width - x;
    auto room = ui::Button::make(ui::ButtonType::custom, {{width - roomWidth, 0}, {roomWidth, height}});
    room->setBackgroundColor(assetColor("Background"));
    room->addTarget(room.get(), ui::ControlEvent::touchUpInside, [tap](auto&&...) { (*tap)(); });
    auto arrow = std::make_shared<ui::ImageView>(*arrowImage);
    arrow->setFrame({{x, 0}, size});
    for (const ui::ViewPtr& end : {ui::ViewPtr(room), ui::ViewPtr(arrow)}) {
      end->setAutoresizingMask(ui::AutoresizingMask::flexibleLeftMargin);
      chooser->addSubview(end);
    }
    chooser->setTrailingContentInset(roomWidth);
    // Both keep their place at the end of the bar while the segments scroll (the bounds' origin).
    std::weak_ptr<ui::SegmentedControl> weakChooser = chooser;
    std::weak_ptr<ui::View> weakRoom = room;
    std::weak_ptr<ui::View> weakArrow = arrow;
    chooser->scrollOffsetChangeBlock = [weakChooser, weakRoom, weakArrow, roomWidth, arrowFromEnd](double offset) {
      auto bar = weakChooser.lock();
      if (!bar) return;
      const double end = offset + bar->bounds().size.width;
      double roomLeft = end - roomWidth;
      const auto& titleInset = bar->segmentEdgeInset();
      for (const auto& segment : bar->segmentFrames()) {
        const double titleLeft = segment.origin.x + titleInset.left;
        const double titleRight = segment.origin.x + segment.size.width - titleInset.right;
        if (titleLeft >= offset && titleLeft < roomLeft && titleRight > roomLeft) roomLeft = titleLeft;
      }
      if (auto shown = weakRoom.lock()) shown->setFrame({{roomLeft, 0}, {end - roomLeft, shown->frame().size.height}});
      if (auto shown = weakArrow.lock()) {
        auto frame = shown->frame();
        frame.origin.x = end - arrowFromEnd;
        shown->setFrame(frame);
      }
    };
    chooser->scrollOffsetChangeBlock(chooser->scrollOffset());
  }

  auto dimming = ui::Button::make(ui::ButtonType::custom, {{0, 0}, host.bounds().size});
  dimming->setTitle("", ui::ControlState::normal);
  dimming->setBackgroundColor(graphics::Color{1, 1, 1, 0.1});
  dimming->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  dimming->addTarget(dimming.get(), ui::ControlEvent::touchUpInside, [tap](auto&&...) { (*tap)(); });
  // Escape closes the chooser as a tap on the layer does; the screen under it stays.
  dimming->setEscapeAction([tap] { (*tap)(); });

  host.addSubview(dimming);
  host.addSubview(chooser);
  if (selected) chooser->setSelectedSegmentIndex(*selected, false);
  chooser->indexChangeBlock = std::move(onChosen);
  return {chooser, dimming};
}

void slideTabList(ui::View& host, const ui::ViewPtr& list, bool in, double duration,
                  std::function<void()> hideIfStillOwner) {
  list->setHidden(false);
  auto frame = list->frame();
  const double rest = host.safeAreaInsets().top;
  const double below = rest + frame.size.height;
  frame.origin.y = in ? below : rest;
  list->setFrame(frame);
  ui::View::animate(
      duration,
      [list, in, rest, below] {
        auto moved = list->frame();
        moved.origin.y = in ? rest : below;
        list->setFrame(moved);
      },
      [in, hide = std::move(hideIfStillOwner)](bool) {
        if (!in) hide();
      });
}
