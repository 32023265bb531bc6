/*
 * Builds layout constraints, installs them on a view that holds both items, and describes them as
 * text for the log. A constraint made here takes effect only once setActive finds a holder and
 * adds the constraint to it. After that, a changed constant or priority is reported to the holder
 * through installedOn_; before that, setters just store the value.
 */
#include "platform/ui/LayoutConstraint.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/ui/LayoutGuide.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/View.h"

namespace ui {

namespace {

const char* attributeName(LayoutAttribute attribute) {
  switch (attribute) {
    case LayoutAttribute::notAnAttribute:
      return "none";
    case LayoutAttribute::left:
      return "left";
    case LayoutAttribute::right:
      return "right";
    case LayoutAttribute::top:
      return "top";
    case LayoutAttribute::bottom:
      return "bottom";
    case LayoutAttribute::leading:
      return "leading";
    case LayoutAttribute::trailing:
      return "trailing";
    case LayoutAttribute::width:
      return "width";
    case LayoutAttribute::height:
      return "height";
    case LayoutAttribute::centerX:
      return "centerX";
    case LayoutAttribute::centerY:
      return "centerY";
  }
  return "?";
}

// Anything that is not a layout guide is cast to View unchecked, so a further kind of layout item
// would need its own branch here.
std::string itemName(const LayoutItemPtr& item) {
  if (!item) return "(gone)";
  std::ostringstream out;
  if (LayoutGuide* guide = item->asLayoutGuide()) {
    out << "guide";
    if (!guide->identifier.empty()) out << " '" << guide->identifier << "'";
  } else {
    auto* view = static_cast<View*>(item.get());
    out << "view";
    if (view->tag() != 0) out << " #" << view->tag();
  }
  // The address tells apart items that have no tag or identifier.
  out << '@' << static_cast<const void*>(item.get());
  return out.str();
}

}  // namespace

LayoutConstraintPtr LayoutConstraint::make(const LayoutItemPtr& firstItem, LayoutAttribute firstAttribute,
                                           LayoutRelation relation, const LayoutItemPtr& secondItem,
                                           LayoutAttribute secondAttribute, double multiplier, double constant) {
  LayoutConstraintPtr constraint(new LayoutConstraint());
  constraint->firstItem_ = firstItem;
  constraint->firstAttribute_ = firstAttribute;
  constraint->relation_ = relation;
  // The second side is stored only when both its item and its attribute are given. Otherwise both
  // keep their defaults and the constraint compares the first attribute with the constant alone.
  if (secondItem && secondAttribute != LayoutAttribute::notAnAttribute) {
    constraint->secondItem_ = secondItem;
    constraint->secondAttribute_ = secondAttribute;
  }
  constraint->multiplier_ = multiplier;
  constraint->constant_ = constant;
  return constraint;
}

LayoutConstraintPtr LayoutConstraint::make(const LayoutItemPtr& firstItem, LayoutAttribute attribute,
                                           LayoutRelation relation, double constant) {
  return make(firstItem, attribute, relation, nullptr, LayoutAttribute::notAnAttribute, 1, constant);
}

void LayoutConstraint::setConstant(double constant) {
  if (constant == constant_) return;
  constant_ = constant;
  changed();
}

void LayoutConstraint::setPriority(LayoutPriority priority) {
  // Clamped before the comparison, so an out-of-range value that lands on the current priority
  // causes no new layout work: 0 becomes 1, and is ignored if the priority is 1 already.
  priority = std::clamp(priority, LayoutPriority(1), priorityRequired);
  if (priority == priority_) return;
  priority_ = priority;
  changed();
}

void LayoutConstraint::changed() {
  if (installedOn_) installedOn_->constraintsChanged();
}

// Does nothing when the state already matches. Activation can fail: it then logs a warning and
// leaves the constraint inactive, so callers that depend on it should check isActive afterwards.
void LayoutConstraint::setActive(bool active) {
  if (active == isActive()) return;
  if (!active) {
    installedOn_->removeConstraint(shared_from_this());
    return;
  }
  LayoutItemPtr first = firstItem();
  LayoutItemPtr second = secondItem();
  View* firstOwner = first ? first->layoutOwner() : nullptr;
  View* secondOwner = second ? second->layoutOwner() : nullptr;
  // With no second item, the first item's own view holds the constraint.
  View* holder = firstOwner;
  if (firstOwner && secondOwner) {
    holder = nullptr;
    // Climbs from the second item's view and stops at the first ancestor that also contains the
    // first item's view, which is the closest common one. For siblings A and B in P, B does not
    // contain A, so P becomes the holder.
    for (View* candidate = secondOwner; candidate && !holder; candidate = candidate->superview_) {
      if (firstOwner->isDescendantOf(candidate)) holder = candidate;
    }
  }
  // The second test catches an item that exists but has no owning view; without it the constraint
  // would land on the first item's view.
  if (!holder || (second && !secondOwner)) {
    detail::logWarning("cannot activate " + description() + ": its items have no common ancestor");
    return;
  }
  holder->addConstraint(shared_from_this());
}

void LayoutConstraint::activate(const std::vector<LayoutConstraintPtr>& constraints) {
  // Goes in list order, and one that cannot be activated does not stop those after it.
  for (const auto& constraint : constraints) constraint->setActive(true);
}

void LayoutConstraint::deactivate(const std::vector<LayoutConstraintPtr>& constraints) {
  for (const auto& constraint : constraints) constraint->setActive(false);
}

std::string LayoutConstraint::description() const {
  std::ostringstream out;
  out << '<';
  if (!identifier.empty()) out << identifier << ": ";
  out << itemName(firstItem()) << '.' << attributeName(firstAttribute_);
  switch (relation_) {
    case LayoutRelation::lessThanOrEqual:
      out << " <= ";
      break;
    case LayoutRelation::equal:
      out << " == ";
      break;
    case LayoutRelation::greaterThanOrEqual:
      out << " >= ";
      break;
  }
  // Judged by the attribute and not the item, so a second item that no longer exists is still
  // printed, as "(gone)".
  const bool hasSecond = secondAttribute_ != LayoutAttribute::notAnAttribute;
  if (hasSecond) {
    if (multiplier_ != 1) out << multiplier_ << " * ";
    out << itemName(secondItem()) << '.' << attributeName(secondAttribute_);
    // The sign is written as the operator and the number without it, so a constant of -8 reads " -
    // 8".
    if (constant_ != 0) out << (constant_ > 0 ? " + " : " - ") << std::abs(constant_);
  } else {
    out << constant_;
  }
  if (priority_ != priorityRequired) out << " @" << priority_;
  out << '>';
  return out.str();
}

}  // namespace ui
