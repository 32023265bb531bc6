/*
 * Checks a linear constraint solver by adding equalities and inequalities of different strengths
 * and reading back the variables' values. A constraint is an expression compared with zero, so
 * every relation is written as a sum of terms plus a constant. Two tests run tables of lambdas,
 * each case against its own TwoVariables. The last keeps one solver through a series of adds and
 * removals, where each step builds on the state left by the one before.
 */
#include "platform/ui/ConstraintSolver.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ui::ConstraintSolver;
using Relation = ConstraintSolver::Relation;
using Expression = ConstraintSolver::Expression;

constexpr double required = ConstraintSolver::required;
constexpr double strong = ConstraintSolver::strong;
constexpr double medium = ConstraintSolver::medium;
constexpr double weak = ConstraintSolver::weak;

// x op value
Expression minus(ConstraintSolver::Variable x, double value) {
  // The value is negated because the relation compares the whole expression with zero: minus(x,
  // 10) with equal reads x - 10 = 0, so x = 10.
  return Expression{{{x, 1}}, -value};
}

// The solver must stay the first member: members are initialized in declaration order, and x and y
// are created by calling it.
struct TwoVariables {
  ConstraintSolver solver;
  ConstraintSolver::Variable x = solver.addVariable();
  ConstraintSolver::Variable y = solver.addVariable();
};

