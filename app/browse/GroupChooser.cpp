#include "app/browse/GroupChooser.h"

#include <utility>

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"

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

  if (auto arrowImage = graphics::Image::named("Nav_View_Arrow")) {
    auto arrow = std::make_shared<ui::ImageView>(*arrowImage);
    const auto size = arrowImage->size();
    const double inset = host.bounds().size.width > 400 ? 23 : 19;
    const double x = width - size.width - inset;
    arrow->setFrame({{x, 0}, size});
    chooser->addSubview(arrow);
    // The segments scroll under the arrow, which stays at the end of the bar; the last one can
    // scroll clear of it, so that no title stays hidden under it in a narrow window.
    chooser->setTrailingContentInset(size.width + inset);
    std::weak_ptr<ui::ImageView> weakArrow = arrow;
    chooser->scrollOffsetChangeBlock = [weakArrow, x](double offset) {
      if (auto shown = weakArrow.lock()) {
        auto frame = shown->frame();
        frame.origin.x = x + offset;
        shown->setFrame(frame);
      }
    };
  }

  auto dimming = ui::Button::make(ui::ButtonType::custom, {{0, 0}, host.bounds().size});
  dimming->setTitle("", ui::ControlState::normal);
  dimming->setBackgroundColor(graphics::Color{1, 1, 1, 0.1});
  dimming->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  auto tap = std::make_shared<std::function<void()>>(std::move(onDimmingTap));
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
