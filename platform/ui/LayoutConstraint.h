#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/LayoutItem.h"

namespace ui {

enum class LayoutAttribute {
  notAnAttribute,
  left,
  right,
  top,
  bottom,
  leading,  // left to right only: the same as left
  trailing,
  width,
  height,
  centerX,
  centerY,
};

enum class LayoutRelation { lessThanOrEqual, equal, greaterThanOrEqual };

// Priorities run from 1 to 1000; 1000 must hold, lower ones give way to higher ones.
using LayoutPriority = float;
constexpr LayoutPriority priorityRequired = 1000;
constexpr LayoutPriority priorityDefaultHigh = 750;
constexpr LayoutPriority priorityMedium = 500;
constexpr LayoutPriority priorityDefaultLow = 250;
// Below every default: what a fitting-size computation holds a side to its target with, so that
// any constraint or content size wins over it.
constexpr LayoutPriority priorityFittingSizeLevel = 50;

class LayoutConstraint;
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

// firstItem.firstAttribute  relation  secondItem.secondAttribute × multiplier + constant.
// Without a second item (or with `notAnAttribute`) the right side is the constant alone: that is
// how fixed widths and heights read. An aspect ratio is `width = k × height` of the same view.
//
// The items are held weakly: the views own their constraints, not the other way round. A
// constraint is active while it is installed on a view (the nearest common ancestor of its items
// when activated); the constant and the priority may change at any time and the next layout pass
// follows. Main thread only.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
 public:
  static LayoutConstraintPtr make(const LayoutItemPtr& firstItem, LayoutAttribute firstAttribute,
                                  LayoutRelation relation, const LayoutItemPtr& secondItem,
                                  LayoutAttribute secondAttribute, double multiplier = 1, double constant = 0);
  // `firstItem.attribute relation constant`.
  static LayoutConstraintPtr make(const LayoutItemPtr& firstItem, LayoutAttribute attribute, LayoutRelation relation,
                                  double constant);

  LayoutItemPtr firstItem() const { return firstItem_.lock(); }
  LayoutAttribute firstAttribute() const { return firstAttribute_; }
  LayoutRelation relation() const { return relation_; }
  LayoutItemPtr secondItem() const { return secondItem_.lock(); }
  LayoutAttribute secondAttribute() const { return secondAttribute_; }
  double multiplier() const { return multiplier_; }

  double constant() const { return constant_; }
  void setConstant(double constant);

  LayoutPriority priority() const { return priority_; }
  void setPriority(LayoutPriority priority);

  // Activating installs the constraint on the nearest common ancestor of its items (logged and
  // left inactive when they have none); deactivating removes it from the view that holds it.
  bool isActive() const { return installedOn_ != nullptr; }
  void setActive(bool active);
  static void activate(const std::vector<LayoutConstraintPtr>& constraints);
  static void deactivate(const std::vector<LayoutConstraintPtr>& constraints);

  // Set by the layout engine when it had to leave this constraint out to keep the required ones
  // satisfiable; cleared once it holds again.
  bool isBroken() const { return broken_; }

  // Shown in log lines.
  std::string identifier;
  std::string description() const;

  LayoutConstraint(const LayoutConstraint&) = delete;
  LayoutConstraint& operator=(const LayoutConstraint&) = delete;

 private:
  friend class View;
  friend class LayoutEngine;

  LayoutConstraint() = default;
  void changed();

  std::weak_ptr<LayoutItem> firstItem_;
  std::weak_ptr<LayoutItem> secondItem_;
  LayoutAttribute firstAttribute_ = LayoutAttribute::notAnAttribute;
  LayoutAttribute secondAttribute_ = LayoutAttribute::notAnAttribute;
  LayoutRelation relation_ = LayoutRelation::equal;
  double multiplier_ = 1;
  double constant_ = 0;
  LayoutPriority priority_ = priorityRequired;
  View* installedOn_ = nullptr;  // cleared by the view when it removes the constraint or dies
  std::uint64_t installOrder_ = 0;
  bool broken_ = false;
};

}  // namespace ui
