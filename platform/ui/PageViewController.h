#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ViewController.h"

namespace ui {

class PageViewController;

// The platform's raw values.
enum class PageTransitionStyle { pageCurl = 0, scroll = 1 };
enum class PageNavigationOrientation { horizontal = 0, vertical = 1 };
enum class PageNavigationDirection { forward = 0, reverse = 1 };

// Gives the pages around a page when the user swipes; null means there is none that way.
// Called on the main thread, once per swipe, when the swipe begins.
class PageViewControllerDataSource {
 public:
  virtual ~PageViewControllerDataSource() = default;
  virtual ViewControllerPtr pageViewControllerBefore(PageViewController& pages, const ViewControllerPtr& page) = 0;
  virtual ViewControllerPtr pageViewControllerAfter(PageViewController& pages, const ViewControllerPtr& page) = 0;
};

// Hears the swipes (never setViewControllers). Called on the main thread.
class PageViewControllerDelegate {
 public:
  virtual ~PageViewControllerDelegate() = default;
  // When a swipe starts to bring in a page.
  virtual void pageViewControllerWillTransition(PageViewController& pages,
                                                const std::vector<ViewControllerPtr>& pending) {
    (void)pages, (void)pending;
  }
  // When the swipe's page has settled: `finished` is false when something cut the animation
  // short, `completed` says whether the new page stayed; `previous` holds the page shown before.
  virtual void pageViewControllerDidFinishAnimating(PageViewController& pages, bool finished,
                                                    const std::vector<ViewControllerPtr>& previous, bool completed) {
    (void)pages, (void)finished, (void)previous, (void)completed;
  }
};

// Shows one page (a child controller) at a time and moves to the next or previous one when the
// user drags it along the navigation axis: past half a page, or flicked faster than
// `flickVelocity` that way, the new page slides in; otherwise the old one slides back. Scroll
// views on a page hand it the drags along the axis that they cannot use (ScrollView). A wheel or
// touchpad scroll along the axis that reaches the page view turns one page per gesture: once it
// has moved `wheelPageDistance` that way, the next or previous page slides in as after a flick,
// and the rest of that gesture (wheel events less than `wheelGestureGap` apart) turns nothing. The pages
// come from the data source at the start of each drag and are not kept. Scroll style leaves
// `interPageSpacing` points between pages while they move; headless, the page curl slides too.
// Pages hear appearance events while this controller is on screen: the old one willDisappear and
// the new one willAppear when the move begins, the did events when it settles (reversed when a
// drag snaps back). Moves animate on the main queue's clock; a new move, or setViewControllers,
// first settles the running one. Main thread only.
class PageViewController : public ViewController {
 public:
  static constexpr double flickVelocity = 300;
  static constexpr double pageAnimationDuration = 0.3;
  // A notch of a wheel is more than this; a touchpad gets there after a short stroke.
  static constexpr double wheelPageDistance = 30;
  static constexpr double wheelGestureGap = 0.3;

  explicit PageViewController(PageTransitionStyle style = PageTransitionStyle::scroll,
                              PageNavigationOrientation orientation = PageNavigationOrientation::horizontal,
                              double interPageSpacing = 0);

  PageTransitionStyle transitionStyle() const { return style_; }
  PageNavigationOrientation navigationOrientation() const { return orientation_; }
  double interPageSpacing() const { return style_ == PageTransitionStyle::scroll ? spacing_ : 0; }

  // The page on screen (one, or none before the first is set).
  const std::vector<ViewControllerPtr>& viewControllers() const { return pages_; }
  // Shows the first controller of the list (an empty list is refused and logged). Forward brings
  // it in from the end side (right or bottom), reverse from the start side. The completion runs
  // later on the main queue: true when the move ran to its end, false when cut short.
  void setViewControllers(std::vector<ViewControllerPtr> controllers, PageNavigationDirection direction, bool animated,
                          std::function<void(bool finished)> completion = {});

  std::shared_ptr<PageViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::weak_ptr<PageViewControllerDataSource>& source) { dataSource_ = source; }
  std::shared_ptr<PageViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::weak_ptr<PageViewControllerDelegate>& delegate) { delegate_ = delegate; }

  // The drag that turns pages, on this controller's view (the view loads).
  const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer();
  bool isTransitioning() const { return transition_.has_value(); }

 protected:
  void loadView() override;
  void layoutContainedViews() override;

 private:
  struct Transition {
    ViewControllerPtr from;
    ViewControllerPtr to;
    double sign = 1;  // +1: `to` comes in from the end side
    bool interactive = false;
    bool settling = false;  // the final slide runs
    bool complete = true;   // where it settles: `to` (true) or back to `from`
    bool appearance = false;
    std::uint64_t generation = 0;
    std::function<void(bool)> completion;
  };

  class ContainerView;

  void handlePan(PanGestureRecognizer& pan);
  // A wheel delta over the pages; returns what it leaves for the views around.
  graphics::Point wheel(graphics::Point delta);
  // Brings in the page after (sign +1) or before (-1) as a swipe would, sliding all the way.
  // The page on the `sign` side of the one shown (after it when positive), announced to the
  // delegate as the next one; null when there is none or a turn is under way.
  ViewControllerPtr announcedNeighbour(double sign);
  void turnPage(double sign);
  void beginDrag(double offset);
  void endDrag(double offset, double velocity);
  // Starts the move to `to`, which enters the container and the view at the `sign` side.
  void beginTransition(const ViewControllerPtr& to, double sign, bool interactive,
                       std::function<void(bool)> completion);
  void settle(bool complete);
  void finishTransition(bool finished);
  // Finishes a running move at once (a drag snaps back), as cut short.
  void settleNow();
  void placePages(double offset);
  graphics::Rect pageFrame(double offset) const;
  double pageStep() const;
  double axisValue(graphics::Point point) const;

  PageTransitionStyle style_;
  PageNavigationOrientation orientation_;
  double spacing_;
  std::vector<ViewControllerPtr> pages_;
  std::weak_ptr<PageViewControllerDataSource> dataSource_;
  std::weak_ptr<PageViewControllerDelegate> delegate_;
  std::shared_ptr<PanGestureRecognizer> pan_;
  std::optional<Transition> transition_;
  std::uint64_t generation_ = 0;
  std::uint64_t dragGeneration_ = 0;  // the transition the current drag drives, 0 for none
  double offset_ = 0;                 // of the old page along the axis while a move runs
  // The wheel gesture under way: when its last event happened (EventTime), how far it went,
  // whether it turned.
  double lastWheel_ = -1;
  graphics::Point wheelTravel_;
  bool wheelTurned_ = false;
};

using PageViewControllerPtr = std::shared_ptr<PageViewController>;

}  // namespace ui
