#include "platform/ui/PopoverMenu.h"

#include <algorithm>
#include <utility>

#include "platform/ui/UiLog.h"

namespace ui {

// One row: its title centred over the whole row, a separator along its bottom edge unless it is
// the last. Pressed, it takes the menu's highlighted colours.
class PopoverMenu::Row : public Control {
 public:
  Row(const PopoverMenu& menu, const PopoverMenuItem& item, bool last)
      : background_(menu.backgroundColor),
        highlightedBackground_(menu.highlightedBackgroundColor),
        text_(item.textColor.value_or(menu.textColor)),
        highlightedText_(item.textColor.value_or(menu.highlightedTextColor)),
        separatorColor_(menu.separatorColor),
        highlightedSeparatorColor_(menu.highlightedSeparatorColor) {
    setTag(item.tag);
    label_->setText(item.title);
    label_->setFont(item.font.value_or(menu.font));
    label_->setTextAlignment(TextAlignment::center);
    label_->setUserInteractionEnabled(false);
    addSubview(label_);
    if (!last) {
      separator_ = View::make();
      separator_->setUserInteractionEnabled(false);
      addSubview(separator_);
    }
    // A heading takes no taps; the box under it swallows them, so the menu stays open.
    setEnabled(!item.isHeading());
    stateDidChange();
  }

  const LabelPtr& label() const { return label_; }

  void layoutSubviews() override {
    Control::layoutSubviews();
    const auto size = bounds().size;
    label_->setFrame({{0, 0}, size});
    if (separator_) separator_->setFrame({{0, size.height - separatorHeight}, {size.width, separatorHeight}});
  }

 protected:
  void stateDidChange() override {
    const bool lit = isHighlighted();
    setBackgroundColor(lit ? highlightedBackground_ : background_);
    label_->setTextColor(lit ? highlightedText_ : text_);
    if (separator_) separator_->setBackgroundColor(lit ? highlightedSeparatorColor_ : separatorColor_);
  }

 private:
  LabelPtr label_ = Label::make();
  ViewPtr separator_;
  graphics::Color background_;
  graphics::Color highlightedBackground_;
  graphics::Color text_;
  graphics::Color highlightedText_;
  graphics::Color separatorColor_;
  graphics::Color highlightedSeparatorColor_;
};

// The clear cover over the host view; it holds the menu shown on it, so that the menu goes with the
// view tree it is shown in, or once it has closed and its veil left that tree.
class PopoverMenu::Veil : public Control {
 public:
  Veil(const graphics::Rect& frame, std::shared_ptr<PopoverMenu> menu) : Control(frame), menu_(std::move(menu)) {}

 private:
  std::shared_ptr<PopoverMenu> menu_;
};

PopoverMenu::PopoverMenu(std::vector<PopoverMenuItem> items) : items_(std::move(items)) {}

PopoverMenu::~PopoverMenu() {
  removeViews();
}

void PopoverMenu::setItemHeight(double height) {
  itemHeight_ = std::max(0.0, height);
}

void PopoverMenu::showFromRect(const graphics::Rect& rect, const ViewPtr& inView) {
  if (open_) {
    detail::logWarning("PopoverMenu: shown while open");
    return;
  }
  ViewPtr host = parentView.lock();
  if (!host) host = inView;
  if (!host || !inView) {
    detail::logWarning("PopoverMenu: no view to show in");
    return;
  }
  // Dropping the veil of a fade-out may drop the last other reference.
  auto self = shared_from_this();
  // A fade-out still running ends here: its views go now.
  removeViews();
  open_ = true;
  const unsigned generation = ++generation_;
  if (auto listener = delegate.lock()) listener->willOpenMenu(*this);

  std::weak_ptr<PopoverMenu> weak = weak_from_this();
  auto veil = std::make_shared<Veil>(host->bounds(), self);
  veil->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
  veil->addTarget(this, ControlEvent::touchUpInside, [weak] {
    if (auto menu = weak.lock()) menu->close();
  });
  veil->setEscapeAction([weak] {
    if (auto menu = weak.lock()) menu->close();
  });
  veil_ = veil;
  host->addSubview(veil);

  // The box is a control without actions so that touches on it (between rows, on a heading)
  // stop there instead of reaching the veil.
  auto box = std::make_shared<Control>(host->convertRectFrom(rect, inView.get()));
  box->setBackgroundColor(backgroundColor);
  box->setBorderWidth(borderWidth);
  box->setBorderColor(borderColor);
  box->setShadowOffset(shadowOffset);
  box->setShadowOpacity(shadowOffset.width == 0 && shadowOffset.height == 0 ? 0 : 0.3);
  box->setClipsToBounds(false);
  box->setAlpha(0);
  box_ = box;
  const double boxHeight = rect.size.height;
  const double rowsHeight = itemHeight_ * static_cast<double>(items_.size());
  double y = std::max(0.0, (boxHeight - rowsHeight) / 2);
  for (std::size_t index = 0; index < items_.size(); ++index) {
    auto row = std::make_shared<Row>(*this, items_[index], index + 1 == items_.size());
    row->setFrame({{0, y}, {rect.size.width, itemHeight_}});
    row->addTarget(this, ControlEvent::touchUpInside, [weak, index] {
      if (auto menu = weak.lock()) menu->rowTapped(index);
    });
    box_->addSubview(row);
    rows_.push_back(row);
    y += itemHeight_;
  }
  veil->addSubview(box_);

  View::animate(
      fadeDuration, [box] { box->setAlpha(1); },
      [weak, generation](bool) {
        auto menu = weak.lock();
        if (!menu || menu->generation_ != generation) return;
        if (auto listener = menu->delegate.lock()) listener->didOpenMenu(*menu);
      });
}

void PopoverMenu::close() {
  if (!open_) return;
  open_ = false;
  const unsigned generation = ++generation_;
  if (auto listener = delegate.lock()) listener->willCloseMenu(*this);
  // Touches during the fade reach nothing of the menu.
  if (auto veil = veil_.lock()) veil->setUserInteractionEnabled(false);
  std::weak_ptr<PopoverMenu> weak = weak_from_this();
  auto box = box_;
  auto finish = [weak, generation](bool) {
    auto menu = weak.lock();
    if (!menu || menu->generation_ != generation) return;
    // `menu` holds it while its veil, and with it the veil's reference, goes.
    menu->removeViews();
    if (auto listener = menu->delegate.lock()) listener->didCloseMenu(*menu);
  };
  if (!box) {
    finish(true);
    return;
  }
  View::animate(
      fadeDuration, [box] { box->setAlpha(0); }, finish);
}

ViewPtr PopoverMenu::viewForItem(int tag) const {
  for (const auto& row : rows_) {
    if (row->tag() == tag) return row;
  }
  return nullptr;
}

void PopoverMenu::rowTapped(std::size_t index) {
  if (!open_ || index >= items_.size() || !items_[index].action) return;
  // The action may replace the menu (and drop its owner's reference): it runs last, on a copy.
  auto action = items_[index].action;
  auto self = shared_from_this();
  close();
  action();
}

void PopoverMenu::removeViews() {
  rows_.clear();
  // A veil that is being destroyed (its view tree went) has nothing left to detach from.
  auto veil = veil_.lock();
  if (box_ && veil) box_->removeFromSuperview();
  box_.reset();
  veil_.reset();
  if (veil) veil->removeFromSuperview();
}

}  // namespace ui
