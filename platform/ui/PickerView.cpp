/*
 * Builds a picker out of one snapping scroll view per component, laid side by side over a shared
 * band. Setting the data source or the delegate rebuilds the columns, and each column then asks
 * the picker for its row count, row height and titles. User motion ends in the column's
 * cameToRest, which aligns the list to a row and, if that row is new, reports through the picker
 * to the delegate. A column stores the selected row separately from its scroll offset, so
 * programmatic selection can update it first and stay silent.
 */
#include "platform/ui/PickerView.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace ui {

namespace {

constexpr graphics::Color kBandColor{0.46, 0.46, 0.5, 0.12};
constexpr graphics::Color kTextColor{0, 0, 0, 1};
constexpr double kBandInset = 8;
constexpr double kBandCornerRadius = 8;
// Rows away from the band fade to this share of their colour at half the picker's height.
constexpr double kFarRowAlpha = 0.35;

}  // namespace

// One component: a vertical scroll view that keeps a label for each visible row and always comes
// to rest with a row in the middle of its bounds.
class PickerView::Column : public ScrollView, public ScrollViewDelegate {
 public:
  Column(PickerView* picker, int component) : picker_(picker), component_(component) {
    setShowsVerticalScrollIndicator(false);
    setShowsHorizontalScrollIndicator(false);
    setAlwaysBounceVertical(true);
    setDecelerationRate(fastDecelerationRate);
    // Transparent, so that the band, which lies beneath the columns, shows through.
    setBackgroundColor(graphics::Color{0, 0, 0, 0});
  }

  // Separate from the constructor because shared_from_this needs an owning shared_ptr; call it
  // once, right after make_shared.
  void start() {
    setDelegate(std::static_pointer_cast<Column>(shared_from_this()));
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addTarget(this, [this](GestureRecognizer& recognizer) {
      if (recognizer.state() == GestureState::ended) tapped(recognizer.locationIn(this));
    });
    addGestureRecognizer(tap);
  }

  ~Column() override {
    if (wheelTimer_) wheelTimer_->cancel();
  }

  int rows() const { return rows_; }
  double rowHeight() const { return rowHeight_; }
  // `selected_` stays 0 in a column without rows, so the empty case is told apart here.
  int selected() const { return rows_ > 0 ? selected_ : -1; }

  // Drops the labels, since their titles may be out of date, and lets place() make new ones. A
  // selection past the new end moves to the last row (7 becomes 4 when 5 rows remain) without a
  // word to the delegate. The row height is kept at 1 or more because the offset arithmetic
  // divides by it.
  void reload() {
    rows_ = std::max(0, picker_->dataSourceRows(component_));
    rowHeight_ = std::max(1.0, picker_->rowHeightFor(component_));
    for (auto& [row, label] : labels_) label->removeFromSuperview();
    labels_.clear();
    selected_ = rows_ > 0 ? std::clamp(selected_, 0, rows_ - 1) : 0;
    place();
  }

  void select(int row, bool animated) {
    if (rows_ <= 0) return;
    // Set before the scroll, so that cameToRest finds the row already selected when the animation
    // ends and the delegate hears nothing.
    selected_ = std::clamp(row, 0, rows_ - 1);
    setContentOffset({0, offsetFor(selected_)}, animated);
  }

  // Sizes the content and the insets to the bounds and puts the selected row in the middle.
  void place() {
    const double width = bounds().size.width;
    setContentSize({width, rows_ * rowHeight_});
    // The insets let the first and last rows reach the middle. At height 216 and row height 32 the
    // edge is 92, so row 3 rests at offset 3 * 32 - 92 = 4, and its centre, 112, is the middle of
    // the visible 4 to 220. They must be set before offsetFor, which reads the top inset.
    const double edge = std::max(0.0, (bounds().size.height - rowHeight_) / 2);
    setContentInset({edge, 0, edge, 0});
    // A list in motion keeps its offset; it is aligned when it comes to rest.
    if (!isDragging() && !isDecelerating()) setContentOffset({0, offsetFor(selected_)});
    // Needed even if the offset did not change, as the width, row height or labels may have.
    tile();
  }

  std::shared_ptr<Label> labelFor(int row) const {
    auto found = labels_.find(row);
    return found == labels_.end() ? nullptr : found->second;
  }

  void refreshLooks() {
    for (auto& [row, label] : labels_) {
      label->setFont(picker_->font_);
      label->setTextColor(picker_->textColor_);
    }
  }

