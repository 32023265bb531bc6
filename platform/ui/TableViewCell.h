#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/EdgeInsets.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ui {

class Switch;

// The built-in arrangements of a cell's text and image.
enum class TableViewCellStyle {
  defaultStyle,  // image, then one text line
  subtitle,      // the detail text under the text
  value1,        // the detail text right-aligned on the same line
};

enum class TableViewCellAccessoryType { none, disclosureIndicator, checkmark };

// How a selected or highlighted cell shows it: with its selected background view, or not at all.
enum class TableViewCellSelectionStyle { none, defaultStyle };

// One row of a table view. Custom content goes into `contentView`; the built-in labels and image
// view are made on first use and laid out by the style. The table places the cell, keeps its
// separator and drives its selected and highlighted states; a cell taken from the reuse pool gets
// prepareForReuse before it is handed out again. Main thread only.
class TableViewCell : public View {
 public:
  // Room kept at the right for a standard accessory (the display layer draws the mark there).
  static constexpr double accessoryWidth = 38;
  // Left and right margin of the built-in labels.
  static constexpr double textMargin = 16;
  // Above and below the built-in labels of a cell that sizes itself; one line of text in the
  // standard font then makes the standard row.
  static constexpr double textVerticalMargin = 11;
  static constexpr double standardHeight = 44;

  explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::defaultStyle, std::string reuseIdentifier = {});
  static std::shared_ptr<TableViewCell> make(TableViewCellStyle style = TableViewCellStyle::defaultStyle,
                                             std::string reuseIdentifier = {}) {
    return std::make_shared<TableViewCell>(style, std::move(reuseIdentifier));
  }

  TableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  // Set by the table for cells its registered factories make.
  void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }

  const ViewPtr& contentView() const { return contentView_; }
  const LabelPtr& textLabel();
  // None for the default style, which has no detail text.
  LabelPtr detailTextLabel();
  const ImageViewPtr& imageView();

  TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
  void setAccessoryType(TableViewCellAccessoryType type);
  // Takes the place of the standard accessory, at the right, vertically centred.
  const ViewPtr& accessoryView() const { return accessoryView_; }
  void setAccessoryView(const ViewPtr& view);
  // The switch of a row that holds only text, pictures and a switch as its accessory, as a
  // settings row does: a tap anywhere on the row is the switch's (TableView). Null for any other
  // row, and while the switch is hidden or disabled.
  std::shared_ptr<Switch> rowSwitch() const;

  TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(TableViewCellSelectionStyle style);
  // Behind the content; the selected one shows only while selected or highlighted.
  const ViewPtr& backgroundView() const { return backgroundView_; }
  void setBackgroundView(const ViewPtr& view);
  // A light grey view unless set.
  const ViewPtr& selectedBackgroundView();
  void setSelectedBackgroundView(const ViewPtr& view);

  bool isSelected() const { return selected_; }
  bool isHighlighted() const { return highlighted_; }
  // The table calls these; subclasses override them to show the state their own way (and call
  // the base). `animated` is a hint: the base changes at once.
  virtual void setSelected(bool selected, bool animated);
  virtual void setHighlighted(bool highlighted, bool animated);
  void setSelected(bool selected) { setSelected(selected, false); }
  void setHighlighted(bool highlighted) { setHighlighted(highlighted, false); }

  // Called when the table hands the cell out again from its reuse pool; the base clears the
  // selected and highlighted states.
  virtual void prepareForReuse();

  // The thin line the table keeps under the cell (its colour, inset and visibility are the
  // table's).
  const ViewPtr& separatorView() const { return separator_; }
  // The cell's own inset of its separator line; nothing takes the table's.
  const std::optional<EdgeInsets>& separatorInset() const { return separatorInset_; }
  void setSeparatorInset(std::optional<EdgeInsets> inset);

  // The display layer draws the standard accessory mark (in the room kept for it) for cells.
  std::type_index contentType() const override { return typeid(TableViewCell); }
  void layoutSubviews() override;

  // The height a cell of the target's width needs: the content view measured by its constraints
  // at the width the accessory leaves it, and at least what the built-in labels with text need
  // (their wrapped lines, textVerticalMargin above and below, standardHeight at the least).
  // The width is the content view's plus the accessory's room.
  using View::systemLayoutSizeFitting;
  graphics::Size systemLayoutSizeFitting(graphics::Size targetSize, LayoutPriority horizontalFittingPriority,
                                         LayoutPriority verticalFittingPriority) override;

 private:
  void updateStateViews();
  // The content view's width in a cell `width` wide.
  double contentWidthFor(double width) const;
  // Where the built-in text starts in a cell `height` high.
  double textLeftFor(double height) const;
  double builtInTextHeight(double contentWidth) const;

  TableViewCellStyle style_;
  std::string reuseIdentifier_;
  ViewPtr contentView_;
  LabelPtr textLabel_;
  LabelPtr detailTextLabel_;
  ImageViewPtr imageView_;
  TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::none;
  ViewPtr accessoryView_;
  TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::defaultStyle;
  ViewPtr backgroundView_;
  ViewPtr selectedBackgroundView_;
  ViewPtr separator_;
  std::optional<EdgeInsets> separatorInset_;
  bool selected_ = false;
  bool highlighted_ = false;
};

using TableViewCellPtr = std::shared_ptr<TableViewCell>;

}  // namespace ui