TEST(ConstraintSolverTest, SolvesSystemsByStrength) {
  struct Case {
    std::string name;
    std::function<void(TwoVariables&)> build;
    double x;
    double y;
  };
  const std::vector<Case> cases = {
      {"required equalities chain",
       [](TwoVariables& s) {
         s.solver.addConstraint(minus(s.x, 10), Relation::equal, required);
         // Reads y - x - 5 = 0, so with x held at 10, y becomes 15.
         s.solver.addConstraint(Expression{{{s.y, 1}, {s.x, -1}}, -5}, Relation::equal, required);
       },
       10, 15},
      {"a weak wish gives way to a required bound",
       [](TwoVariables& s) {
         s.solver.addConstraint(minus(s.x, 100), Relation::greaterOrEqual, required);
         // 50 lies below the required minimum, so x stops at 100, the closest allowed value.
         // Nothing mentions y, which is expected to read 0.
         s.solver.addConstraint(minus(s.x, 50), Relation::equal, weak);
       },
       100, 0},
      {"strong beats weak whatever the order",
       [](TwoVariables& s) {
         s.solver.addConstraint(minus(s.x, 20), Relation::equal, weak);
         s.solver.addConstraint(minus(s.x, 10), Relation::equal, strong);
       },
       10, 0},
      {"strong beats medium added later",
       [](TwoVariables& s) {
         s.solver.addConstraint(minus(s.x, 20), Relation::equal, strong);
         s.solver.addConstraint(minus(s.x, 10), Relation::equal, medium);
       },
       20, 0},
      {"a wish outside a band lands on the nearer edge and bounds a weaker one",
       [](TwoVariables& s) {
         s.solver.addConstraint(minus(s.x, 40), Relation::lessOrEqual, required);
         s.solver.addConstraint(minus(s.x, 20), Relation::greaterOrEqual, required);
         // The wish for 0 is below the band 20 to 40, so x settles at 20. The last constraint then
         // keeps y at or below x, which cuts y's wish for 90 down to 20. Raising x to 40 would
         // bring y closer to 90, but the medium wish on x outranks the weak one on y.
         s.solver.addConstraint(minus(s.x, 0), Relation::equal, medium);
         s.solver.addConstraint(minus(s.y, 90), Relation::equal, weak);
         s.solver.addConstraint(Expression{{{s.y, 1}, {s.x, -1}}, 0}, Relation::lessOrEqual, required);
       },
       20, 20},
      {"a redundant but consistent required constraint is accepted",
       [](TwoVariables& s) {
         s.solver.addConstraint(minus(s.x, 10), Relation::equal, required);
         s.solver.addConstraint(Expression{{{s.y, 1}, {s.x, -1}}, 0}, Relation::equal, required);
         // x = 10 and y = x already imply y = 10, so this adds nothing new and must not be
         // mistaken for a conflict.
         EXPECT_TRUE(s.solver.addConstraint(minus(s.y, 10), Relation::equal, required));
       },
       10, 10},
      {"strong bounds on both sides hold against a weak wish",
       [](TwoVariables& s) {
         // Together the two inequalities pin x at 30 as an equality would, though neither is
         // required. Meeting the weak wish for 0 would break the lower one.
         s.solver.addConstraint(minus(s.x, 30), Relation::greaterOrEqual, strong);
         s.solver.addConstraint(minus(s.x, 30), Relation::lessOrEqual, strong);
         s.solver.addConstraint(minus(s.x, 0), Relation::equal, weak);
       },
       30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoVariables s;
    c.build(s);
    EXPECT_NEAR(s.solver.value(s.x), c.x, 1e-9);
    EXPECT_NEAR(s.solver.value(s.y), c.y, 1e-9);
  }
}

TEST(ConstraintSolverTest, UnsatisfiableRequiredConstraintIsRejectedAndLeavesNoTrace) {
  struct Case {
    std::string name;
    std::function<void(TwoVariables&)> setUp;
    // A function and not a ready expression, because it refers to variables that exist only once
    // the case's TwoVariables is built.
    std::function<Expression(TwoVariables&)> conflicting;
    Relation relation;
  };
  const std::vector<Case> cases = {
      {"two different equalities",
       [](TwoVariables& s) { s.solver.addConstraint(minus(s.x, 10), Relation::equal, required); },
       [](TwoVariables& s) { return minus(s.x, 20); }, Relation::equal},
      {"a bound above a fixed value",
       [](TwoVariables& s) {
         s.solver.addConstraint(minus(s.x, 10), Relation::equal, required);
         // Puts y at 15, so the limit of 12 fails only through the link to x.
         s.solver.addConstraint(Expression{{{s.y, 1}, {s.x, -1}}, -5}, Relation::equal, required);
       },
       [](TwoVariables& s) { return minus(s.y, 12); }, Relation::lessOrEqual},
      {"an empty band",
       [](TwoVariables& s) {
         s.solver.addConstraint(minus(s.x, 10), Relation::greaterOrEqual, required);
         // With x at least 10, y is at least 15, which leaves no room below 12. The conflict shows
         // only when both inequalities are combined.
         s.solver.addConstraint(Expression{{{s.y, 1}, {s.x, -1}}, -5}, Relation::greaterOrEqual, required);
         s.solver.addConstraint(minus(s.x, 10), Relation::equal, weak);
       },
       [](TwoVariables& s) { return minus(s.y, 12); }, Relation::lessOrEqual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoVariables s;
    c.setUp(s);
    const Expression conflicting = c.conflicting(s);
    // Values and count are taken just before the failing add, so the checks compare the solver
    // with its own earlier state.
    const double x = s.solver.value(s.x);
    const double y = s.solver.value(s.y);
    const std::size_t count = s.solver.constraintCount();
    EXPECT_FALSE(s.solver.addConstraint(conflicting, c.relation, required));
    EXPECT_EQ(s.solver.constraintCount(), count);
    EXPECT_NEAR(s.solver.value(s.x), x, 1e-9);
    EXPECT_NEAR(s.solver.value(s.y), y, 1e-9);
    // Still usable: later constraints are solved normally.
    const auto z = s.solver.addVariable();
    // Reads z - x - 1 = 0, so z must come out one above the x recorded before the rejection.
    ASSERT_TRUE(s.solver.addConstraint(Expression{{{z, 1}, {s.x, -1}}, -1}, Relation::equal, required));
    EXPECT_NEAR(s.solver.value(z), x + 1, 1e-9);
  }
}

TEST(ConstraintSolverTest, RemovingConstraintsUpdatesTheSolutionInPlace) {
  ConstraintSolver solver;
  // A chain of 200 variables, each one to the right of the previous, the first held at 0.
  std::vector<ConstraintSolver::Variable> chain;
  for (int i = 0; i < 200; ++i) chain.push_back(solver.addVariable());
  auto anchor = solver.addConstraint(minus(chain[0], 0), Relation::equal, required);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // Each link reads current - previous - 1 = 0, so element i sits at i and the last of the 200
    // at 199.
    solver.addConstraint(Expression{{{chain[i], 1}, {chain[i - 1], -1}}, -1}, Relation::equal, required);
  }
  EXPECT_NEAR(solver.value(chain.back()), 199, 1e-6);

  // Moving the anchor is a remove and an add; the whole chain follows.
  solver.removeConstraint(*anchor);
  // The 199 links alone fix only the distances; the new anchor gives them a position again, and
  // the last lands at 50 + 199 = 249.
  auto moved = solver.addConstraint(minus(chain[0], 50), Relation::equal, required);
  ASSERT_TRUE(moved);
  EXPECT_NEAR(solver.value(chain.back()), 249, 1e-6);

  // Conflicting with the chain until the anchor is gone; then it holds.
  const Expression lastAt100 = minus(chain.back(), 100);
  EXPECT_FALSE(solver.addConstraint(lastAt100, Relation::equal, required));
  solver.removeConstraint(*moved);
  ASSERT_TRUE(solver.addConstraint(lastAt100, Relation::equal, required));
  // The chain is now held from its other end: 100 - 199 = -99.
  EXPECT_NEAR(solver.value(chain[0]), -99, 1e-6);

  // A weak wish that was overridden comes back when the strong one goes.
  const auto free = solver.addVariable();
  solver.addConstraint(minus(free, 7), Relation::equal, weak);
  auto strongWish = solver.addConstraint(minus(free, 9), Relation::equal, strong);
  EXPECT_NEAR(solver.value(free), 9, 1e-9);
  solver.removeConstraint(*strongWish);
  solver.removeConstraint(*strongWish);  // a second removal is ignored
  EXPECT_NEAR(solver.value(free), 7, 1e-9);
  // 199 links, the constraint on the last element and the weak wish make 201. Both anchors and the
  // strong wish are gone, the rejected add never counted, and the repeated removal took nothing
  // off.
  EXPECT_EQ(solver.constraintCount(), 201u);
}

}  // namespace
