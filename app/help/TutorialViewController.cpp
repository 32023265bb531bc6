/*
 * Builds the tutorial card in code and places its parts by arithmetic on the view's bounds.
 * viewDidLoad fills the card once, runs a first layout pass and then loads the video; later passes
 * work out the frames afresh, so no layout result is carried from one to the next. The opt-in is
 * read from the settings when the view loads and written back on each tap. Skip and escape both
 * end in onSkip, which stops the video, detaches the card and only then tells the delegate.
 */
#include "app/help/TutorialViewController.h"

#include <algorithm>

#include "app/Views/ViewHelpers.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Screen.h"

namespace {

constexpr graphics::Color kWhite{1, 1, 1, 1};
constexpr graphics::Color kBlack{0, 0, 0, 1};
constexpr graphics::Color kGrey{0.5, 0.5, 0.5, 1};
constexpr graphics::Color kLightGrey{0.83, 0.83, 0.83, 1};
constexpr graphics::Color kSkipBlue{0, 122.0 / 255, 1, 1};
// Height over width: a player 270 wide is 270 * 16 / 9 = 480 high, and dividing a height by it
// gives the width back.
constexpr double kPortrait = 16.0 / 9.0;
constexpr double kSmallTextSize = 11;
constexpr double kCheckBoxHeight = 24;
// How far the check box's text may shrink to fit a narrow card.
constexpr double kSmallestTextScale = 0.75;
constexpr double kPrivacyHeight = 20;
constexpr const char* kDefaultMakerSite = "https://www.kelo.example";

// The tutorial's versions on the video site.
constexpr const char* kGermanVideo = "kT7vQm2dW4s";
constexpr const char* kFrenchVideo = "pF3nLx8cR1e";
constexpr const char* kSpanishVideo = "sE9hBj5yN0a";
constexpr const char* kDefaultVideo = "tU4rGw6kZ2m";

}  // namespace

TutorialViewController::~TutorialViewController() {
  advancedLogger.info("TutorialViewController deinit");
}

// Both limits are exclusive: a width of exactly 320 still gets {20, 16} and exactly 600 gets {30,
// 20}. At 375 the card is 375 - 2 * 30 = 315 wide and the player at most 315 - 2 * 20 = 275.
TutorialViewController::Margins TutorialViewController::margins(double width) {
  if (width > 600) return {60, 30};
  if (width > 320) return {30, 20};
  return {20, 16};
}

// Compares only the start of the upper-cased code, so "de" and "de-AT" both give the German video.
// A missing code becomes an empty string, which matches no prefix and gets the default.
std::string TutorialViewController::videoId(const std::optional<std::string>& languageCode) {
  const std::string code = foundation::toUpperAscii(languageCode.value_or(""));
  if (code.starts_with("DE")) return kGermanVideo;
  if (code.starts_with("FR")) return kFrenchVideo;
  if (code.starts_with("ES")) return kSpanishVideo;
  return kDefaultVideo;
}

std::string TutorialViewController::privacyStatementUrl() {
  // The path starts with a slash of its own, so the site's trailing ones are dropped to avoid a
  // doubled slash.
  auto site = foundation::ServiceConfiguration::shared().value("maker.siteURL", kDefaultMakerSite);
  while (site.ends_with('/')) site.pop_back();
  return site + kPrivacyStatementPath;
}

void TutorialViewController::loadView() {
  auto root = ui::View::make({{0, 0}, ui::Screen::main().bounds().size});
  // Zero alpha lets the host's screen show around the card.
  root->setBackgroundColor(graphics::Color{0, 0, 0, 0});
  root->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  setView(root);
}

void TutorialViewController::didMove(ui::ViewController* parent) {
  // The host adds the view without a frame: it covers the host's view and follows its size.
  if (!parent || !isViewLoaded()) return;
  // The host has to add the view before this call; without a superview it keeps the screen-sized
  // frame from loadView.
  if (auto superview = view()->superview()) view()->setFrame(superview->bounds());
}

