/*
 * Holds the layout steps that the diagnostic screens share: one function fills a root view with a
 * self-sizing table, the other builds a section header. Neither keeps state, and the caller
 * supplies the sizes and colours.
 */
#include "app/Views/CellStyle.h"

#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/Label.h"

using ui::LayoutAttribute;

void installSelfSizingTable(const ui::ViewPtr& root, const ui::TableViewPtr& table, double estimatedRowHeight) {
  table->setTranslatesAutoresizingMaskIntoConstraints(false);
  root->addSubview(table);
  ui::LayoutConstraint::activate({
      ui::pin(table, root, LayoutAttribute::left),
      ui::pin(table, root, LayoutAttribute::right),
      ui::pin(table, root, LayoutAttribute::top),
      ui::pin(table, root, LayoutAttribute::bottom),
  });
  // Row heights come from each cell's own constraints, so cells must be constrained from top to
  // bottom. The estimate stands in until a row is measured.
  table->setRowHeight(ui::tableViewAutomaticDimension);
  table->setEstimatedRowHeight(estimatedRowHeight);
  table->setTableHeaderView(ui::View::make());
  table->setTableFooterView(ui::View::make({{0, 0}, {root->bounds().size.width, 1}}));
}

ui::ViewPtr makeSectionHeader(double width, double height, std::optional<graphics::Color> background,
                              const std::optional<std::string>& title) {
  auto header = ui::View::make({{0, 0}, {width, height}});
  header->setBackgroundColor(background);
  if (!title) return header;
  auto label = ui::Label::make();
  label->setText(*title);
  label->setTextColor(assetColor("Label"));
  label->setFont(graphics::Font::system(kSystemFontSize));
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  header->addSubview(label);
  // The offset is from the middle: in a header 40 points high the label's centre lies 24 points
  // from the top.
  ui::LayoutConstraint::activate({
      ui::pin(label, header, LayoutAttribute::left, 20),
      ui::pin(label, header, LayoutAttribute::centerY, 4),
  });
  return header;
}
