/*
 * Stretches a progress bar across the row and ignores highlight and selection changes. The
 * constructor places the bar and starts it empty; its value is then set through the public
 * `progressBar`.
 */
#include "app/Views/ProgressCell.h"

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "platform/ui/Constraints.h"

using ui::LayoutAttribute;

ProgressCell::ProgressCell(ui::TableViewCellStyle style, std::string identifier)
    : ui::TableViewCell(style, std::move(identifier)) {
  setBackgroundColor(graphics::namedColor("Background"));
  const ui::ViewPtr& content = contentView();
  // Needed so that the four edge constraints alone decide the bar's frame.
  progressBar->setTranslatesAutoresizingMaskIntoConstraints(false);
  content->addSubview(progressBar);
  progressBar->setProgressTintColor(kAccentColor);
  progressBar->setProgress(0, false);
  // The row has no accessory, so the content view spans the whole cell.
  ui::LayoutConstraint::activate({
      ui::pin(progressBar, content, LayoutAttribute::left, 20),
      ui::pin(progressBar, content, LayoutAttribute::top, 2),
      ui::pin(progressBar, content, LayoutAttribute::bottom, -16),
      ui::pin(progressBar, content, LayoutAttribute::right, -20),
  });
}

// Leaving out the base call is what suppresses the highlight.
void ProgressCell::setHighlighted(bool, bool) {}

void ProgressCell::setSelected(bool, bool) {}
