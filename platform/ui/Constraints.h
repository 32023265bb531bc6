#pragma once

#include <memory>

#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/LayoutItem.h"

namespace ui {

// Short forms for the constraints screens write by hand, made but not activated (install them
// with LayoutConstraint::activate or a view's addConstraint). Main thread only.

// `a.attributeA relation b.attributeB + constant`.
inline LayoutConstraintPtr pin(const LayoutItemPtr& a, LayoutAttribute attributeA, const LayoutItemPtr& b,
                               LayoutAttribute attributeB, double constant = 0,
                               LayoutRelation relation = LayoutRelation::equal) {
  return LayoutConstraint::make(a, attributeA, relation, b, attributeB, 1, constant);
}

// `a.attribute relation b.attribute + constant`: the same attribute on both sides.
inline LayoutConstraintPtr pin(const LayoutItemPtr& a, const LayoutItemPtr& b, LayoutAttribute attribute,
                               double constant = 0, LayoutRelation relation = LayoutRelation::equal) {
  return LayoutConstraint::make(a, attribute, relation, b, attribute, 1, constant);
}

// `a.attribute = constant` (a fixed width or height).
inline LayoutConstraintPtr fix(const LayoutItemPtr& a, LayoutAttribute attribute, double constant) {
  return LayoutConstraint::make(a, attribute, LayoutRelation::equal, constant);
}

}  // namespace ui