void TutorialViewController::viewDidLoad() {
  auto root = view();
  winView->setBackgroundColor(kWhite);
  winView->setCornerRadius(10);
  winView->setClipsToBounds(true);
  root->addSubview(winView);

  titleLabel->setText(localizedString("Tutorial"));
  titleLabel->setFont(graphics::Font::boldSystem(22));
  titleLabel->setTextColor(graphics::namedColor("Label").value_or(kBlack));
  titleLabel->setTextAlignment(ui::TextAlignment::center);
  winView->addSubview(titleLabel);

  // shared_from_this needs a controller already owned by a shared_ptr. The delegate is set here,
  // ahead of the load at the end of this method.
  player->delegate = std::static_pointer_cast<EmbeddedVideoPlayerViewDelegate>(
      std::static_pointer_cast<TutorialViewController>(shared_from_this()));
  winView->addSubview(player);

  // The controller owns the buttons and they hold these handlers, so a strong capture would form a
  // cycle that keeps the screen alive.
  std::weak_ptr<TutorialViewController> weak = std::static_pointer_cast<TutorialViewController>(shared_from_this());
  if (auto unchecked = graphics::Image::named("checkbox_unchecked")) {
    programButton->setImage(*unchecked, ui::ControlState::normal);
  }
  if (auto checked = graphics::Image::named("checkbox_checked")) {
    programButton->setImage(*checked, ui::ControlState::selected);
  }
  programButton->setTitle(localizedString("participate_kelo_product_improvement_program"), ui::ControlState::normal);
  programButton->setTitleColor(kGrey, ui::ControlState::normal);
  programButton->titleLabel()->setFont(graphics::Font::system(kSmallTextSize));
  programButton->titleLabel()->setAdjustsFontSizeToFitWidth(true);
  programButton->titleLabel()->setMinimumScaleFactor(kSmallestTextScale);
  // Title and image move 2 points apart each, a gap of 4; the opposite sign on the far side keeps
  // their widths unchanged.
  programButton->setTitleEdgeInsets({0, 2, 0, -2});
  programButton->setImageEdgeInsets({0, -2, 0, 2});
  programButton->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::left);
  programButton->setSelected(SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram);
  programButton->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
    if (auto screen = weak.lock()) screen->programButtonDidTap();
  });
  winView->addSubview(programButton);

  ui::TextAttributes link;
  link.font = graphics::Font::system(kSmallTextSize);
  link.foregroundColor = kGrey;
  link.underline = ui::UnderlineStyle::single;
  privacyStatementButton->setAttributedTitle(ui::AttributedString(localizedString("privacy_statement"), link),
                                             ui::ControlState::normal);
  privacyStatementButton->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::left);
  privacyStatementButton->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
    if (auto screen = weak.lock()) screen->privacyStatementButtonDidTap();
  });
  winView->addSubview(privacyStatementButton);

  separator->setBackgroundColor(kLightGrey);
  winView->addSubview(separator);

  skipButton->setTitle(localizedString("Skip"), ui::ControlState::normal);
  skipButton->setTitleColor(kSkipBlue, ui::ControlState::normal);
  skipButton->titleLabel()->setFont(graphics::Font::boldSystem(20));
  skipButton->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
    if (auto screen = weak.lock()) screen->onSkip();
  });
  winView->addSubview(skipButton);

  // Gives the player a frame before its video is loaded, from the bounds the view has at this
  // point.
  viewDidLayoutSubviews();
  player->loadWithVideoId(videoId(foundation::Locale::languageCode()));
}

