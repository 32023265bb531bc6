/*
 * Shows one page at a time and slides to another on a call, a drag or a wheel gesture. Each slide
 * starts in beginTransition, which adds the new page beside the old one; settle animates to either
 * end, and finishTransition removes the page that is not kept. pages_ holds the page at rest and
 * transition_ the running move, whose generation number ties later drag events and animation
 * callbacks to it. Drags and wheel turns ask the data source for the page and report to the
 * delegate, while setViewControllers brings its own page and completion.
 */
#include "platform/ui/PageViewController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/EventTime.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

// The final slide of a drag takes the part of a whole page move that is left, but never less
// than this, so that a release near the end still shows.
constexpr double minimumSettleDuration = 0.1;

}  // namespace

// The pages' container: it hands the wheel to its controller.
class PageViewController::ContainerView : public View {
 public:
  ContainerView(const graphics::Rect& frame, std::weak_ptr<ViewController> owner)
      : View(frame), owner_(std::move(owner)) {}

  void scrollWheel(graphics::Point location, graphics::Point delta) override {
    // The owner is held weakly because the controller holds this view. The cast relies on loadView
    // passing the page controller's own pointer.
    if (auto owner = std::static_pointer_cast<PageViewController>(owner_.lock())) delta = owner->wheel(delta);
    // What the controller used up is gone from delta; a purely axial movement therefore stops
    // here.
    if (delta.x != 0 || delta.y != 0) View::scrollWheel(location, delta);
  }

 private:
  std::weak_ptr<ViewController> owner_;
};

PageViewController::PageViewController(PageTransitionStyle style, PageNavigationOrientation orientation,
                                       double interPageSpacing)
    : style_(style), orientation_(orientation), spacing_(std::max(0.0, interPageSpacing)) {}

const std::shared_ptr<PanGestureRecognizer>& PageViewController::panGestureRecognizer() {
  // Loading the view creates the recognizer, so pan_ would still be null without this call.
  view();
  return pan_;
}

void PageViewController::loadView() {
  // Empty unless a shared_ptr owns the controller; dragging and the wheel would then do nothing.
  std::weak_ptr<ViewController> weak = weak_from_this();
  graphics::Rect frame;
  if (auto window = Window::keyWindow()) frame = window->bounds();
  auto container = std::make_shared<ContainerView>(frame, weak);
  // Clear: what lies around a page is the host's background (black behind a full-screen video).
  container->setBackgroundColor(std::nullopt);
  setView(container);
  const ViewPtr& root = viewIfLoaded();
  root->setClipsToBounds(true);
  pan_ = std::make_shared<PanGestureRecognizer>();
  // Only drags along the axis turn pages: a scroll view on a page keeps the others.
  pan_->setDragTest([orientation = orientation_](graphics::Point translation) {
    const double along = orientation == PageNavigationOrientation::horizontal ? translation.x : translation.y;
    const double across = orientation == PageNavigationOrientation::horizontal ? translation.y : translation.x;
    return along != 0 && std::abs(along) >= std::abs(across);
  });
  pan_->addTarget(this, [this, weak](GestureRecognizer& recognizer) {
    // The locked pointer keeps the controller alive until the handler returns, even if a callback
    // drops the last other reference.
    if (auto keep = weak.lock()) handlePan(static_cast<PanGestureRecognizer&>(recognizer));
  });
  root->addGestureRecognizer(pan_);
  // A page set before the view loaded was only stored and made a child; its view is installed
  // here.
  if (!pages_.empty()) {
    const ViewPtr& page = pages_.front()->view();
    page->setFrame(root->bounds());
    root->addSubview(page);
  }
}

void PageViewController::layoutContainedViews() {
  if (transition_) {
    // A running slide keeps its frames; a drag follows the finger from the new size on.
    if (!transition_->settling) placePages(offset_);
    return;
  }
  if (!pages_.empty() && pages_.front()->viewIfLoaded()) {
    pages_.front()->viewIfLoaded()->setFrame(viewIfLoaded()->bounds());
  }
}

