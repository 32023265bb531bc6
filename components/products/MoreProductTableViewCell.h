#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A phone row of the more-products screen: one card. Made from the framework's interface file
// "MoreProductTableViewCell". Main thread only.
class MoreProductTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* nibName = "MoreProductTableViewCell";

  using ui::TableViewCell::TableViewCell;
  // A new cell from the interface file (the framework's own unless the app registered one).
  static std::shared_ptr<MoreProductTableViewCell> fromNib();

  std::weak_ptr<ui::View> boundsView;
  std::weak_ptr<ui::ImageView> productImageView;
  std::weak_ptr<ui::Label> productNameLabel;
};

// A tablet row: two cards side by side. Made from "MoreProduct4PadTableViewCell".
class MoreProduct4PadTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* nibName = "MoreProduct4PadTableViewCell";

  using ui::TableViewCell::TableViewCell;
  static std::shared_ptr<MoreProduct4PadTableViewCell> fromNib();

  std::weak_ptr<ui::View> productBoundView1;
  std::weak_ptr<ui::ImageView> productImageView1;
  std::weak_ptr<ui::Label> productTitleLabel1;
  std::weak_ptr<ui::View> productBoundView2;
  std::weak_ptr<ui::ImageView> productImageView2;
  std::weak_ptr<ui::Label> productTitleLabel2;
};
