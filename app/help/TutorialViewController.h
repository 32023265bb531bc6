#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/help/EmbeddedVideoPlayerView.h"
#include "app/help/TutorialViewControllerDelegate.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

// The tutorial card laid over the screen that hosts it: the app's tutorial video in the site's
// embedded player (in the device language's version), the product-improvement opt-in, a link to
// the privacy statement and "Skip", which closes it. A host adds it as a child view controller
// and its view to its own view without a frame: the view takes its superview's bounds and follows
// them. The card always fits on screen: where the portrait player at its full width would make it
// taller than the screen, the player narrows instead.
//
// Main thread only.
class TutorialViewController : public ui::ViewController, public EmbeddedVideoPlayerViewDelegate {
 public:
  // The card keeps this distance to the screen's top and bottom edges at least.
  static constexpr double kScreenMargin = 20;
  // The card sits this far above the screen's vertical centre.
  static constexpr double kCardLift = 20;
  static constexpr double kPlayerTop = 68;
  static constexpr double kPlayerBottomSpace = 120;
  static constexpr double kSkipHeight = 48;
  static constexpr double kSeparatorBottomSpace = 50;
  static constexpr const char* kPrivacyStatementPath = "/eng/corp-legal/privacy.php";

  TutorialViewController() = default;
  ~TutorialViewController() override;

  std::weak_ptr<TutorialViewControllerDelegate> delegate;

  const ui::ViewPtr winView = ui::View::make();
  const std::shared_ptr<EmbeddedVideoPlayerView> player = EmbeddedVideoPlayerView::make();
  const ui::ButtonPtr skipButton = ui::Button::make();
  const ui::ButtonPtr programButton = ui::Button::make();
  const ui::ButtonPtr privacyStatementButton = ui::Button::make();
  const ui::LabelPtr titleLabel = ui::Label::make();
  const ui::ViewPtr separator = ui::View::make();

  // Card inset to the screen's sides and player inset to the card's sides, by the view's width.
  struct Margins {
    double card;
    double player;
  };
  static Margins margins(double width);
  // The tutorial video's identifier for a language code ("de", "fr", "es", else the default).
  static std::string videoId(const std::optional<std::string>& languageCode);
  static std::string privacyStatementUrl();

  void onSkip();
  // Escape closes the card as "Skip" does.
  bool performEscape() override;
  void programButtonDidTap();
  void privacyStatementButtonDidTap();

  // Takes the new parent's view bounds.
  void didMove(ui::ViewController* parent) override;

  // --- EmbeddedVideoPlayerViewDelegate ---
  void playerViewDidBecomeReady(EmbeddedVideoPlayerView& view) override;
  graphics::Color playerViewPreferredWebViewBackgroundColor(EmbeddedVideoPlayerView& view) override;
  ui::ViewPtr playerViewPreferredInitialLoadingView(EmbeddedVideoPlayerView& view) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
};
