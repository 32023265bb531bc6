/*
 * Update walks the view tree, collects the constraints it can use and the items they name, and
 * turns each into a Spec, a linear expression compared with zero. Specs are diffed against what
 * the solver already holds, first pins, then content sizes, then constraints. If a required one is
 * refused, rebuild starts a fresh solver and adds everything again in that order. readSolution
 * then converts the solved values from root space into superview coordinates, stores them and asks
 * for layout where a view would move; a measuring engine keeps only the widths, which fittingSize
 * feeds into its next round.
 */
#include "platform/ui/LayoutEngine.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/LayoutGuide.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/View.h"

namespace ui {

namespace {

using Expression = ConstraintSolver::Expression;
using Relation = ConstraintSolver::Relation;

// Solutions come out of floating-point pivots; differences below this are not moves.
constexpr double frameTolerance = 1e-6;

// Compares each component on its own, so readSolution does not ask for another layout pass over
// rounding noise.
bool nearlyEqual(const graphics::Rect& a, const graphics::Rect& b) {
  return std::fabs(a.origin.x - b.origin.x) < frameTolerance && std::fabs(a.origin.y - b.origin.y) < frameTolerance &&
         std::fabs(a.size.width - b.size.width) < frameTolerance &&
         std::fabs(a.size.height - b.size.height) < frameTolerance;
}

Relation solverRelation(LayoutRelation relation) {
  switch (relation) {
    case LayoutRelation::lessThanOrEqual:
      return Relation::lessOrEqual;
    case LayoutRelation::equal:
      return Relation::equal;
    case LayoutRelation::greaterThanOrEqual:
      return Relation::greaterOrEqual;
  }
  return Relation::equal;
}

// `variable + Σ terms == constant`, required.
Expression pinExpression(std::initializer_list<ConstraintSolver::Term> terms, double constant) {
  // An expression is compared with zero, so the constant changes sides: `width == 320` is stored
  // as the term width with constant -320.
  return Expression{std::vector<ConstraintSolver::Term>(terms), -constant};
}

}  // namespace

// Exact comparison, term order included: the same code builds both sides, so unchanged input gives
// identical values. A tolerance here would let small changes of a constant go unnoticed, while a
// needless difference only costs a reinstall.
bool LayoutEngine::Spec::operator==(const Spec& b) const {
  const Spec& a = *this;
  if (a.relation != b.relation || a.strength != b.strength || a.expression.constant != b.expression.constant ||
      a.expression.terms.size() != b.expression.terms.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.expression.terms.size(); ++i) {
    if (a.expression.terms[i].variable != b.expression.terms[i].variable ||
        a.expression.terms[i].coefficient != b.expression.terms[i].coefficient) {
      return false;
    }
  }
  return true;
}

LayoutEngine::LayoutEngine(View& root, Mode mode) : root_(root), mode_(mode) {}

// Works from the weak pointers and never dereferences the map keys, since an item may have died
// before the engine. A view is released only if it still points at this engine, because another
// one may have claimed it meanwhile.
LayoutEngine::~LayoutEngine() {
  for (auto& [key, record] : items_) {
    auto item = record.item.lock();
    if (!item || item->asLayoutGuide()) continue;
    auto* view = static_cast<View*>(item.get());
    if (view->engineOwner_ == this) view->engineOwner_ = nullptr;
  }
  // The root is reached by reference, whether or not it has a live record, so its memory must
  // still be valid when the engine goes.
  if (root_.engineOwner_ == this) root_.engineOwner_ = nullptr;
}

double LayoutEngine::strengthFor(LayoutPriority priority) {
  if (priority >= priorityRequired) return ConstraintSolver::required;
  // 250 gives 10^2, 500 gives 10^4 and 750 gives 10^6; a negative priority is raised to 0 and
  // gives 1. Only 1000 and above take the branch before this and become required.
  return std::pow(10.0, std::max(priority, LayoutPriority(0)) / 125.0);
}

// Finds or creates the item's record with its four variables. Update calls this for every item it
// needs before building any spec; the later steps use items_.at(), which throws for an item
// without a record.
LayoutEngine::ItemRecord& LayoutEngine::record(LayoutItem& item) {
  auto [it, inserted] = items_.try_emplace(&item);
  ItemRecord& record = it->second;
  const std::weak_ptr<LayoutItem> current = item.weak_from_this();
  // Compares ownership rather than addresses: two weak pointers are equivalent when neither orders
  // before the other. This still works after the old item has died, when lock() would only return
  // null.
  const bool stale = !inserted && (record.item.owner_before(current) || current.owner_before(record.item));
  if (inserted || stale) {
    // A new item, or a new one at the address of an item that died since the last update.
    for (auto& pin : record.pins) uninstall(pin);
    // The old ids must leave the solver before the record is overwritten, because nothing else
    // remembers them.
    for (auto& preference : record.intrinsic) uninstall(preference);
    record = ItemRecord{};
    record.item = current;
    record.left = solver_.addVariable();
    record.top = solver_.addVariable();
    record.width = solver_.addVariable();
    record.height = solver_.addVariable();
  }
  return record;
}

// Expresses any attribute through left, top, width and height. With left 10 and width 100, right
// is 10 + 100 = 110 and centerX is 10 + 0.5 × 100 = 60.
ConstraintSolver::Expression LayoutEngine::attributeExpression(LayoutItem& item, LayoutAttribute attribute) {
  const ItemRecord& r = items_.at(&item);
  switch (attribute) {
    case LayoutAttribute::left:
    case LayoutAttribute::leading:
      return {{{r.left, 1}}, 0};
    case LayoutAttribute::right:
    case LayoutAttribute::trailing:
      return {{{r.left, 1}, {r.width, 1}}, 0};
    case LayoutAttribute::top:
      return {{{r.top, 1}}, 0};
    case LayoutAttribute::bottom:
      return {{{r.top, 1}, {r.height, 1}}, 0};
    case LayoutAttribute::width:
      return {{{r.width, 1}}, 0};
    case LayoutAttribute::height:
      return {{{r.height, 1}}, 0};
    case LayoutAttribute::centerX:
      return {{{r.left, 1}, {r.width, 0.5}}, 0};
    case LayoutAttribute::centerY:
      return {{{r.top, 1}, {r.height, 0.5}}, 0};
    // No terms at all, so a second item with this attribute adds nothing and the right side stays
    // the constant alone.
    case LayoutAttribute::notAnAttribute:
      break;
  }
  return {};
}

// Moves the right side over to the left: `width = 2 × height + 10` becomes width - 2 × height - 10
// == 0. Empty when the first item has died or has no attribute, in which case update installs
// nothing for the constraint.
std::optional<LayoutEngine::Spec> LayoutEngine::constraintSpec(const LayoutConstraint& constraint) {
  LayoutItemPtr first = constraint.firstItem();
  if (!first || constraint.firstAttribute() == LayoutAttribute::notAnAttribute) return std::nullopt;
  Spec spec;
  spec.expression = attributeExpression(*first, constraint.firstAttribute());
  if (LayoutItemPtr second = constraint.secondItem()) {
    for (const auto& term : attributeExpression(*second, constraint.secondAttribute()).terms) {
      spec.expression.terms.push_back({term.variable, -constraint.multiplier() * term.coefficient});
    }
  }
  spec.expression.constant = -constraint.constant();
  spec.relation = solverRelation(constraint.relation());
  spec.strength = strengthFor(constraint.priority());
  return spec;
}

// Builds the equalities that tie an item to geometry known outside the solver. Custom guides and
// views placed by constraints get none, so the constraints alone decide where they go.
std::vector<LayoutEngine::Spec> LayoutEngine::pinSpecs(LayoutItem& item, const ItemRecord& r) {
  std::vector<Spec> specs;
  const auto pin = [&specs](std::initializer_list<ConstraintSolver::Term> terms, double constant) {
    specs.push_back(Spec{pinExpression(terms, constant), Relation::equal, ConstraintSolver::required});
  };

  if (LayoutGuide* guide = item.asLayoutGuide()) {
    View* owner = guide->owningView();
    // Present because update records a guide's owner before the guide itself.
    const ItemRecord& o = items_.at(owner);
    EdgeInsets insets;
    switch (guide->kind()) {
      case LayoutGuide::Kind::custom:
        return specs;
      case LayoutGuide::Kind::safeArea:
        insets = owner->safeAreaInsets();
        break;
      case LayoutGuide::Kind::layoutMargins:
        insets = owner->layoutMargins();
        break;
      case LayoutGuide::Kind::top: {
        pin({{r.left, 1}, {o.left, -1}}, 0);
        pin({{r.top, 1}, {o.top, -1}}, 0);
        pin({{r.width, 1}, {o.width, -1}}, 0);
        pin({{r.height, 1}}, owner->safeAreaInsets().top);
        return specs;
      }
      case LayoutGuide::Kind::bottom: {
        // The strip ends at the owner's bottom edge: with the owner at top 0, height 800 and an
        // inset of 34, its top is 0 + 800 - 34 = 766.
        const double height = owner->safeAreaInsets().bottom;
        pin({{r.left, 1}, {o.left, -1}}, 0);
        pin({{r.top, 1}, {o.top, -1}, {o.height, -1}}, -height);
        pin({{r.width, 1}, {o.width, -1}}, 0);
        pin({{r.height, 1}}, height);
        return specs;
      }
    }
    pin({{r.left, 1}, {o.left, -1}}, insets.left);
    pin({{r.top, 1}, {o.top, -1}}, insets.top);
    // Both insets come off the size: an owner 100 wide with 16 on each side leaves 100 - 16 - 16 =
    // 68.
    pin({{r.width, 1}, {o.width, -1}}, -insets.left - insets.right);
    pin({{r.height, 1}, {o.height, -1}}, -insets.top - insets.bottom);
    return specs;
  }

  auto& view = static_cast<View&>(item);
  // Only the size of a measured root is read, so its position is fixed at zero. The sides are held
  // at the caller's strengths, and below required the content may push them away from the target.
  if (&view == &root_ && mode_ == Mode::fitting) {
    pin({{r.left, 1}}, 0);
    pin({{r.top, 1}}, 0);
    specs.push_back(Spec{pinExpression({{r.width, 1}}, fittingTarget_.width), Relation::equal, fittingStrength_[0]});
    specs.push_back(Spec{pinExpression({{r.height, 1}}, fittingTarget_.height), Relation::equal, fittingStrength_[1]});
    return specs;
  }
  if (&view == &root_) {
    // Bounds rather than frame, origin included: this is what puts every variable of the tree into
    // the root's bounds space.
    const graphics::Rect& b = view.bounds();
    pin({{r.left, 1}}, b.origin.x);
    pin({{r.top, 1}}, b.origin.y);
    pin({{r.width, 1}}, b.size.width);
    pin({{r.height, 1}}, b.size.height);
    return specs;
  }
  if (view.translatesAutoresizingMaskIntoConstraints()) {
    // Where the view is now, plus the part of any change of the superview's size that its
    // autoresizing mask would give it.
    View& parent = *view.superview_;
    const ItemRecord& s = items_.at(&parent);
    const graphics::Rect frame = view.untransformedFrame();
    const graphics::Rect& sb = parent.bounds();
    const AutoresizingMask mask = view.autoresizingMask();
    // Distance from the superview's edge, without its bounds origin: a frame at x 30 in bounds
    // starting at 10 lies 20 from the edge. readSolution adds the origin back.
    const double left = frame.origin.x - sb.origin.x;
    const double top = frame.origin.y - sb.origin.y;
    const View::AxisShares x =
        View::autoresizeShares(left, frame.size.width, sb.size.width, mask & AutoresizingMask::flexibleLeftMargin,
                               mask & AutoresizingMask::flexibleWidth, mask & AutoresizingMask::flexibleRightMargin);
    const View::AxisShares y =
        View::autoresizeShares(top, frame.size.height, sb.size.height, mask & AutoresizingMask::flexibleTopMargin,
                               mask & AutoresizingMask::flexibleHeight, mask & AutoresizingMask::flexibleBottomMargin);
    // Each pin is linear in the superview's solved size and gives today's frame when that size is
    // unchanged. For example, with a size share of 1, a view 80 wide in a superview 100 wide gets
    // width = parent width - 20, so 130 if the parent is solved at 150.
    pin({{r.left, 1}, {s.left, -1}, {s.width, -x.start}}, left - x.start * sb.size.width);
    pin({{r.top, 1}, {s.top, -1}, {s.height, -y.start}}, top - y.start * sb.size.height);
    pin({{r.width, 1}, {s.width, -x.size}}, frame.size.width - x.size * sb.size.width);
    pin({{r.height, 1}, {s.height, -y.size}}, frame.size.height - y.size * sb.size.height);
    return specs;
  }
  return specs;
}

// Turns a content size into two inequalities per axis, so that shrinking below it and growing
// beyond it can have different priorities.
std::vector<LayoutEngine::Spec> LayoutEngine::intrinsicSpecs(LayoutItem& item, const ItemRecord& r) {
  std::vector<Spec> specs;
  if (item.asLayoutGuide()) return specs;
  auto& view = static_cast<View&>(item);
  graphics::Size intrinsic;
  if (mode_ == Mode::fitting) {
    // The measured root counts with its content; views placed by frames inside it do not.
    if (&view != &root_ && view.translatesAutoresizingMaskIntoConstraints()) return specs;
    const double width = fittingWidth(view);
    // Remembered so that fittingSize can tell whether the solver then chose the same width.
    // Rebuild may come through here again in the same round and records the same value, as
    // solvedWidths_ changes only in readSolution.
    measuredWidths_[&view] = width;
    intrinsic = view.intrinsicContentSizeForWidth(width);
  } else {
    // These views already have their size pinned, so a content size could not change it.
    if (&view == &root_ || view.translatesAutoresizingMaskIntoConstraints()) return specs;
    intrinsic = view.intrinsicContentSize();
  }
  const auto intrinsicPair = [&](Variable variable, double length, LayoutAxis axis) {
    // A negative length means no content size on this axis, so the axis gets no preference.
    if (length < 0) return;
    // With length 120, resistance 750 and hugging 250, being narrower than 120 is weighted 10^6
    // and being wider only 10^2, so the view stretches more readily than it shrinks.
    specs.push_back(Spec{Expression{{{variable, 1}}, -length}, Relation::greaterOrEqual,
                         strengthFor(view.contentCompressionResistancePriority(axis))});
    specs.push_back(Spec{Expression{{{variable, 1}}, -length}, Relation::lessOrEqual,
                         strengthFor(view.contentHuggingPriority(axis))});
  };
  intrinsicPair(r.width, intrinsic.width, LayoutAxis::horizontal);
  intrinsicPair(r.height, intrinsic.height, LayoutAxis::vertical);
  return specs;
}

bool LayoutEngine::syncGroup(std::vector<Installed>& group, std::vector<Spec> specs, bool& removed) {
  // A member without an id was refused earlier and counts as a difference, so such a group is
  // tried again on every update.
  const bool same =
      specs.size() == group.size() && std::equal(specs.begin(), specs.end(), group.begin(),
                                                 [](const Spec& a, const Installed& b) { return a == b.spec && b.id; });
  if (same) return true;
  // The whole group goes before any new member is added. Otherwise an old `width == 100` would
  // still be there to conflict with its own replacement `width == 120`.
  for (auto& installed : group) uninstall(installed);
  // Tells update that the solver got looser, which is its cue to retry constraints that were
  // refused before.
  removed = removed || !group.empty();
  group.clear();
  bool ok = true;
  for (auto& spec : specs) {
    group.push_back(Installed{std::move(spec), std::nullopt});
    if (!install(group.back())) ok = false;
  }
  return ok;
}

// A refused entry keeps its spec but has no id, which is how the other methods recognise it.
bool LayoutEngine::install(Installed& installed) {
  installed.id = solver_.addConstraint(installed.spec.expression, installed.spec.relation, installed.spec.strength);
  return installed.id.has_value();
}

void LayoutEngine::uninstall(Installed& installed) {
  if (installed.id) solver_.removeConstraint(*installed.id);
  // Without the reset a second call would remove the same id twice.
  installed.id.reset();
}

// The order of the steps matters: items get their variables before any expression uses them, and
// what is gone is removed before anything is added, so that leftovers cannot cause conflicts.
void LayoutEngine::update() {
  // Cleared before the work starts, so a request that arrives during it stays set for the next
  // update.
  needsUpdate_ = false;

  // The views of the tree, parents first, and the active constraints in activation order.
  std::vector<View*> views{&root_};
  // Goes by index because the vector grows while it is walked, which would invalidate iterators.
  for (std::size_t i = 0; i < views.size(); ++i) {
    for (const auto& subview : views[i]->subviews()) views.push_back(subview.get());
  }
  // A measured view's constraints may be installed above it (a cell's, on the cell, about its
  // content view); those that name anything outside its subtree are left out below.
  if (mode_ == Mode::fitting) {
    for (View* ancestor = root_.superview_; ancestor; ancestor = ancestor->superview_) views.push_back(ancestor);
  }
  std::vector<LayoutConstraint*> active;
  for (View* view : views) {
    for (const auto& constraint : view->constraints()) active.push_back(constraint.get());
  }
  // Activation order decides who loses a conflict: rebuild adds constraints in this order and the
  // later one is refused.
  std::sort(active.begin(), active.end(),
            [](const LayoutConstraint* a, const LayoutConstraint* b) { return a->installOrder_ < b->installOrder_; });

  // The items the constraints name, with every ancestor of theirs.
  for (auto& [key, r] : items_) r.seen = false;
  std::vector<LayoutItem*> needed;
  // Returns false for an item already taken in this update, which ends the climb in needView: its
  // ancestors were added along with it.
  const auto need = [&](LayoutItem& item) {
    ItemRecord& r = record(item);
    if (r.seen) return false;
    r.seen = true;
    needed.push_back(&item);
    return true;
  };
  const auto needView = [&](View* view) {
    for (View* v = view; v && need(*v); v = v == &root_ ? nullptr : v->superview_) {
    }
  };
  const auto inTree = [&](const LayoutItemPtr& item) {
    View* owner = item ? item->layoutOwner() : nullptr;
    return owner && owner->isDescendantOf(&root_);
  };
  // fittingSize reads the root's record at the end, so it has to exist even when no constraint
  // names the root.
  if (mode_ == Mode::fitting) need(root_);
  std::vector<LayoutConstraint*> usable;
  for (LayoutConstraint* constraint : active) {
    LayoutItemPtr first = constraint->firstItem();
    LayoutItemPtr second = constraint->secondItem();
    // A constraint whose second item has died is skipped as a whole. Passed on, `a.width =
    // b.width` without b would lose its right side and become a.width == 0.
    const bool hasSecond = constraint->secondAttribute() != LayoutAttribute::notAnAttribute;
    if (!inTree(first) || (hasSecond && !inTree(second))) continue;
    for (const LayoutItemPtr& item : {first, second}) {
      if (!item) continue;
      needView(item->layoutOwner());
      if (item->asLayoutGuide()) need(*item);
    }
    usable.push_back(constraint);
  }
  // Parents before children, so that pins read their superview's record.
  std::stable_sort(needed.begin(), needed.end(), [](LayoutItem* a, LayoutItem* b) {
    const auto depth = [](LayoutItem* item) {
      // A guide counts one level deeper than its owner and so comes after it, level with the
      // owner's subviews. Items of equal depth keep the order in which the constraints first named
      // them.
      int d = item->asLayoutGuide() ? 1 : 0;
      for (View* v = item->layoutOwner(); v; v = v->superview_) ++d;
      return d;
    };
    return depth(a) < depth(b);
  });

  // Constraints that are gone, then items that are no longer named.
  bool removed = false;
  for (auto& [key, r] : constraints_) r.seen = false;
  for (LayoutConstraint* constraint : usable) {
    if (auto it = constraints_.find(constraint); it != constraints_.end()) it->second.seen = true;
  }
  // Constraints go before items because their expressions use the items' variables. The record
  // shares ownership of its constraint, so the address used as key cannot be taken by another one
  // while the record exists.
  for (auto it = constraints_.begin(); it != constraints_.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    uninstall(it->second.installed);
    it = constraints_.erase(it);
    removed = true;
  }
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    for (auto& pin : it->second.pins) uninstall(pin);
    for (auto& preference : it->second.intrinsic) uninstall(preference);
    // The lock fails for a view that has died, and then there is no back pointer to clear.
    if (auto item = it->second.item.lock(); item && !item->asLayoutGuide()) {
      auto* view = static_cast<View*>(item.get());
      if (view->engineOwner_ == this) view->engineOwner_ = nullptr;
    }
    it = items_.erase(it);
    removed = true;
  }

