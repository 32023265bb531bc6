/*
 * Gathers helpers that screens share, from alerts, links and bar looks to taps, frames and
 * constraints. A playback error is turned from its code into a sentence, logged and shown through
 * `showAlert`. A link that fails to open ends in a toast, on the view it came from or on the
 * screen that `topMostViewController` finds. The bar look is the one piece of shared state changed
 * here; the other helpers act on what they are given.
 */
#include "app/Views/ViewHelpers.h"

#include <utility>
#include <vector>

#include "app/Views/AccentColor.h"
#include "app/model/BABrowsing.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/BARenderControl.h"
#include "app/model/MediaNode.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "components/support/FDTicketListViewController.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/AlertAction.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Toast.h"
#include "platform/ui/Window.h"

namespace {

// The maker's PC server goes by its product name, whatever the user called the computer.
constexpr const char* kHearthboxServerName = "Kelo Hearthbox";
constexpr graphics::Color kClear{0, 0, 0, 0};
constexpr graphics::Color kDarkGray{1.0 / 3, 1.0 / 3, 1.0 / 3, 1};
constexpr graphics::Color kWhite{1, 1, 1, 1};
constexpr double kBarTitleFontSize = 20;
constexpr int kFileNotFound = 404;
constexpr int kRendererRefused = 403;
// Long enough to read a sentence.
constexpr double kLinkFailureToastSeconds = 3.0;

// A tap recognizer that owns the closure it calls.
class BlockTap : public ui::TapGestureRecognizer {
 public:
  // The handler receives the recognizer itself, so it needs no captured pointer, and `tapAction`
  // can be set after construction. The cast holds because this handler is added only to its own
  // BlockTap. Without a closure the tap does nothing.
  BlockTap() {
    addTarget(this, [](ui::GestureRecognizer& recognizer) {
      auto& tap = static_cast<BlockTap&>(recognizer);
      if (tap.tapAction) tap.tapAction(tap);
    });
  }

  std::function<void(ui::TapGestureRecognizer&)> tapAction;
};

// Replaces the first occurrence only and leaves a text without the placeholder unchanged.
void replaceFirst(std::string& text, const std::string& placeholder, const std::string& value) {
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
}

// Chooses the sentence by code first and looks at the renderer only when no code matches, then
// fills in the names. `renderer` may be null; like a local one, it gets the sentence without the
// Wi-Fi advice. The node needs its `browsing` when the sentence names the server, and its `item`
// when it names the file.
std::string playbackErrorText(int code, const BARenderControl* renderer, const MediaNode& node,
                              const std::optional<std::string>& format) {
  std::string text;
  if (code == kFileNotFound) {
    text =
        localizedString("failed_to_load_file") + "\n" + localizedString("the_file_is_not_available_or_need_activation");
  } else if (code == kRendererRefused) {
    text = localizedString("error_limitation_of_render_title") + "\n" +
           localizedString("error_limitation_of_render_content");
  } else if (code == kRenderCodeTypeRefused) {
    // The TV was reached and said no to the file: the network is not the matter.
    text = localizedString("device_name_cannot_play_this_kind_of_file");
  } else if (renderer && !renderer->isLocal()) {
    text =
        localizedString("failed_to_play_back_file_name_please_check_your_wi_fi_settings_on_this_device_and_on_your_pc");
  } else {
    text = localizedString("failed_to_play_back_file_name");
  }
  // The test comes first so that the node's server is consulted only when the sentence names it.
  if (text.find("[SERVER_NAME]") != std::string::npos) {
    replaceFirst(text, "[SERVER_NAME]", node.browsing->isHearthbox() ? kHearthboxServerName : node.browsing->name());
  }
  if (text.find("[FILE_NAME]") != std::string::npos) {
    std::string file = node.item->title();
    // Only this refusal mentions the format: the title "Clip" with the format "MKV" becomes "Clip
    // (MKV)".
    if (code == kRendererRefused && format) file += " (" + *format + ")";
    replaceFirst(text, "[FILE_NAME]", file);
  }
  if (renderer && text.find("[DEVICE_NAME]") != std::string::npos) {
    replaceFirst(text, "[DEVICE_NAME]", renderer->name());
  }
  return text;
}

}  // namespace

void showPlaybackError(ui::ViewController& controller, int code, const std::shared_ptr<BARenderControl>& renderer,
                       const MediaNode& node, const std::optional<std::string>& format) {
  // Built once, so that the log and the alert carry the same words.
  const std::string text = playbackErrorText(code, renderer.get(), node, format);
  // What the user was told, for a report of a failed playback.
  advancedLogger.info("playback error {}: {}", code, text);
  showAlert(controller, std::nullopt, text);
}

