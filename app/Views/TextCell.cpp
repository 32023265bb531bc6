/*
 * Shows text over as many lines as it needs. The constructor makes a presentable empty row with a
 * disclosure indicator; `configure` then sets text, font and accessory together. That accessory in
 * turn decides whether highlight and selection reach the base.
 */
#include "app/Views/TextCell.h"

#include "app/Views/CellStyle.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"

using ui::LayoutAttribute;

TextCell::TextCell(ui::TableViewCellStyle style, std::string identifier)
    : ui::TableViewCell(style, std::move(identifier)) {
  setBackgroundColor(graphics::namedColor("Background"));
  const ui::ViewPtr& content = contentView();
  textView->setTranslatesAutoresizingMaskIntoConstraints(false);
  content->addSubview(textView);
  // No line limit: pinned at all four edges, the label's wrapped height plus 20 above and below
  // gives the row's height.
  textView->setNumberOfLines(0);
  textView->setLineBreakMode(ui::LineBreakMode::wordWrap);
  textView->setFont(graphics::Font::system(kSystemFontSize));
  textView->setTextColor(assetColor("Label"));
  // A space keeps an unfilled row one line high.
  textView->setText(" ");
  ui::LayoutConstraint::activate({
      ui::pin(textView, content, LayoutAttribute::left, 20),
      ui::pin(textView, content, LayoutAttribute::top, 20),
      ui::pin(textView, content, LayoutAttribute::right, -20),
      ui::pin(textView, content, LayoutAttribute::bottom, -20),
  });
  setAccessoryType(ui::TableViewCellAccessoryType::disclosureIndicator);
}

void TextCell::configure(const std::string& text, bool disclosure) {
  textView->setText(text);
  // Replaces the constructor's `kSystemFontSize`, so a configured row has its own size.
  textView->setFont(graphics::Font::system(16));
  // Set in both cases, because a reused cell may still carry the accessory of its previous row.
  setAccessoryType(disclosure ? ui::TableViewCellAccessoryType::disclosureIndicator
                              : ui::TableViewCellAccessoryType::none);
}

void TextCell::setHighlighted(bool highlighted, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setHighlighted(highlighted, animated);
}

void TextCell::setSelected(bool selected, bool animated) {
  if (accessoryType() != ui::TableViewCellAccessoryType::none) ui::TableViewCell::setSelected(selected, animated);
}
