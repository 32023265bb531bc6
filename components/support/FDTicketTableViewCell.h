#pragma once

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A row of the ticket list: the status image, the subject and the status text. Made from the
// framework's interface file "FDTicketTableViewCell". Main thread only.
class FDTicketTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* nibName = "FDTicketTableViewCell";

  using ui::TableViewCell::TableViewCell;
  static std::shared_ptr<FDTicketTableViewCell> fromNib();

  std::weak_ptr<ui::ImageView> statusImageView;
  std::weak_ptr<ui::Label> fdTitleLabel;
  std::weak_ptr<ui::Label> fdDesLabel;
};