void PageViewController::setViewControllers(std::vector<ViewControllerPtr> controllers,
                                            PageNavigationDirection direction, bool animated,
                                            std::function<void(bool finished)> completion) {
  // Nulls go first, so the page shown is the first real controller; further ones are ignored.
  std::erase(controllers, nullptr);
  if (controllers.empty()) {
    detail::logWarning("A page view controller needs a page to show; the empty list is ignored");
    return;
  }
  // Must come before the comparison below, because ending a running move can change which page is
  // in front.
  settleNow();
  const ViewControllerPtr to = controllers.front();
  if (!pages_.empty() && pages_.front() == to) {
    // Queued rather than called directly, so the completion does not run inside this call.
    if (completion) dispatch::main().async([completion = std::move(completion)] { completion(true); });
    return;
  }
  const double sign = direction == PageNavigationDirection::forward ? 1 : -1;
  // Without an old page or a loaded view there is nothing to slide, so the page is swapped
  // directly.
  if (pages_.empty() || !isViewLoaded()) {
    for (const auto& old : pages_) {
      old->willMove(nullptr);
      old->removeFromParent();
    }
    pages_ = {to};
    addChild(to);
    if (isViewLoaded()) {
      const ViewPtr& root = viewIfLoaded();
      const bool onScreen = isShown();
      if (onScreen) to->beginAppearanceTransition(true, false);
      to->view()->setFrame(root->bounds());
      root->addSubview(to->view());
      if (onScreen) to->endAppearanceTransition();
    }
    to->didMove(this);
    if (completion) dispatch::main().async([completion = std::move(completion)] { completion(true); });
    return;
  }
  beginTransition(to, sign, false, std::move(completion));
  if (!animated) {
    // Set before finishing, because finishTransition reads this flag to choose the page that
    // stays.
    transition_->complete = true;
    finishTransition(true);
    return;
  }
  settle(true);
}

// Needs a current page, a loaded view and no running transition. sign is 1 when the new page comes
// in from the right or bottom, -1 from the left or top. Both pages are children with their views
// installed until finishTransition.
void PageViewController::beginTransition(const ViewControllerPtr& to, double sign, bool interactive,
                                         std::function<void(bool)> completion) {
  Transition transition;
  transition.from = pages_.front();
  transition.to = to;
  transition.sign = sign;
  transition.interactive = interactive;
  // A fresh number for each move lets late callbacks of an earlier one be recognised and dropped.
  transition.generation = ++generation_;
  transition.completion = std::move(completion);
  // Remembered for the whole move, so that the closing appearance calls match the opening ones
  // even if the container is shown or hidden in between.
  transition.appearance = isShown();
  transition_ = std::move(transition);
  offset_ = 0;

  addChild(to);
  if (transition_->appearance) {
    transition_->from->beginAppearanceTransition(false, true);
    to->beginAppearanceTransition(true, true);
  }
  viewIfLoaded()->addSubview(to->view());
  to->didMove(this);
  placePages(0);
}

// Slides from the current offset to the new page, or back to the old one when complete is false,
// then finishes from the animation's completion.
void PageViewController::settle(bool complete) {
  Transition& transition = *transition_;
  transition.settling = true;
  transition.complete = complete;
  // A forward move ends with the content shifted back by one step: with a step of 320 the target
  // is -320, which puts the new page at 0.
  const double target = complete ? -transition.sign * pageStep() : 0;
  // The share of a step still to go: released at -160 of -320 it is 0.5, so the slide takes half
  // the full duration, subject to the minimum. A zero step would otherwise divide by zero.
  const double remaining = pageStep() > 0 ? std::abs(target - offset_) / pageStep() : 0;
  const double duration = std::max(minimumSettleDuration, pageAnimationDuration * remaining);
  const std::uint64_t generation = transition.generation;
  std::weak_ptr<ViewController> weak = weak_from_this();
  View::animate(
      duration, [&] { placePages(target); },
      [weak, generation](bool finished) {
        auto self = std::static_pointer_cast<PageViewController>(weak.lock());
        // settleNow may have ended this move already, and another may be running; the number check
        // keeps this callback from finishing the wrong one.
        if (!self || !self->transition_ || self->transition_->generation != generation) return;
        self->finishTransition(finished);
      });
}

