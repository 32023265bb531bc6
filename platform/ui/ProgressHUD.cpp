/*
 * Covers a view with a centred bezel and takes it away in two steps: finished_ is set when hide
 * starts, gone_ once done runs. Setters store a value and request layout or display;
 * layoutSubviews then places the parts and records bezelRect_ and indicatorRect_ for the drawing.
 * Delayed hides and fade ends come back later through weak references, and showCount_ tells a fade
 * end whether the HUD was shown again in between.
 */
#include "platform/ui/ProgressHUD.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"

namespace ui {

namespace {

constexpr double kLabelFontSize = 16;
constexpr double kDetailsFontSize = 12;

}  // namespace

ProgressHUD::ProgressHUD(const graphics::Rect& frame)
    : View(frame),
      label_(Label::make()),
      detailsLabel_(Label::make()),
      spinner_(std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::whiteLarge)) {
  setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
  label_->setFont(graphics::Font::boldSystem(kLabelFontSize));
  detailsLabel_->setFont(graphics::Font::boldSystem(kDetailsFontSize));
  detailsLabel_->setNumberOfLines(0);
  for (const auto& label : {label_, detailsLabel_}) {
    label->setTextAlignment(TextAlignment::center);
    label->setTextColor(contentColor_);
    label->setHidden(true);
    addSubview(label);
  }
  addSubview(spinner_);
  updateIndicator();
}

ProgressHUD::~ProgressHUD() {
  cancelDelayedHide();
}

ProgressHUDPtr ProgressHUD::showHUDAddedTo(const ViewPtr& view, bool animated) {
  if (!view) return nullptr;
  auto hud = std::make_shared<ProgressHUD>(view->bounds());
  view->addSubview(hud);
  hud->show(animated);
  return hud;
}

bool ProgressHUD::hideHUDForView(const ViewPtr& view, bool animated) {
  ProgressHUDPtr hud = HUDForView(view);
  if (!hud) return false;
  hud->setRemoveFromSuperViewOnHide(true);
  hud->hide(animated);
  return true;
}

std::size_t ProgressHUD::hideAllHUDsForView(const ViewPtr& view, bool animated) {
  if (!view) return 0;
  // Collected first: an unanimated hide can take a HUD out of the view at once, which would change
  // the subview list during the walk.
  std::vector<ProgressHUDPtr> huds;
  for (const auto& subview : view->subviews()) {
    if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(subview)) huds.push_back(hud);
  }
  for (const auto& hud : huds) {
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(animated);
  }
  return huds.size();
}

ProgressHUDPtr ProgressHUD::HUDForView(const ViewPtr& view) {
  if (!view) return nullptr;
  const auto& subviews = view->subviews();
  // Later subviews lie on top, so walking backwards meets the topmost HUD first.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    auto hud = std::dynamic_pointer_cast<ProgressHUD>(*it);
    if (hud && !hud->finished_) return hud;
  }
  return nullptr;
}

void ProgressHUD::show(bool animated) {
  cancelDelayedHide();
  // A fade-out still running holds the earlier count, so its completion no longer matches and
  // cannot remove the HUD that is being shown again.
  ++showCount_;
  finished_ = false;
  gone_ = false;
  updateIndicator();
  setNeedsLayout();
  if (animated) {
    setAlpha(0);
    View::animate(fadeDuration, [this] { setAlpha(1); });
  } else {
    setAlpha(1);
  }
}

void ProgressHUD::hide(bool animated) {
  cancelDelayedHide();
  if (gone_) return;
  // A hide during a fade-out: an unanimated one finishes now through done, an animated one leaves
  // the running fade to end by itself.
  const bool fading = finished_;
  finished_ = true;
  if (!animated) {
    done();
    return;
  }
  if (fading) return;
  std::weak_ptr<View> weak = sharedView();
  const unsigned show = showCount_;
  View::animate(
      fadeDuration, [this] { setAlpha(0); },
      [weak, show](bool) {
        auto self = std::static_pointer_cast<ProgressHUD>(weak.lock());
        if (self && self->showCount_ == show) self->done();
      });
}

void ProgressHUD::hide(bool animated, double delay) {
  cancelDelayedHide();
  std::weak_ptr<View> weak = sharedView();
  delayedHide_ = dispatch::main().after(delay, [weak, animated] {
    if (auto self = std::static_pointer_cast<ProgressHUD>(weak.lock())) {
      // Cleared before hide, whose cancelDelayedHide would otherwise cancel the item that is
      // running right now.
      self->delayedHide_.reset();
      self->hide(animated);
    }
  });
}

void ProgressHUD::cancelDelayedHide() {
  if (delayedHide_) delayedHide_->cancel();
  delayedHide_.reset();
}

void ProgressHUD::done() {
  // Runs once per hide. When an unanimated hide overtakes a fade, the fade's completion still
  // arrives with a matching showCount_, and gone_ turns it away.
  if (gone_ || !finished_) return;
  gone_ = true;
  // Leaving the superview may drop the last other reference; this one keeps the HUD alive until
  // the completion block has returned.
  ViewPtr keep = sharedView();
  setAlpha(0);
  spinner_->stopAnimating();
  if (removeFromSuperViewOnHide_) removeFromSuperview();
  // Called through a copy, so the block may replace or clear completionBlock while it runs.
  if (auto completion = completionBlock) completion();
}