  bool conflict = false;
  for (LayoutItem* item : needed) {
    ItemRecord& r = items_.at(item);
    // A refusal here may come from a constraint that is still installed in its previous form, so
    // it is only noted; rebuild finds out whether the conflict is real.
    if (!syncGroup(r.pins, pinSpecs(*item, r), removed)) conflict = true;
  }

  // Content-size preferences before the constraints: measured, that keeps the tableau sparser
  // than adding them last.
  for (LayoutItem* item : needed) {
    ItemRecord& r = items_.at(item);
    // A required one (priority 1000) that cannot hold with what the solver has stays out.
    syncGroup(r.intrinsic, intrinsicSpecs(*item, r), removed);
  }
  constraintOrder_.clear();
  for (LayoutConstraint* constraint : usable) {
    constraintOrder_.push_back(constraint);
    std::optional<Spec> spec = constraintSpec(*constraint);
    auto [it, inserted] = constraints_.try_emplace(constraint);
    ConstraintRecord& r = it->second;
    if (inserted) r.constraint = constraint->shared_from_this();
    // An unchanged constraint that was refused is retried only after something was removed, since
    // adding more can never make it fit.
    const bool changed = inserted || !spec || !(r.installed.spec == *spec);
    if (!changed && (r.installed.id || !removed)) continue;  // unchanged, or still broken
    uninstall(r.installed);
    if (!spec) continue;
    r.installed.spec = std::move(*spec);
    if (install(r.installed)) {
      if (mode_ == Mode::layout) constraint->broken_ = false;
    } else {
      conflict = true;
    }
  }
  // Rebuild and readSolution take their items from this list, so it has to be set before either
  // runs.
  itemOrder_ = needed;