// Ends the move on the side chosen by transition.complete. finished is merely passed on and says
// whether the animation ran to its end.
void PageViewController::finishTransition(bool finished) {
  // Moved out and cleared first, so code called from below no longer finds this transition
  // running. The references that follow point into this local copy.
  Transition transition = std::move(*transition_);
  transition_.reset();
  offset_ = 0;
  const ViewControllerPtr& leaving = transition.complete ? transition.from : transition.to;
  const ViewControllerPtr& staying = transition.complete ? transition.to : transition.from;
  leaving->willMove(nullptr);
  if (transition.appearance && !transition.complete) {
    // The drag snapped back: the pages turn round before they end.
    transition.to->beginAppearanceTransition(false, true);
    transition.from->beginAppearanceTransition(true, true);
  }
  // The view is removed only while it is still in this container; it may have been placed
  // elsewhere meanwhile.
  if (const ViewPtr& view = leaving->viewIfLoaded(); view && view->superview() == viewIfLoaded()) {
    view->removeFromSuperview();
  }
  pages_ = {staying};
  if (isViewLoaded()) staying->view()->setFrame(viewIfLoaded()->bounds());
  if (transition.appearance) {
    leaving->endAppearanceTransition();
    staying->endAppearanceTransition();
  }
  leaving->removeFromParent();

  // Drags and wheel turns report to the delegate at once, with the old page and whether the turn
  // went through; a call from code gets its completion through the main queue.
  if (transition.interactive) {
    if (auto delegate = delegate_.lock()) {
      delegate->pageViewControllerDidFinishAnimating(*this, finished, {transition.from}, transition.complete);
    }
  } else if (transition.completion) {
    dispatch::main().async([completion = std::move(transition.completion), finished] { completion(finished); });
  }
}

// Ends a running move without animation, so that a new one can start. A slide jumps to the end it
// was heading for.
void PageViewController::settleNow() {
  if (!transition_) return;
  // A drag still in progress has no chosen end yet, so it goes back to the old page.
  if (!transition_->settling) transition_->complete = false;
  // Later events of the interrupted drag are then ignored by handlePan.
  dragGeneration_ = 0;
  finishTransition(false);
}

void PageViewController::handlePan(PanGestureRecognizer& pan) {
  const ViewPtr& root = viewIfLoaded();
  const graphics::Point translation = pan.translationIn(root.get());
  const double offset = axisValue(translation);
  switch (pan.state()) {
    case GestureState::began: {
      // Cleared before the checks, so a drag refused here has its later events ignored too.
      dragGeneration_ = 0;
      const double across = orientation_ == PageNavigationOrientation::horizontal ? translation.y : translation.x;
      if (transition_ || pages_.empty() || offset == 0 || std::abs(across) > std::abs(offset)) return;
      beginDrag(offset);
      break;
    }
    case GestureState::changed:
      // The drag may have lost its transition to settleNow; its events must not move the pages of
      // another one.
      if (dragGeneration_ == 0 || !transition_ || transition_->generation != dragGeneration_) return;
      // The page follows the finger up to a whole page towards the new one and no further back
      // than where it started.
      offset_ = transition_->sign > 0 ? std::clamp(offset, -pageStep(), 0.0) : std::clamp(offset, 0.0, pageStep());
      placePages(offset_);
      break;
    case GestureState::ended:
    case GestureState::cancelled:
    case GestureState::failed: {
      if (dragGeneration_ == 0 || !transition_ || transition_->generation != dragGeneration_) return;
      dragGeneration_ = 0;
      const double velocity = pan.state() == GestureState::ended ? axisValue(pan.velocityIn(root.get())) : 0;
      // Cancelled and failed drags count as let go at the start without speed, which sends the
      // page back. The slide itself still begins at offset_, where the pages are.
      endDrag(pan.state() == GestureState::ended ? offset_ : 0, velocity);
      break;
    }
    case GestureState::possible:
      break;
  }
}

// Adds up wheel movement and turns at most one page per gesture. Returns the part across the axis
// for the container to pass on.
graphics::Point PageViewController::wheel(graphics::Point delta) {
  const double now = EventTime::now();
  // A pause longer than wheelGestureGap starts a new gesture with fresh totals; a negative
  // lastWheel_ does the same.
  if (lastWheel_ < 0 || now - lastWheel_ > wheelGestureGap) {
    wheelTravel_ = {};
    wheelTurned_ = false;
  }
  lastWheel_ = now;
  const bool horizontal = orientation_ == PageNavigationOrientation::horizontal;
  const double along = horizontal ? delta.x : delta.y;
  if (along == 0) return delta;
  const graphics::Point rest = horizontal ? graphics::Point{0, delta.y} : graphics::Point{delta.x, 0};
  // After a turn, the gesture's remaining movement along the axis is swallowed, so trailing events
  // do not turn a second page.
  if (wheelTurned_) return rest;
  wheelTravel_ = {wheelTravel_.x + delta.x, wheelTravel_.y + delta.y};
  const double travel = horizontal ? wheelTravel_.x : wheelTravel_.y;
  const double across = horizontal ? wheelTravel_.y : wheelTravel_.x;
  // The total must reach the page distance and be at least as large as the movement across, so a
  // mostly sideways gesture turns nothing.
  if (std::abs(travel) < wheelPageDistance || std::abs(travel) < std::abs(across)) return rest;
  wheelTurned_ = true;
  // Scrolling the content towards the start side (positive) shows the page after.
  turnPage(travel > 0 ? 1 : -1);
  return rest;
}

