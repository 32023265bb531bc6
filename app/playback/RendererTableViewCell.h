#pragma once

#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A row of the renderer picker: one line with a target's name. Built in code with its label
// filling the row; the picker sets the text and its colour. Main thread only.
class RendererTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* reuseIdentifier = "RendererCell";

  static std::shared_ptr<RendererTableViewCell> make();
  // Use `make`: the label's constraints need the cell in its shared pointer.
  RendererTableViewCell();

  // Owned by the content view.
  std::weak_ptr<ui::Label> name;
};