  // What the solver refused so far depends on the history of earlier updates. Starting over makes
  // the result depend on the fixed order alone.
  if (conflict) rebuild();
  readSolution();
}

// Solves the conflict by order: of `width == 100` and a later `width == 120`, both required, the
// first is installed and the second refused. A content size at priority 1000 goes in before the
// constraints, so it is the conflicting required constraint that is left out.
void LayoutEngine::rebuild() {
  solver_ = ConstraintSolver();
  // All variables are created first, because pins refer to the superview's and constraints to
  // those of any item.
  for (LayoutItem* item : itemOrder_) {
    ItemRecord& r = items_.at(item);
    r.left = solver_.addVariable();
    r.top = solver_.addVariable();
    r.width = solver_.addVariable();
    r.height = solver_.addVariable();
  }
  // The variables changed: every expression is made again from the items.
  for (LayoutItem* key : itemOrder_) {
    ItemRecord& r = items_.at(key);
    // Cleared without uninstalling, as the ids belonged to the solver that was just replaced.
    r.pins.clear();
    for (auto& spec : pinSpecs(*key, r)) {
      r.pins.push_back(Installed{std::move(spec), std::nullopt});
      if (!install(r.pins.back()) && mode_ == Mode::layout) {
        detail::logWarning("layout: a frame set in code cannot hold; check the root's size");
      }
    }
  }
  for (LayoutItem* key : itemOrder_) {
    ItemRecord& r = items_.at(key);
    r.intrinsic.clear();
    bool removed = false;
    syncGroup(r.intrinsic, intrinsicSpecs(*key, r), removed);
  }
  for (const LayoutConstraint* key : constraintOrder_) {
    ConstraintRecord& r = constraints_.at(key);
    LayoutConstraint& constraint = *r.constraint;
    // The same holds here: the old id must not be handed to the new solver, where it could name
    // another constraint.
    r.installed.id.reset();
    if (auto spec = constraintSpec(constraint)) r.installed.spec = std::move(*spec);
    if (mode_ == Mode::fitting) {
      install(r.installed);
    } else if (install(r.installed)) {
      constraint.broken_ = false;
    } else if (!constraint.broken_) {
      constraint.broken_ = true;
      reportBroken(constraint);
    }
  }
}