  // --- ScrollViewDelegate ---
  void scrollViewWillEndDragging(ScrollView&, graphics::Point, graphics::Point& target) override {
    // Moves the landing point itself, so the deceleration ends on a row: with the edge of 92 and
    // rows of 32, a target of 50 is 4.44 rows along, and becomes row 4 at offset 36.
    target.y = offsetFor(rowNear(target.y));
  }
  void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) override {
    // Otherwise scrollViewDidEndDecelerating makes the call once the list has stopped.
    if (!willDecelerate) cameToRest();
  }
  void scrollViewDidEndDecelerating(ScrollView&) override { cameToRest(); }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override { cameToRest(); }

  void scrollWheel(graphics::Point location, graphics::Point delta) override {
    ScrollView::scrollWheel(location, delta);
    if (!isScrollEnabled()) return;
    // Each wheel event restarts the wait, so the snap comes only after the wheel has paused for
    // wheelSettleDelay. The block holds the column weakly, so a pending wait does not keep it
    // alive.
    if (wheelTimer_) wheelTimer_->cancel();
    std::weak_ptr<LayoutItem> weak = weak_from_this();
    wheelTimer_ = dispatch::main().after(wheelSettleDelay, [weak] {
      if (auto column = std::static_pointer_cast<Column>(weak.lock())) {
        column->wheelTimer_.reset();
        column->cameToRest();
      }
    });
  }

 protected:
  void contentOffsetDidChange() override { tile(); }

 private:
  double offsetFor(int row) const { return row * rowHeight_ - contentInset().top; }
  int rowNear(double offsetY) const {
    if (rows_ <= 0) return 0;
    const double row = std::round((offsetY + contentInset().top) / rowHeight_);
    // Clamped while still a double, so an offset pulled far past either end gives the first or
    // last row and the cast stays within int.
    return static_cast<int>(std::clamp(row, 0.0, static_cast<double>(rows_ - 1)));
  }

  // The list stopped: it is pulled onto the nearest row, and the picker hears of a new row.
  void cameToRest() {
    // A drag in progress brings its own call when it ends.
    if (rows_ <= 0 || isDragging()) return;
    const int row = rowNear(contentOffset().y);
    const double aligned = offsetFor(row);
    // Half a point of tolerance ends the cycle: a larger gap is animated and checked again, a
    // smaller one is closed at once below.
    if (std::abs(contentOffset().y - aligned) > 0.5) {
      setContentOffset({0, aligned}, true);
      return;  // the end of that animation comes back here
    }
    if (contentOffset().y != aligned) setContentOffset({0, aligned});
    if (row == selected_) return;
    // Stored before the report, because the picker reads the selected row back to pass it on.
    selected_ = row;
    picker_->columnCameToRest(component_);
  }

  void tapped(graphics::Point point) {
    if (rows_ <= 0) return;
    const int row = static_cast<int>(std::floor(point.y / rowHeight_));
    // The insets leave blank space above the first row and below the last; taps there are ignored.
    if (row < 0 || row >= rows_) return;
    // Unlike select(), this leaves `selected_` alone, so the end of the animation counts as a new
    // row and reaches the delegate.
    setContentOffset({0, offsetFor(row)}, true);
  }

  // Keeps a label for each row that shows, fading rows as they leave the middle.
  void tile() {
    const double top = contentOffset().y;
    const double height = bounds().size.height;
    // For offset -92 and height 216 the range is rows 0 to 4, the last one just past the edge.
    // Without rows, `last` is -1: the labels are all removed and none is made.
    const int first = std::max(0, static_cast<int>(std::floor(top / rowHeight_)));
    const int last = std::min(rows_ - 1, static_cast<int>(std::ceil((top + height) / rowHeight_)));
    for (auto it = labels_.begin(); it != labels_.end();) {
      if (it->first < first || it->first > last) {
        it->second->removeFromSuperview();
        it = labels_.erase(it);
      } else {
        ++it;
      }
    }
    const double middle = top + height / 2;
    // At least one row high, so a picker without height does not divide by zero.
    const double reach = std::max(rowHeight_, height / 2);
    for (int row = first; row <= last; ++row) {
      auto& label = labels_[row];
      if (!label) {
        label = Label::make();
        label->setTextAlignment(TextAlignment::center);
        label->setFont(picker_->font_);
        label->setTextColor(picker_->textColor_);
        // The title is asked for only when the label is made; a row that leaves the range and
        // returns asks again.
        label->setText(picker_->titleFor(row, component_).value_or(""));
        addSubview(label);
      }
      label->setFrame({{0, row * rowHeight_}, {bounds().size.width, rowHeight_}});
      const double distance = std::min(1.0, std::abs(row * rowHeight_ + rowHeight_ / 2 - middle) / reach);
      // At height 216, a row two places from the middle is 64 / 108 = 0.59 of the way out, which
      // gives an alpha of about 0.61.
      label->setAlpha(1.0 - (1.0 - kFarRowAlpha) * distance);
    }
  }

  // Not owned, and used whenever the column tiles or reports, so the picker has to outlive that
  // use.
  PickerView* picker_;
  int component_;
  int rows_ = 0;
  double rowHeight_ = 32;
  int selected_ = 0;
  std::map<int, std::shared_ptr<Label>> labels_;
  dispatch::WorkItemPtr wheelTimer_;
};

PickerView::PickerView() {
  setUp();
}

PickerView::PickerView(const graphics::Rect& frame) : View(frame) {
  setUp();
}