void showAlert(ui::ViewController& controller, std::optional<std::string> title, std::optional<std::string> message) {
  auto alert = ui::AlertController::make(std::move(title), std::move(message), ui::AlertControllerStyle::alert);
  // The alert owns its action, so a strong reference in the action's closure would form a cycle
  // and keep both alive.
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(ui::AlertAction::make(localizedString("OK"), ui::AlertActionStyle::defaultStyle,
                                         [weakAlert](const ui::AlertActionPtr&) {
                                           if (auto shown = weakAlert.lock()) shown->dismiss(false);
                                         }));
  controller.present(alert, true);
}

void showHUD(ui::ViewController& controller) {
  const auto& view = controller.view();
  // Clears earlier displays at once, so that repeated calls do not stack up and a single `hideHUD`
  // is enough.
  ui::ProgressHUD::hideAllHUDsForView(view, false);
  auto hud = ui::ProgressHUD::showHUDAddedTo(view, true);
  // A clear bezel leaves just the dark grey spinner to be seen.
  hud->setBezelColor(kClear);
  hud->setActivityIndicatorColor(kDarkGray);
}

void showFeedback(ui::ViewController& controller) {
  auto tickets = FDTicketListViewController::fromNib();
  // The log path and tags are filled in before presenting, so they are in place when the screen
  // appears.
  tickets->logPath = advancedLogger.logFilePath().string();
  tickets->tags = {"IOS", "BMA"};
  auto navigation = ui::NavigationController::withRoot(tickets);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  controller.present(navigation, true);
}

void presentInAccentNavigation(ui::ViewController& controller, const ui::ViewControllerPtr& root) {
  auto navigation = ui::NavigationController::withRoot(root);
  // A translucent bar would let the content behind it tint the accent colour.
  navigation->navigationBar()->setTranslucent(false);
  navigation->navigationBar()->setBarTintColor(kAccentColor);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  controller.present(navigation, true);
}

// Descends to the screen the user sees: through a navigation controller's visible screen, a
// selected tab, or whatever a plain controller presents. For tabs whose selected navigation
// controller shows a list that presents P, the result is P. Null comes back for a null controller
// and for a navigation controller with nothing visible.
ui::ViewControllerPtr topMostViewController(const ui::ViewControllerPtr& controller) {
  if (!controller) return nullptr;
  if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(controller)) {
    return topMostViewController(navigation->visibleViewController());
  }
  if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(controller)) {
    // Without a selected tab the search goes on below, with what the tab controller presents or
    // the tab controller itself.
    if (auto selected = tabs->selectedViewController()) return topMostViewController(selected);
  }
  if (auto presented = controller->presentedViewController()) return topMostViewController(presented);
  return controller;
}

void openLink(const ui::ViewPtr& view, const std::string& url, const std::vector<std::string>& schemes) {
  // The answer may come after the screen has closed, and waiting for it must not keep the view
  // alive.
  std::weak_ptr<ui::View> weakView = view;
  foundation::UrlOpener::shared().open(url, schemes, [weakView, url](bool opened) {
    if (opened) return;
    advancedLogger.info("nothing on this computer opened {}", url);
    ui::ViewPtr host = weakView.lock();
    // The view is gone, so the message moves to the key window's top screen. With no window or
    // screen to show it on, the failure is only logged.
    if (!host) {
      const ui::WindowPtr window = ui::Window::keyWindow();
      const ui::ViewControllerPtr top = window ? topMostViewController(ui::rootViewController(window)) : nullptr;
      if (top) host = top->view();
    }
    if (host) {
      ui::Toast::show(host, localizedString("could_not_open_link"), std::nullopt, ui::Toast::Position::center,
                      kLinkFailureToastSeconds);
    }
  });
}

// The toolkit's bar draws one opaque background in the bar tint colour, so the look of the newer
// systems (opaque background, white medium title of 20 points) is the same bar look.
const ui::NavigationBarAppearance& setUpNavigationBarAppearance() {
  // The reference matters: a copy would take the settings and leave the shared look unchanged.
  auto& look = ui::NavigationBar::appearance();
  look.translucent = false;
  look.tintColor = kWhite;
  look.barTintColor = graphics::namedColor(kNavigationBarTintColorName);
  look.titleTextAttributes = ui::TitleTextAttributes{graphics::Font::system(kBarTitleFontSize), kWhite};
  return look;
}