// Lists candidates instead of the exact cause: every required, unbroken constraint that touches a
// view of the refused one, with guides counted as their owning view. Some of those listed may have
// no part in the conflict.
void LayoutEngine::reportBroken(LayoutConstraint& constraint) {
  std::vector<View*> owners;
  for (const auto& item : {constraint.firstItem(), constraint.secondItem()}) {
    if (item && item->layoutOwner()) owners.push_back(item->layoutOwner());
  }
  std::string others;
  for (const LayoutConstraint* key : constraintOrder_) {
    const LayoutConstraint& other = *constraints_.at(key).constraint;
    // Constraints below required give way in the solver, so they cannot be the reason for a
    // refusal.
    if (&other == &constraint || other.priority() < priorityRequired || other.isBroken()) continue;
    bool related = false;
    for (const auto& item : {other.firstItem(), other.secondItem()}) {
      if (item && std::find(owners.begin(), owners.end(), item->layoutOwner()) != owners.end()) related = true;
    }
    if (related) others += (others.empty() ? "" : ", ") + other.description();
  }
  detail::logWarning("Unable to satisfy all required constraints; breaking " + constraint.description() +
                     (others.empty() ? std::string() : " (it conflicts with some of: " + others + ")"));
}

// Takes the solved values out of the solver. In layout mode no frame is set here: the result is
// stored in the record and the superview is asked for a layout pass.
void LayoutEngine::readSolution() {
  const auto rectOf = [this](const ItemRecord& r) {
    return graphics::Rect{{solver_.value(r.left), solver_.value(r.top)},
                          {solver_.value(r.width), solver_.value(r.height)}};
  };
  if (mode_ == Mode::fitting) {
    // Replaced as a whole, so the next round measures only with widths of the round just solved.
    solvedWidths_.clear();
    for (LayoutItem* item : itemOrder_) {
      if (item->asLayoutGuide()) continue;
      solvedWidths_[static_cast<View*>(item)] = solver_.value(items_.at(item).width);
    }
    return;
  }
  for (LayoutItem* key : itemOrder_) {
    LayoutItem* item = key;
    ItemRecord& r = items_.at(key);
    const graphics::Rect absolute = rectOf(r);
    if (LayoutGuide* guide = item->asLayoutGuide()) {
      View* owner = guide->owningView();
      const graphics::Rect ownerRect = rectOf(items_.at(owner));
      guide->solvedFrame_ = {{absolute.origin.x - ownerRect.origin.x + owner->bounds().origin.x,
                              absolute.origin.y - ownerRect.origin.y + owner->bounds().origin.y},
                             absolute.size};
      continue;
    }
    auto* view = static_cast<View*>(item);
    view->engineOwner_ = this;
    if (view == &root_ || view->translatesAutoresizingMaskIntoConstraints()) {
      // The frame of these views belongs to their own code, so solvedFrame has nothing to report
      // for them.
      r.solved.reset();
      continue;
    }
    View* parent = view->superview_;
    const graphics::Rect parentRect = rectOf(items_.at(parent));
    // From root space to the superview's coordinates: a view at 70 in a parent at 50 whose bounds
    // start at x 10 gets x = 70 - 50 + 10 = 30.
    const graphics::Rect frame{{absolute.origin.x - parentRect.origin.x + parent->bounds().origin.x,
                                absolute.origin.y - parentRect.origin.y + parent->bounds().origin.y},
                               absolute.size};
    r.solved = frame;
    if (!nearlyEqual(frame, view->untransformedFrame())) parent->setNeedsLayout();
  }
}