void ProgressHUD::setMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  updateIndicator();
  contentChanged();
}

void ProgressHUD::setProgress(double progress) {
  // NaN needs its own case because comparisons with it are false, so the clamp would let it
  // through. Otherwise -0.5 gives 0 and 1.7 gives 1.
  progress_ = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
  setNeedsDisplay();
}

void ProgressHUD::setLabelText(std::string text) {
  label_->setText(std::move(text));
  contentChanged();
}

void ProgressHUD::setDetailsLabelText(std::string text) {
  detailsLabel_->setText(std::move(text));
  contentChanged();
}

void ProgressHUD::setBezelColor(graphics::Color color) {
  bezelColor_ = color;
  setNeedsDisplay();
}

void ProgressHUD::setContentColor(graphics::Color color) {
  contentColor_ = color;
  label_->setTextColor(color);
  detailsLabel_->setTextColor(color);
  updateIndicator();
  setNeedsDisplay();
}

void ProgressHUD::setActivityIndicatorColor(std::optional<graphics::Color> color) {
  activityIndicatorColor_ = color;
  updateIndicator();
}

void ProgressHUD::setCustomView(ViewPtr view) {
  if (customView_ && customView_ != view) customView_->removeFromSuperview();
  customView_ = std::move(view);
  updateIndicator();
  contentChanged();
}

void ProgressHUD::updateIndicator() {
  spinner_->setColor(activityIndicatorColor_.value_or(contentColor_));
  // A mode or colour change after the HUD has gone must not restart the spinner that done stopped.
  // For the same reason show clears gone_ before it calls this.
  if (mode_ == Mode::indeterminate && !gone_) {
    spinner_->startAnimating();
  } else {
    spinner_->stopAnimating();
  }
  if (customView_) {
    if (mode_ == Mode::customView) {
      addSubview(customView_);
    } else {
      customView_->removeFromSuperview();
    }
  }
}

void ProgressHUD::contentChanged() {
  setNeedsLayout();
  setNeedsDisplay();
}

void ProgressHUD::layoutSubviews() {
  View::layoutSubviews();
  const graphics::Rect& b = bounds();
  // Two margins inside the bezel and two outside it: a view 320 wide leaves 240 for text, and one
  // narrower than 80 leaves 0 instead of a negative width.
  const double maxWidth = std::max(b.size.width - 4 * margin, 0.0);

  struct Part {
    View* view;  // null for a shape the display layer draws
    graphics::Size size;
  };
  std::vector<Part> parts;
  switch (mode_) {
    case Mode::indeterminate:
      parts.push_back({spinner_.get(), spinner_->bounds().size});
      break;
    case Mode::determinate:
    case Mode::annularDeterminate:
      parts.push_back({nullptr, roundProgressSize});
      break;
    case Mode::determinateHorizontalBar:
      parts.push_back({nullptr, barProgressSize});
      break;
    case Mode::customView:
      if (customView_) parts.push_back({customView_.get(), customView_->bounds().size});
      break;
    case Mode::text:
      break;
  }
  // Taken before the labels join the list, so the first part counts as the indicator only when the
  // mode supplied one. Otherwise a label would end up in indicatorRect_.
  const bool hasIndicator = !parts.empty();
  for (const auto& label : {label_, detailsLabel_}) {
    const bool shown = !label->text().empty();
    label->setHidden(!shown);
    if (!shown) continue;
    graphics::Size size = label->sizeThatFits({maxWidth, 0});
    size.width = std::min(size.width, maxWidth);
    parts.push_back({label.get(), size});
  }

  double contentWidth = 0;
  double contentHeight = 0;
  for (const Part& part : parts) {
    contentWidth = std::max(contentWidth, part.size.width);
    contentHeight += part.size.height;
  }
  // Gaps lie only between parts: a 37-point pie over a 20-point label makes 61, and the margins
  // bring the bezel to 101. With no parts, the unsigned size() - 1 would wrap around, hence the
  // check.
  if (parts.size() > 1) contentHeight += padding * double(parts.size() - 1);
  const graphics::Size bezel{std::min(contentWidth + 2 * margin, b.size.width), contentHeight + 2 * margin};
  bezelRect_ = {{b.origin.x + (b.size.width - bezel.width) / 2, b.origin.y + (b.size.height - bezel.height) / 2},
                bezel};

  const double middle = bezelRect_.origin.x + bezel.width / 2;
  double y = bezelRect_.origin.y + margin;
  indicatorRect_ = {};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const graphics::Rect rect{{middle - parts[i].size.width / 2, y}, parts[i].size};
    if (parts[i].view) parts[i].view->setFrame(rect);
    if (i == 0 && hasIndicator) indicatorRect_ = rect;
    // The padding added after the last part is never used, so the stack ends one margin above the
    // bezel's bottom edge.
    y += parts[i].size.height + padding;
  }
}

// The HUD stands in front of the screen: nothing under it may react while it shows.
void ProgressHUD::touchesBegan(const TouchSet&) {}
void ProgressHUD::touchesMoved(const TouchSet&) {}
void ProgressHUD::touchesEnded(const TouchSet&) {}
void ProgressHUD::touchesCancelled(const TouchSet&) {}
void ProgressHUD::scrollWheel(graphics::Point, graphics::Point) {}

}  // namespace ui