// `action` is called without a test at each press, so it must not be empty.
ui::BarButtonItemPtr makeBackButton(std::function<void()> action, graphics::ImageRenderingMode mode) {
  // A missing picture becomes an empty image, so the button is still made.
  graphics::Image arrow = graphics::Image::named("Nav_Back").value_or(graphics::Image());
  // `automatic` leaves the image with the rendering mode it already has.
  if (mode != graphics::ImageRenderingMode::automatic) arrow = arrow.withRenderingMode(mode);
  return ui::BarButtonItem::withImage(arrow, ui::BarButtonItemStyle::plain,
                                      [action = std::move(action)](const ui::BarButtonItemPtr&) { action(); });
}

void setCornerRadius(ui::View& view, double radius) {
  view.setCornerRadius(radius);
  // Rounding alone shapes the view's own background; clipping makes subviews follow the corners,
  // and also cuts off anything drawn outside the bounds.
  view.setClipsToBounds(true);
}

ui::ViewPtr makeView(double x, double y, double w, double h) {
  return ui::View::make({{x, y}, {w, h}});
}

double w(const ui::View& view) {
  return view.frame().size.width;
}

void setW(ui::View& view, double width) {
  // A copy of the frame: the change takes effect through `setFrame`. The origin and height stay,
  // so the view grows to the right.
  auto frame = view.frame();
  frame.size.width = width;
  view.setFrame(frame);
}

double h(const ui::View& view) {
  return view.frame().size.height;
}

void setH(ui::View& view, double height) {
  // As in `setW`, the origin stays, so the view grows downwards.
  auto frame = view.frame();
  frame.size.height = height;
  view.setFrame(frame);
}

// The view holds the recognizer and the recognizer holds `action`. A closure that captures the
// view strongly would therefore keep it alive; capture it weakly.
std::shared_ptr<ui::TapGestureRecognizer> addTapAction(ui::View& view, int taps,
                                                       std::function<void(ui::TapGestureRecognizer&)> action) {
  auto tap = std::make_shared<BlockTap>();
  tap->setNumberOfTapsRequired(taps);
  tap->tapAction = std::move(action);
  view.addGestureRecognizer(tap);
  // Some views, such as labels and image views, ignore touches by default, and the recognizer
  // would not fire on them.
  view.setUserInteractionEnabled(true);
  return tap;
}

// Takes an `owner` to register the handler under, where `addTapAction` stores a closure. The raw
// pointer keeps nothing alive, so it does not extend the owner's life.
std::shared_ptr<ui::TapGestureRecognizer> addTapGesture(ui::View& view, int taps, const void* owner,
                                                        ui::GestureRecognizer::Action action) {
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(owner, std::move(action));
  tap->setNumberOfTapsRequired(taps);
  view.addGestureRecognizer(tap);
  view.setUserInteractionEnabled(true);
  return tap;
}

// Returns a view to placement by frame. Constraints that tie it to other views may be held by any
// ancestor, so the whole chain above is searched. Its own list is then emptied, which also removes
// constraints that relate its subviews to each other.
void removeAllConstraints(ui::View& view) {
  const ui::LayoutItem* self = &view;
  for (auto ancestor = view.superview(); ancestor; ancestor = ancestor->superview()) {
    // Collected first, because removing while looping could invalidate the list being read.
    std::vector<ui::LayoutConstraintPtr> mentioning;
    for (const auto& constraint : ancestor->constraints()) {
      if (constraint->firstItem().get() == self || constraint->secondItem().get() == self) {
        mentioning.push_back(constraint);
      }
    }
    ancestor->removeConstraints(mentioning);
  }
  // Held in a copy, since removal changes the view's own list.
  auto own = view.constraints();
  view.removeConstraints(own);
  // With no constraints left, the frame and autoresizing mask must place the view again.
  view.setTranslatesAutoresizingMaskIntoConstraints(true);
}

ui::ViewPtr loadFromNib(const std::string& name) {
  return ui::NibRegistry::load(name);
}

bool hideHUD(const ui::ViewPtr& view) {
  // Hides one display, which suffices because `showHUD` clears earlier ones before adding its own.
  return ui::ProgressHUD::hideHUDForView(view, true);
}

bool isPad() {
  return ui::userInterfaceIdiom() == foundation::UserInterfaceIdiom::pad;
}

// A tablet window can be as narrow as a phone, so device and width are tested separately. On a
// phone the answer is false at any width.
bool isNarrowTabletWindow(double width) {
  return isPad() && ui::idiomForWidth(width) == foundation::UserInterfaceIdiom::phone;
}
