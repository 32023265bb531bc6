/*
 * Holds the bar's hidden flag and style, and tells observers when either changes. The setters and
 * updateAppearance compare with the stored values, store the new ones and only then call notify,
 * so an observer reads the new state. The frame is worked out from the same flag on each call.
 */
#include "platform/ui/StatusBar.h"

#include <algorithm>

#include "platform/ui/Screen.h"

namespace ui {

// Never destroyed: its observers belong to screens, which must not go during exit.
StatusBar& StatusBar::shared() {
  static auto* const bar = new StatusBar;
  return *bar;
}

void StatusBar::setHidden(bool hidden, StatusBarAnimation animation) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  notify(animation);
}

void StatusBar::setStyle(StatusBarStyle style, bool animated) {
  if (style == style_) return;
  style_ = style;
  notify(animated ? StatusBarAnimation::fade : StatusBarAnimation::none);
}

graphics::Rect StatusBar::frame() const {
  if (hidden_) return {};
  return {{0, 0}, {Screen::main().bounds().size.width, height}};
}

void StatusBar::updateAppearance(const ViewController& controller) {
  const auto animation = controller.preferredStatusBarUpdateAnimation();
  const bool hidden = controller.prefersStatusBarHidden();
  const auto style = controller.preferredStatusBarStyle();
  if (hidden == hidden_ && style == style_) return;
  // Both values are stored before the single notify, so observers never see a new flag beside an
  // old style.
  hidden_ = hidden;
  style_ = style;
  notify(animation);
}

StatusBar::ObserverToken StatusBar::addObserver(Observer observer) {
  const auto token = nextToken_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void StatusBar::removeObserver(ObserverToken token) {
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void StatusBar::notify(StatusBarAnimation animation) {
  // A copy: observers may remove themselves or others while being called.
  const auto observers = observers_;
  for (const auto& [token, observer] : observers) {
    // The copy still holds observers removed earlier in this round, so each token is looked up
    // again; one added meanwhile waits for the next change.
    const bool live = std::any_of(observers_.begin(), observers_.end(),
                                  [token = token](const auto& entry) { return entry.first == token; });
    if (live) observer(*this, animation);
  }
}

// nextToken_ keeps counting, so a token from before the reset cannot remove a later observer.
void StatusBar::resetForTesting() {
  hidden_ = false;
  style_ = StatusBarStyle::defaultStyle;
  observers_.clear();
}

}  // namespace ui