// Asks the data source for the page on that side and announces it to the delegate. Null means no
// turn: there is no source or page, or a callback started a move itself.
ViewControllerPtr PageViewController::announcedNeighbour(double sign) {
  auto source = dataSource_.lock();
  if (!source || pages_.empty()) return nullptr;
  const ViewControllerPtr current = pages_.front();
  ViewControllerPtr next =
      sign > 0 ? source->pageViewControllerAfter(*this, current) : source->pageViewControllerBefore(*this, current);
  // Checked before the announcement, since the data source may have started a transition while
  // answering.
  if (!next || next == current || transition_) return nullptr;
  if (auto delegate = delegate_.lock()) delegate->pageViewControllerWillTransition(*this, {next});
  // The delegate may have turned the page itself meanwhile.
  return transition_ ? nullptr : next;
}

void PageViewController::turnPage(double sign) {
  if (transition_ || pages_.empty() || !isViewLoaded()) return;
  const ViewControllerPtr next = announcedNeighbour(sign);
  if (!next) return;
  // Marked interactive although no finger is down, so the delegate hears the result as it does for
  // a drag.
  beginTransition(next, sign, true, {});
  settle(true);
}

void PageViewController::beginDrag(double offset) {
  // Dragging towards the start side (left or up) brings in the page after.
  const double sign = offset < 0 ? 1 : -1;
  const ViewControllerPtr next = announcedNeighbour(sign);
  if (!next) return;
  beginTransition(next, sign, true, {});
  // Ties the following pan events to this transition.
  dragGeneration_ = transition_->generation;
  // The finger has already moved when the drag is recognised. With a step of 320 and an offset of
  // -12, the old page goes to -12 and the new one to 308.
  offset_ = sign > 0 ? std::clamp(offset, -pageStep(), 0.0) : std::clamp(offset, 0.0, pageStep());
  placePages(offset_);
}

void PageViewController::endDrag(double offset, double velocity) {
  const double sign = transition_->sign;
  // Velocity towards the new page is negative for a forward move.
  const double towards = -sign * velocity;
  bool complete = false;
  // A flick decides by direction alone, so a fast one backwards cancels even past the middle. A
  // slower release needs half a step, 160 of 320.
  if (std::abs(velocity) >= flickVelocity) {
    complete = towards > 0;
  } else {
    complete = std::abs(offset) >= pageStep() / 2;
  }
  settle(complete);
}

// The distance between neighbouring pages: a 300 point wide view with spacing 20 gives 320. Zero
// before the view loads.
double PageViewController::pageStep() const {
  if (!isViewLoaded()) return 0;
  const graphics::Size size = viewIfLoaded()->bounds().size;
  return (orientation_ == PageNavigationOrientation::horizontal ? size.width : size.height) + interPageSpacing();
}

double PageViewController::axisValue(graphics::Point point) const {
  return orientation_ == PageNavigationOrientation::horizontal ? point.x : point.y;
}

graphics::Rect PageViewController::pageFrame(double offset) const {
  graphics::Rect frame = viewIfLoaded()->bounds();
  if (orientation_ == PageNavigationOrientation::horizontal) {
    frame.origin.x += offset;
  } else {
    frame.origin.y += offset;
  }
  return frame;
}

void PageViewController::placePages(double offset) {
  if (!transition_) return;
  // During a settling slide this already holds the end position, not the one visible on screen.
  offset_ = offset;
  transition_->from->view()->setFrame(pageFrame(offset));
  // The new page stays one step ahead of the old: going back with step 320 and offset 100, it lies
  // at -220.
  transition_->to->view()->setFrame(pageFrame(offset + transition_->sign * pageStep()));
}

}  // namespace ui