// Prefers the width solved in the previous round. In the first round that is missing, so a root
// with a required width uses the target and the others their current width.
double LayoutEngine::fittingWidth(const View& view) const {
  if (auto it = solvedWidths_.find(&view); it != solvedWidths_.end()) return it->second;
  if (&view == &root_ && fittingStrength_[0] >= ConstraintSolver::required) return fittingTarget_.width;
  return view.bounds().size.width;
}

graphics::Size LayoutEngine::fittingSize(graphics::Size target, LayoutPriority horizontalPriority,
                                         LayoutPriority verticalPriority) {
  // A wrapped label's height follows the width it is solved at, which may follow its height in
  // turn; a few rounds settle any layout a cell would have.
  constexpr int maxRounds = 4;
  // The pins and fittingWidth read these members during update, so they must be set before the
  // first round.
  fittingTarget_ = target;
  fittingStrength_[0] = strengthFor(horizontalPriority);
  fittingStrength_[1] = strengthFor(verticalPriority);
  // Widths left from an earlier call, perhaps for another target, would otherwise steer the first
  // measurement.
  solvedWidths_.clear();
  for (int round = 0; round < maxRounds; ++round) {
    measuredWidths_.clear();
    update();
    // A label 200 wide now but solved at 120 is measured at 200 in round one, which does not
    // match, and at 120 in round two, which ends the loop if it is solved at 120 again. If no
    // round settles, the last solution is used.
    const bool settled = std::all_of(measuredWidths_.begin(), measuredWidths_.end(), [this](const auto& measured) {
      auto solved = solvedWidths_.find(measured.first);
      return solved == solvedWidths_.end() || std::fabs(solved->second - measured.second) < frameTolerance;
    });
    if (settled) break;
  }
  const ItemRecord& r = items_.at(&root_);
  return {solver_.value(r.width), solver_.value(r.height)};
}

// Empty for a view no constraint involves, and also for the root and views with frames set in
// code. The value dates from the last update.
std::optional<graphics::Rect> LayoutEngine::solvedFrame(const View& view) const {
  auto it = items_.find(&view);
  if (it == items_.end()) return std::nullopt;
  return it->second.solved;
}

}  // namespace ui
