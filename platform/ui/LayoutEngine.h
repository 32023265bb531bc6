#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/ConstraintSolver.h"
#include "platform/ui/LayoutConstraint.h"

namespace ui {

class LayoutGuide;
class View;

// Turns the active constraints of one view tree into frames. The root view of a tree that uses
// constraints owns one; the view code calls it, nobody else needs to.
//
// Every item that a constraint names gets four solver variables (left, top, width, height) in the
// root's bounds space, and so does each of its ancestors. Views whose frame their own code sets
// (translatesAutoresizingMaskIntoConstraints) and the root are pinned to their current frame,
// with their autoresizing mask as the way they follow a superview that constraints resize; the
// system layout guides are pinned to their view's bounds and insets. On an update the engine
// compares what each constraint should be with what the solver holds and adds or removes only
// the difference. When required constraints cannot all hold, it rebuilds the solver in a fixed
// order (pins first, then the content-size preferences, then constraints in the order they were
// activated) and leaves out each required one
// that conflicts with those before it, with a log line. Main thread only.
class LayoutEngine {
 public:
  // Which engine: the one that lays a tree out, or one that only measures a view's subtree
  // (View::systemLayoutSizeFitting), whose root is held to a target size instead of its frame and
  // which never moves a view, never marks a constraint broken and logs nothing.
  enum class Mode { layout, fitting };

  explicit LayoutEngine(View& root, Mode mode = Mode::layout);
  ~LayoutEngine();
  LayoutEngine(const LayoutEngine&) = delete;
  LayoutEngine& operator=(const LayoutEngine&) = delete;

  void setNeedsUpdate() { needsUpdate_ = true; }
  bool needsUpdate() const { return needsUpdate_; }

  // Brings the solver up to date with the tree and solves; asks for layout in each superview
  // whose constrained subviews move.
  void update();

  // Where the constraints put the view, untransformed, in its superview's coordinates.
  std::optional<graphics::Rect> solvedFrame(const View& view) const;

  // Fitting engines: the root's size with each side held to the target at its priority. A
  // multi-line label measured at one width and solved at another is measured again at the solved
  // one, for a few rounds.
  graphics::Size fittingSize(graphics::Size target, LayoutPriority horizontalPriority, LayoutPriority verticalPriority);

  // The priority a constraint has in the solver: 1000 is required; below that each step of 125
  // weighs ten times more, so a higher priority wins over several lower ones.
  static double strengthFor(LayoutPriority priority);

 private:
  using Variable = ConstraintSolver::Variable;

  struct Spec {
    ConstraintSolver::Expression expression;
    ConstraintSolver::Relation relation = ConstraintSolver::Relation::equal;
    double strength = ConstraintSolver::required;
    bool operator==(const Spec& other) const;
  };

  struct Installed {
    Spec spec;
    std::optional<ConstraintSolver::ConstraintId> id;
  };

  struct ItemRecord {
    std::weak_ptr<LayoutItem> item;
    Variable left = 0;
    Variable top = 0;
    Variable width = 0;
    Variable height = 0;
    std::vector<Installed> pins;       // required: frames set in code, system guides
    std::vector<Installed> intrinsic;  // content hugging and compression resistance
    std::optional<graphics::Rect> solved;
    bool seen = false;
  };

  struct ConstraintRecord {
    LayoutConstraintPtr constraint;
    Installed installed;
    bool seen = false;
  };

  ItemRecord& record(LayoutItem& item);
  std::vector<Spec> pinSpecs(LayoutItem& item, const ItemRecord& record);
  std::vector<Spec> intrinsicSpecs(LayoutItem& item, const ItemRecord& record);
  // Makes the group hold the specs, touching the solver only when they differ. False when a
  // required one cannot hold.
  bool syncGroup(std::vector<Installed>& group, std::vector<Spec> specs, bool& removed);
  std::optional<Spec> constraintSpec(const LayoutConstraint& constraint);
  ConstraintSolver::Expression attributeExpression(LayoutItem& item, LayoutAttribute attribute);
  bool install(Installed& installed);  // false when a required constraint cannot hold
  void uninstall(Installed& installed);
  void rebuild();
  void reportBroken(LayoutConstraint& constraint);
  void readSolution();

  // The width a fitting engine measures the view's content at this round.
  double fittingWidth(const View& view) const;

  View& root_;
  Mode mode_;
  bool needsUpdate_ = true;
  // Fitting: the target, its strengths, and the width each view was solved at last round.
  graphics::Size fittingTarget_;
  double fittingStrength_[2] = {0, 0};
  std::unordered_map<const View*, double> solvedWidths_;
  std::unordered_map<const View*, double> measuredWidths_;
  ConstraintSolver solver_;
  std::unordered_map<const LayoutItem*, ItemRecord> items_;
  std::vector<LayoutItem*> itemOrder_;  // the tree order of the last update
  std::unordered_map<const LayoutConstraint*, ConstraintRecord> constraints_;
  std::vector<const LayoutConstraint*> constraintOrder_;  // activation order
};

}  // namespace ui
