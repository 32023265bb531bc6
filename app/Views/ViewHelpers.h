#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class BARenderControl;
class MediaNode;

// Helpers that every screen uses on its controllers and views. Main thread only; closures and
// actions given here are called on the main thread.

// Whether the app is laid out as on a tablet: the device's idiom, which a wide window at launch
// makes "pad" for the whole run.
bool isPad();

// Whether the app, laid out as on a tablet for the whole run, shows in a window `width` points
// wide that is no wider than a phone's (the user made it narrow after the launch). Such a window
// keeps the tablet's screens but takes a phone's insets and widths where a tablet's would not fit.
bool isNarrowTabletWindow(double width);

// --- View controllers (`controller` is the one that presents) ---

// The alert for a failed playback of `node`'s item with error `code` (404: file missing, 403: the
// renderer refused it, `kRenderCodeTypeRefused`: the renderer cannot play this kind of file,
// anything else: playback failed, asking to check the Wi-Fi when the renderer is not this
// computer), without a title. "[SERVER_NAME]", "[FILE_NAME]" and "[DEVICE_NAME]" in
// the message are filled, each at its first place only. A `format` the renderer does not take
// ("FLAC") follows the file's name in the refusal.
void showPlaybackError(ui::ViewController& controller, int code, const std::shared_ptr<BARenderControl>& renderer,
                       const MediaNode& node, const std::optional<std::string>& format = std::nullopt);
// An alert with one "OK" action that closes it.
void showAlert(ui::ViewController& controller, std::optional<std::string> title, std::optional<std::string> message);
// A spinner over the controller's view, replacing any HUD already there. End it with hideHUD.
void showHUD(ui::ViewController& controller);
// The support-ticket list, full screen, with the app's log attached to new tickets.
void showFeedback(ui::ViewController& controller);
// `root` full screen, as the root of a navigation controller with the app's opaque teal bar.
void presentInAccentNavigation(ui::ViewController& controller, const ui::ViewControllerPtr& root);
// The controller on top of `controller`: through navigation controllers (their visible
// controller), tab bar controllers (their selected one) and presentations. Callers start at the
// key window's root controller.
ui::ViewControllerPtr topMostViewController(const ui::ViewControllerPtr& controller);

// Hands `url` to the desktop when its scheme is one of `schemes`. When nothing opens it (no
// browser or no application for the scheme), a toast over `view` (the key window's top-most
// screen when null or gone by then) says so.
void openLink(const ui::ViewPtr& view, const std::string& url, const std::vector<std::string>& schemes);

// The look that every navigation bar made from now on takes: opaque, in the app's bar colour (the
// colour asset `kNavigationBarTintColorName`), with white items and a white title. Set once at
// launch, before any screen is made; tools that render screens outside the app set it too.
const ui::NavigationBarAppearance& setUpNavigationBarAppearance();
inline constexpr const char* kNavigationBarTintColorName = "NavigationBarBarTint";

// A plain bar button with the app's back arrow (no image when the bundle lacks it) that calls
// `action`. Screens whose bar is dark draw the arrow as a template (`alwaysTemplate`), so that it
// takes the bar's light tint.
ui::BarButtonItemPtr makeBackButton(std::function<void()> action,
                                    graphics::ImageRenderingMode mode = graphics::ImageRenderingMode::automatic);

// --- Views ---

// Rounds the view's corners and clips its content to them.
void setCornerRadius(ui::View& view, double radius);
ui::ViewPtr makeView(double x, double y, double w, double h);
double w(const ui::View& view);
// Keeps the origin and the height.
void setW(ui::View& view, double width);
double h(const ui::View& view);
// Keeps the origin and the width.
void setH(ui::View& view, double height);

// A one-finger tap recognizer of `taps` taps on the view that calls `action` with itself; it owns
// the closure. Turns the view's user interaction on. Returns the recognizer (for failure
// requirements between single and double taps).
std::shared_ptr<ui::TapGestureRecognizer> addTapAction(ui::View& view, int taps,
                                                       std::function<void(ui::TapGestureRecognizer&)> action);
// A plain tap recognizer of `taps` taps on the view with `action` as its target (owner token
// `owner`, for removeTargets). Turns the view's user interaction on.
std::shared_ptr<ui::TapGestureRecognizer> addTapGesture(ui::View& view, int taps, const void* owner,
                                                        ui::GestureRecognizer::Action action);
// Drops every constraint that mentions the view, in its superviews and its own, and lets its
// frame be fixed by code again.
void removeAllConstraints(ui::View& view);
// The view of the named interface file; null when there is no such file or it holds no view.
ui::ViewPtr loadFromNib(const std::string& name);
// Hides the HUD over the view, animated; false when there was none.
bool hideHUD(const ui::ViewPtr& view);
