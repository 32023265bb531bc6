#include "app/Views/HeaderView.h"

#include "app/model/ColorHex.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/LayoutConstraint.h"

void HeaderView::setupAppearance() {
  if (isInit) return;
  isInit = true;

  label->setFont(graphics::Font::named("HelveticaNeue", fontSize));
  if (auto color = graphics::namedColor("Label")) label->setTextColor(*color);
  label->setEnabled(true);
  label->setNumberOfLines(1);
  label->setLineBreakMode(ui::LineBreakMode::wordWrap);

  button->titleLabel()->setFont(graphics::Font::named("HelveticaNeue", fontSize));
  button->setTitleColor(colorFromHex("#009797", 1.0), ui::ControlState::normal);

  const auto& content = contentView();
  content->addSubview(label);
  content->addSubview(button);
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  button->setTranslatesAutoresizingMaskIntoConstraints(false);

  // The link keeps its text's width at the trailing edge, where every header shows it; the title
  // takes the rest of the row and gives way first when both do not fit. Without this the two
  // equally flexible views would share the slack differently from header to header and after
  // each change of the link's text.
  label->setContentHuggingPriority(ui::priorityDefaultLow - 1, ui::LayoutAxis::horizontal);
  label->setContentCompressionResistancePriority(ui::priorityDefaultHigh - 1, ui::LayoutAxis::horizontal);
  button->setContentHuggingPriority(ui::priorityDefaultLow + 1, ui::LayoutAxis::horizontal);
  button->setContentCompressionResistancePriority(ui::priorityDefaultHigh + 1, ui::LayoutAxis::horizontal);

  using ui::LayoutAttribute;
  using ui::LayoutConstraint;
  constexpr auto equal = ui::LayoutRelation::equal;
  LayoutConstraint::activate({
      LayoutConstraint::make(label, LayoutAttribute::centerY, equal, content, LayoutAttribute::centerY),
      LayoutConstraint::make(label, LayoutAttribute::left, equal, content, LayoutAttribute::left, 1, margin),
      LayoutConstraint::make(label, LayoutAttribute::right, equal, button, LayoutAttribute::left, 1, -margin),
      LayoutConstraint::make(button, LayoutAttribute::centerY, equal, content, LayoutAttribute::centerY),
      LayoutConstraint::make(button, LayoutAttribute::right, equal, content, LayoutAttribute::right, 1, -margin),
  });

  content->setBackgroundColor(graphics::namedColor("HeaderOrFooter"));
}