PickerView::~PickerView() = default;

void PickerView::setUp() {
  textColor_ = kTextColor;
  font_ = graphics::Font::system(21);
  band_ = View::make();
  band_->setBackgroundColor(kBandColor);
  band_->setCornerRadius(kBandCornerRadius);
  band_->setUserInteractionEnabled(false);
  // Added before any column, which puts it behind the rows.
  addSubview(band_);
  setClipsToBounds(true);
}

void PickerView::setDataSource(const std::shared_ptr<PickerViewDataSource>& dataSource) {
  dataSource_ = dataSource;
  rebuildColumns();
}

void PickerView::setDelegate(const std::shared_ptr<PickerViewDelegate>& delegate) {
  delegate_ = delegate;
  // Row heights and titles come from the delegate, so a new one makes the present rows stale.
  reloadAllComponents();
}

int PickerView::dataSourceRows(int component) {
  auto source = dataSource_.lock();
  return source ? source->numberOfRowsInComponent(*this, component) : 0;
}

double PickerView::rowHeightFor(int component) {
  auto delegate = delegate_.lock();
  return delegate ? delegate->rowHeightForComponent(*this, component) : 32;
}

std::optional<std::string> PickerView::titleFor(int row, int component) {
  auto delegate = delegate_.lock();
  return delegate ? delegate->titleForRow(*this, row, component) : std::nullopt;
}

void PickerView::rebuildColumns() {
  auto source = dataSource_.lock();
  const int wanted = source ? std::max(0, source->numberOfComponents(*this)) : 0;
  // Columns come and go only at the end, so each survivor's component number still matches its
  // index and its selection is kept.
  while (static_cast<int>(columns_.size()) > wanted) {
    columns_.back()->removeFromSuperview();
    columns_.pop_back();
  }
  while (static_cast<int>(columns_.size()) < wanted) {
    auto column = std::make_shared<Column>(this, static_cast<int>(columns_.size()));
    column->start();
    addSubview(column);
    columns_.push_back(column);
  }
  for (auto& column : columns_) column->reload();
  // New columns have no frame yet, and the band takes its height from the first column.
  setNeedsLayout();
}

void PickerView::reloadAllComponents() {
  rebuildColumns();
}

void PickerView::reloadComponent(int component) {
  if (component < 0 || component >= numberOfComponents()) return;
  columns_[static_cast<size_t>(component)]->reload();
}

int PickerView::numberOfRowsInComponent(int component) const {
  if (component < 0 || component >= numberOfComponents()) return 0;
  return columns_[static_cast<size_t>(component)]->rows();
}

double PickerView::rowHeightForComponent(int component) const {
  if (component < 0 || component >= numberOfComponents()) return 0;
  return columns_[static_cast<size_t>(component)]->rowHeight();
}

void PickerView::selectRow(int row, int component, bool animated) {
  if (component < 0 || component >= numberOfComponents()) return;
  columns_[static_cast<size_t>(component)]->select(row, animated);
}

int PickerView::selectedRowInComponent(int component) const {
  if (component < 0 || component >= numberOfComponents()) return -1;
  return columns_[static_cast<size_t>(component)]->selected();
}

void PickerView::setSelectionBandColor(graphics::Color color) {
  band_->setBackgroundColor(color);
}

void PickerView::setTextColor(graphics::Color color) {
  textColor_ = color;
  for (auto& column : columns_) column->refreshLooks();
}

void PickerView::setFont(graphics::Font font) {
  font_ = std::move(font);
  for (auto& column : columns_) column->refreshLooks();
}

std::shared_ptr<Label> PickerView::labelForRow(int row, int component) const {
  if (component < 0 || component >= numberOfComponents()) return nullptr;
  return columns_[static_cast<size_t>(component)]->labelFor(row);
}

std::shared_ptr<ScrollView> PickerView::scrollViewForComponent(int component) const {
  if (component < 0 || component >= numberOfComponents()) return nullptr;
  return columns_[static_cast<size_t>(component)];
}

void PickerView::layoutSubviews() {
  View::layoutSubviews();
  const graphics::Size size = bounds().size;
  const double bandHeight = columns_.empty() ? 0 : columns_.front()->rowHeight();
  band_->setFrame(
      {{kBandInset, (size.height - bandHeight) / 2}, {std::max(0.0, size.width - 2 * kBandInset), bandHeight}});
  const double width = columns_.empty() ? 0 : size.width / static_cast<double>(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    const graphics::Rect frame{{width * static_cast<double>(i), 0}, {width, size.height}};
    // place() returns an idle column to its selected row, so a layout pass that leaves the frame
    // unchanged must not call it.
    if (columns_[i]->frame() != frame) {
      columns_[i]->setFrame(frame);
      columns_[i]->place();
    }
  }
}

void PickerView::columnCameToRest(int component) {
  if (auto delegate = delegate_.lock()) {
    delegate->didSelectRow(*this, selectedRowInComponent(component), component);
  }
}

}  // namespace ui