void TutorialViewController::viewDidLayoutSubviews() {
  const auto bounds = view()->bounds();
  const double width = bounds.size.width;
  const double height = bounds.size.height;
  const auto [cardInset, playerInset] = margins(width);
  // The clamps to zero here and below keep a very small view from producing negative sizes.
  const double cardWidth = std::max(0.0, width - 2 * cardInset);
  double playerWidth = std::max(0.0, cardWidth - 2 * playerInset);
  double playerHeight = playerWidth * kPortrait;
  // The card's centre sits kCardLift above the screen's, so its top edge is the one that meets
  // the margin first: the player gives up height (and width with it) until the card fits.
  const double tallestCard = std::max(0.0, height - 2 * (kScreenMargin + kCardLift));
  // At 375 x 667 the card may be 667 - 2 * 40 = 587 high, which leaves the player 587 - 68 - 120 =
  // 399. Its full width of 275 would need 488.9, so it becomes 399 high and 224.4 wide.
  const double tallestPlayer = std::max(0.0, tallestCard - kPlayerTop - kPlayerBottomSpace);
  if (playerHeight > tallestPlayer) {
    playerHeight = tallestPlayer;
    playerWidth = playerHeight / kPortrait;
  }
  const double cardHeight = kPlayerTop + playerHeight + kPlayerBottomSpace;
  const graphics::Point centre{width / 2, height / 2 - kCardLift};
  // In the same example the centre is at 333.5 - 20 = 313.5, so the 587-point card runs from 20 to
  // 607: exactly the margin at the top, 60 points at the bottom.
  winView->setFrame({{centre.x - cardWidth / 2, centre.y - cardHeight / 2}, {cardWidth, cardHeight}});

  titleLabel->setFrame({{0, 20}, {cardWidth, 28}});
  const double playerLeft = (cardWidth - playerWidth) / 2;
  player->setFrame({{playerLeft, kPlayerTop}, {playerWidth, playerHeight}});
  // The 120 points under the player take a gap of 10, the check box (24) and the link (20); the
  // remaining 66 hold the separator and Skip.
  const double checkTop = kPlayerTop + playerHeight + 10;
  // The check box starts under the player's edge. A player narrowed by a short window leaves its
  // text too little room there: the row then moves left, as far as the card's margin, so that the
  // user reads the whole of what the box agrees to; a text longer still shrinks to fit.
  const double margin = playerInset / 2;
  const double needed = programButton->intrinsicContentSize().width;
  double rowLeft = playerLeft;
  // With a 315-point card, a left edge of 45.3 and a margin of 10, a row needing 280 would end at
  // 325.3, past 305, so it starts at 315 - 10 - 280 = 25. One needing 320 stops at the margin, 10,
  // and gets 295.
  if (rowLeft + needed > cardWidth - margin) rowLeft = std::max(margin, cardWidth - margin - needed);
  const double textWidth = std::max(0.0, cardWidth - rowLeft - margin);
  programButton->setFrame({{rowLeft, checkTop}, {textWidth, kCheckBoxHeight}});
  // The title label's position is read just below; without this it could still be the one from
  // before the new frame.
  programButton->layoutIfNeeded();
  // The link starts where the check box's text starts.
  const double titleLeft = rowLeft + programButton->titleLabel()->frame().origin.x;
  privacyStatementButton->setFrame(
      {{titleLeft, checkTop + kCheckBoxHeight}, {std::max(0.0, cardWidth - titleLeft), kPrivacyHeight}});
  // In a 587-point card the line lies at 536 and Skip begins at 539, so the two never overlap.
  separator->setFrame({{0, cardHeight - kSeparatorBottomSpace - 1}, {cardWidth, 1}});
  skipButton->setFrame({{0, cardHeight - kSkipHeight}, {cardWidth, kSkipHeight}});
}

void TutorialViewController::onSkip() {
  // Leaving the parent may drop the last owning reference, yet the delegate is still handed *this
  // afterwards.
  auto keep = shared_from_this();
  player->stopVideo();
  view()->removeFromSuperview();
  removeFromParent();
  if (auto listener = delegate.lock()) listener->tutorialViewControllerWithDidSkip(*this);
}

bool TutorialViewController::performEscape() {
  onSkip();
  return true;
}

void TutorialViewController::programButtonDidTap() {
  // The button's selected state is flipped first and then copied to the settings, so what is saved
  // matches what the user sees.
  programButton->setSelected(!programButton->isSelected());
  auto& manager = SettingsManager::shared();
  manager.currentSettings->joinedProductImprovemnetProgram = programButton->isSelected();
  manager.save();
}

void TutorialViewController::privacyStatementButtonDidTap() {
  openLink(view(), privacyStatementUrl(), {"http", "https"});
}

void TutorialViewController::playerViewDidBecomeReady(EmbeddedVideoPlayerView&) {}

graphics::Color TutorialViewController::playerViewPreferredWebViewBackgroundColor(EmbeddedVideoPlayerView&) {
  return kBlack;
}

ui::ViewPtr TutorialViewController::playerViewPreferredInitialLoadingView(EmbeddedVideoPlayerView&) {
  auto loading = ui::View::make({{0, 0}, {100, 100}});
  loading->setBackgroundColor(kBlack);
  auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorView::Style::whiteLarge);
  spinner->setColor(kWhite);
  // This is the middle of the 100 x 100 view; the four flexible margins keep the spinner centred
  // when that view is resized.
  spinner->setCenter({50, 50});
  spinner->setAutoresizingMask(ui::AutoresizingMask::flexibleLeftMargin | ui::AutoresizingMask::flexibleRightMargin |
                               ui::AutoresizingMask::flexibleTopMargin | ui::AutoresizingMask::flexibleBottomMargin);
  loading->addSubview(spinner);
  spinner->startAnimating();
  return loading;
}
