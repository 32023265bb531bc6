#pragma once

#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ui {

// A section header or footer of a table view that the table can reuse by identifier. Custom
// content goes into `contentView`; the text label (made on first use) is what the table shows
// for a section title. Main thread only.
class TableViewHeaderFooterView : public View {
 public:
  static constexpr double textMargin = 16;

  explicit TableViewHeaderFooterView(std::string reuseIdentifier = {});
  static std::shared_ptr<TableViewHeaderFooterView> make(std::string reuseIdentifier = {}) {
    return std::make_shared<TableViewHeaderFooterView>(std::move(reuseIdentifier));
  }

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }
  const ViewPtr& contentView() const { return contentView_; }
  const LabelPtr& textLabel();

  // Called when the table hands the view out again from its reuse pool.
  virtual void prepareForReuse() {}

  void layoutSubviews() override;

 private:
  std::string reuseIdentifier_;
  ViewPtr contentView_;
  LabelPtr textLabel_;
};

using TableViewHeaderFooterViewPtr = std::shared_ptr<TableViewHeaderFooterView>;

}  // namespace ui
