#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ui {

class PopoverMenu;

// Told as a menu opens and closes. Called on the main thread, synchronously from showFromRect and
// close (the will- calls) and from the end of the fade (the did- calls).
class PopoverMenuDelegate {
 public:
  virtual ~PopoverMenuDelegate() = default;
  virtual void willOpenMenu(PopoverMenu& menu) { (void)menu; }
  virtual void didOpenMenu(PopoverMenu& menu) { (void)menu; }
  virtual void willCloseMenu(PopoverMenu& menu) { (void)menu; }
  virtual void didCloseMenu(PopoverMenu& menu) { (void)menu; }
};

// One row of a popover menu. A row without action is a heading: it shows, takes no taps and
// keeps the menu open.
struct PopoverMenuItem {
  int tag = 0;
  std::string title;
  // The menu's font and text colour when absent.
  std::optional<graphics::Font> font;
  std::optional<graphics::Color> textColor;
  std::function<void()> action;

  bool isHeading() const { return !action; }
};

// A menu-style drop-down shown from a rectangle: a box of rows, one per item, over a clear veil
// that covers the parent view. A tap on a row with an action closes the menu and then runs the
// action; a tap anywhere outside the box closes it. Opening and closing fade over `fadeDuration`
// on the main queue's clock; `isOpen` is true from showFromRect until close is called.
//
// The text shadow settings are kept for the owner to read: the toolkit's labels draw no text
// shadow.
//
// Main thread only. While shown, the menu is owned by its veil, so it stays alive after its owner
// lets go until it has closed, and never outlives the view it is shown in.
class PopoverMenu : public std::enable_shared_from_this<PopoverMenu> {
 public:
  static constexpr double defaultItemHeight = 44;
  static constexpr double fadeDuration = 0.2;
  static constexpr double separatorHeight = 1;

  explicit PopoverMenu(std::vector<PopoverMenuItem> items);
  static std::shared_ptr<PopoverMenu> make(std::vector<PopoverMenuItem> items) {
    return std::make_shared<PopoverMenu>(std::move(items));
  }
  ~PopoverMenu();

  PopoverMenu(const PopoverMenu&) = delete;
  PopoverMenu& operator=(const PopoverMenu&) = delete;

  const std::vector<PopoverMenuItem>& items() const { return items_; }

  // --- Look (read when the menu opens) ---
  graphics::Size shadowOffset{0, 3};
  graphics::Color separatorColor{0.8, 0.8, 0.8, 1};
  graphics::Color highlightedSeparatorColor{0.8, 0.8, 0.8, 1};
  graphics::Color backgroundColor{1, 1, 1, 1};
  graphics::Color highlightedBackgroundColor{0.85, 0.85, 0.85, 1};
  graphics::Size textShadowOffset{0, 0};
  graphics::Size highlightedTextShadowOffset{0, 0};
  graphics::Color textShadowColor{0, 0, 0, 0};
  graphics::Color highlightedTextShadowColor{0, 0, 0, 0};
  graphics::Font font = graphics::Font::system(16);
  graphics::Color textColor{0, 0, 0, 1};
  graphics::Color highlightedTextColor{0, 0, 0, 1};
  double borderWidth = 1;
  graphics::Color borderColor{0.8, 0.8, 0.8, 1};
  // The view the veil covers; the view given to showFromRect when unset or gone.
  std::weak_ptr<View> parentView;
  // Held weakly.
  std::weak_ptr<PopoverMenuDelegate> delegate;

  double itemHeight() const { return itemHeight_; }
  void setItemHeight(double height);

  // Shows the box in `rect` (in `inView`'s coordinates), the rows stacked in the middle of its
  // height. Refused (logged) while the menu is open or without a view to show in.
  void showFromRect(const graphics::Rect& rect, const ViewPtr& inView);
  bool isOpen() const { return open_; }
  // Starts the fade out; nothing when closed.
  void close();

  // --- The views while shown (null otherwise) ---
  const ViewPtr& menuView() const { return box_; }
  // The row of the item with `tag`.
  ViewPtr viewForItem(int tag) const;

 private:
  class Row;
  class Veil;

  void rowTapped(std::size_t index);
  void removeViews();

  std::vector<PopoverMenuItem> items_;
  double itemHeight_ = defaultItemHeight;
  bool open_ = false;
  // Bumped at each open and close, so that a fade that ends after the next one began does nothing.
  unsigned generation_ = 0;
  // Weak: the host view owns the veil, and the veil owns the menu while it is shown.
  std::weak_ptr<Control> veil_;
  ViewPtr box_;
  std::vector<std::shared_ptr<Row>> rows_;
};

using PopoverMenuPtr = std::shared_ptr<PopoverMenu>;

}  // namespace ui
