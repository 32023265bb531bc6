#pragma once

#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewHeaderFooterView.h"

// The section header of grouped media lists ("sectionView"): the group's title at the left and a
// select / deselect button at the right. It builds its own subviews; the owner calls
// setupAppearance each time it hands the header out and fills label and button. Main thread only.
class HeaderView : public ui::TableViewHeaderFooterView {
 public:
  static constexpr double margin = 16;
  static constexpr double fontSize = 16;

  explicit HeaderView(std::string reuseIdentifier = {}) : ui::TableViewHeaderFooterView(std::move(reuseIdentifier)) {}

  // Styles the header and places label and button in the content view, once per header: a
  // reused header keeps what the first call did.
  void setupAppearance();

  const ui::LabelPtr label = ui::Label::make();
  const ui::ButtonPtr button = ui::Button::make();
  bool isInit = false;
};
