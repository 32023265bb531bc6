/*
 * Lays out a small panel on a dimmed root view and turns the user's tap into one answer for the
 * delegate. Both answers take the same path: hold on to the controller, start the dismissal, then
 * call the delegate if there is one. The views exist from construction on, but they are styled,
 * wired and placed when the view loads.
 */
#include "app/playback/PlaybackRestoreViewController.h"

#include "app/Views/AccentColor.h"
#include "app/Views/ViewHelpers.h"
#include "app/model/Util.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/LayoutConstraint.h"

namespace {

using ui::LayoutAttribute;

constexpr graphics::Color kBlack{0, 0, 0, 1};
constexpr graphics::Color kWhite{1, 1, 1, 1};
constexpr graphics::Color kMask{0, 0, 0, 0.3};
constexpr double kCornerRadius = 2;
// The panel's height follows its content: this much space is left below the button.
constexpr double kBottomMargin = 24;

}  // namespace

PlaybackRestoreViewController::PlaybackRestoreViewController()
    : panelView(ui::View::make()), titleLabel(std::make_shared<ui::Label>()), resumeButton(ui::Button::make()) {}

void PlaybackRestoreViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const auto& root = view();
  root->addSubview(panelView);
  panelView->addSubview(titleLabel);
  panelView->addSubview(resumeButton);

  root->setBackgroundColor(kMask);
  // The views keep these closures and the controller keeps the views, so a strong capture would
  // form a cycle that frees neither. The weak pointer has the base class's type, hence the cast
  // back in `owner`.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto owner = [weak] { return std::static_pointer_cast<PlaybackRestoreViewController>(weak.lock()); };
  addTapGesture(*root, 1, this, [owner](ui::GestureRecognizer&) {
    if (auto self = owner()) self->maskDidTap();
  });
  auto panelTap = addTapGesture(*panelView, 1, this, [owner](ui::GestureRecognizer&) {
    if (auto self = owner()) self->panelViewDidTap();
  });
  // The resume button on the panel still gets its touch up, as controls keep their own taps.
  panelTap->setCancelsTouchesInView(false);
  panelView->setBackgroundColor(kWhite);
  panelView->setCornerRadius(kCornerRadius);

  titleLabel->setFont(graphics::Font::system(20, graphics::FontWeight::medium));
  titleLabel->setTextAlignment(ui::TextAlignment::center);
  titleLabel->setTextColor(kBlack);
  // Zero lifts the line limit: a long translation wraps and pushes the button, and with it the
  // panel's bottom edge, down.
  titleLabel->setNumberOfLines(0);
  titleLabel->setText(localizedString("where_would_you_like_to_start"));

  resumeButton->setBackgroundColor(kAccentColor);
  resumeButton->setCornerRadius(kCornerRadius);
  resumeButton->titleLabel()->setFont(graphics::Font::system(14, graphics::FontWeight::medium));
  resumeButton->setTitle(localizedString("resume_playback"), ui::ControlState::normal);
  resumeButton->addTarget(this, ui::ControlEvent::touchUpInside, [owner] {
    if (auto self = owner()) self->resumeButtonDidTap();
  });

  // The casts give the braced list one element type, which the loop needs to deduce it.
  for (const auto& v :
       {panelView, std::static_pointer_cast<ui::View>(titleLabel), std::static_pointer_cast<ui::View>(resumeButton)}) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
  }
  // Only the width is fixed; the height adds up from the chain. A title 24 points high gives 30 +
  // 24 + 20 + 36 + 24 = 134.
  ui::LayoutConstraint::activate({
      ui::pin(panelView, root, LayoutAttribute::centerX),
      ui::pin(panelView, root, LayoutAttribute::centerY),
      ui::fix(panelView, LayoutAttribute::width, panelWidth),
      ui::pin(titleLabel, panelView, LayoutAttribute::top, 30),
      ui::pin(titleLabel, panelView, LayoutAttribute::left, 20),
      ui::pin(titleLabel, panelView, LayoutAttribute::right, -20),
      ui::pin(resumeButton, LayoutAttribute::top, titleLabel, LayoutAttribute::bottom, 20),
      ui::fix(resumeButton, LayoutAttribute::height, buttonHeight),
      ui::fix(resumeButton, LayoutAttribute::width, buttonWidth),
      ui::pin(resumeButton, panelView, LayoutAttribute::centerX),
      ui::pin(panelView, LayoutAttribute::bottom, resumeButton, LayoutAttribute::bottom, kBottomMargin),
  });
}

void PlaybackRestoreViewController::resumeButtonDidTap() {
  // Keeps the controller alive until the delegate has been called, even if the dismissal drops the
  // last other reference to it.
  auto keep = shared_from_this();
  dismiss(true);
  if (delegate) delegate->playbackRestoreDidChooseResume();
}

void PlaybackRestoreViewController::maskDidTap() {
  auto keep = shared_from_this();
  dismiss(true);
  if (delegate) delegate->playbackRestoreDidChooseStartOver();
}
