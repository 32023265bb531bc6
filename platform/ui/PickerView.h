#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

namespace ui {

class PickerView;

// How many columns (components) a picker has and how many rows each column holds.
class PickerViewDataSource {
 public:
  virtual ~PickerViewDataSource() = default;
  virtual int numberOfComponents(PickerView& picker) = 0;
  virtual int numberOfRowsInComponent(PickerView& picker, int component) = 0;
};

// What the rows say and what the owner hears. All calls come on the main thread.
class PickerViewDelegate {
 public:
  virtual ~PickerViewDelegate() = default;
  virtual std::optional<std::string> titleForRow(PickerView& picker, int row, int component) {
    (void)picker, (void)row, (void)component;
    return std::nullopt;
  }
  virtual double rowHeightForComponent(PickerView& picker, int component) {
    (void)picker, (void)component;
    return 32;
  }
  // The user brought another row to rest in the centre band (never for selectRow).
  virtual void didSelectRow(PickerView& picker, int row, int component) { (void)picker, (void)row, (void)component; }
};

// A spinning list per component: the row resting in the band across the middle is the selected
// one. A drag or a wheel always comes to rest with a row centred (the content snaps to whole
// rows); a tap on a row off the centre turns the list to it. The owner hears didSelectRow once the
// list is at rest on a row that differs from the one selected before. Rows are made only for what
// is visible, so a column may hold many rows. Main thread only.
class PickerView : public View {
 public:
  // A wheel that stops for this long lets the column snap to the nearest row.
  static constexpr double wheelSettleDelay = 0.15;

  PickerView();
  explicit PickerView(const graphics::Rect& frame);
  ~PickerView() override;
  static std::shared_ptr<PickerView> make(const graphics::Rect& frame = {}) {
    return std::make_shared<PickerView>(frame);
  }

  // Both held weakly.
  void setDataSource(const std::shared_ptr<PickerViewDataSource>& dataSource);
  void setDelegate(const std::shared_ptr<PickerViewDelegate>& delegate);

  int numberOfComponents() const { return static_cast<int>(columns_.size()); }
  int numberOfRowsInComponent(int component) const;
  double rowHeightForComponent(int component) const;
  // Asks the data source and the delegate again; the selections are kept where they still fit.
  void reloadAllComponents();
  void reloadComponent(int component);

  // Turns the column to `row` (clamped into its rows); the delegate is not told.
  void selectRow(int row, int component, bool animated);
  // -1 for a column without rows or a component that does not exist.
  int selectedRowInComponent(int component) const;

  // The colour of the band behind the selected row and of the rows' text.
  void setSelectionBandColor(graphics::Color color);
  void setTextColor(graphics::Color color);
  void setFont(graphics::Font font);

  // The label showing `row` when it is on screen (for tests and for looks).
  std::shared_ptr<Label> labelForRow(int row, int component) const;
  // The scroll view of a column.
  std::shared_ptr<ScrollView> scrollViewForComponent(int component) const;
  const ViewPtr& selectionBand() const { return band_; }

  void layoutSubviews() override;

 private:
  class Column;
  friend class Column;

  void setUp();
  void rebuildColumns();
  void columnCameToRest(int component);
  int dataSourceRows(int component);
  double rowHeightFor(int component);
  std::optional<std::string> titleFor(int row, int component);

  std::weak_ptr<PickerViewDataSource> dataSource_;
  std::weak_ptr<PickerViewDelegate> delegate_;
  std::vector<std::shared_ptr<Column>> columns_;
  ViewPtr band_;
  graphics::Color textColor_;
  graphics::Font font_;
};

using PickerViewPtr = std::shared_ptr<PickerView>;

}  // namespace ui
