/*
 * Builds the picker's row in code: a centred label of fixed font size, pinned to all four edges of
 * the content view.
 */
#include "app/playback/RendererTableViewCell.h"

#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

namespace {

constexpr double kSideInset = 16;
constexpr double kFontSize = 17;

}  // namespace

RendererTableViewCell::RendererTableViewCell()
    : ui::TableViewCell(ui::TableViewCellStyle::defaultStyle, reuseIdentifier) {}

std::shared_ptr<RendererTableViewCell> RendererTableViewCell::make() {
  auto cell = std::make_shared<RendererTableViewCell>();
  auto label = ui::Label::make();
  label->setFont(graphics::Font::system(kFontSize));
  label->setTextAlignment(ui::TextAlignment::center);
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  const auto& content = cell->contentView();
  content->addSubview(label);
  using ui::LayoutAttribute;
  // The right inset is negative because it counts inward from the right edge: in a row 300 wide
  // the label runs from 16 to 284.
  ui::LayoutConstraint::activate({
      ui::pin(label, content, LayoutAttribute::left, kSideInset),
      ui::pin(label, content, LayoutAttribute::right, -kSideInset),
      ui::pin(label, content, LayoutAttribute::top),
      ui::pin(label, content, LayoutAttribute::bottom),
  });
  // Only a weak reference, so it is the content view that keeps the label alive after this
  // returns.
  cell->name = label;
  return cell;
}
