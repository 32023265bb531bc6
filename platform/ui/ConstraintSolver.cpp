/*
 * Solves linear equations and inequalities of different strengths by an incremental simplex
 * method, as in the Cassowary algorithm. rows_ is the tableau: each key is a basic symbol equal to
 * its row, a constant plus weighted non-basic symbols, which stand at zero. addConstraint turns an
 * expression into a row, solves it for one symbol, substitutes that everywhere and optimizes;
 * removeConstraint takes the constraint's marker out and optimizes again. objective_ sums the
 * weighted errors of the constraints that are not required.
 */
#include "platform/ui/ConstraintSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui {

namespace {

// Terms that cancel leave a rounding residue, which would otherwise live on as a cell and could be
// pivoted on, a division by almost nothing.
constexpr double epsilon = 1.0e-8;

bool nearZero(double value) {
  return std::fabs(value) < epsilon;
}

}  // namespace

// --- Row ---

void ConstraintSolver::Row::insert(Symbol symbol, double coefficient) {
  // The binary searches and the merge below rely on cells_ being sorted, with one cell per symbol.
  // Adding to a present symbol sums up, and a cell that cancels out disappears.
  auto it =
      std::lower_bound(cells_.begin(), cells_.end(), symbol, [](const auto& cell, Symbol s) { return cell.first < s; });
  if (it != cells_.end() && it->first == symbol) {
    it->second += coefficient;
    if (nearZero(it->second)) cells_.erase(it);
  } else if (!nearZero(coefficient)) {
    cells_.insert(it, {symbol, coefficient});
  }
}

void ConstraintSolver::Row::insert(const Row& row, double coefficient) {
  constant_ += row.constant_ * coefficient;
  // Both rows are sorted: one merge instead of a search and a shift per cell.
  std::vector<std::pair<Symbol, double>> merged;
  merged.reserve(cells_.size() + row.cells_.size());
  auto mine = cells_.begin();
  auto theirs = row.cells_.begin();
  while (mine != cells_.end() || theirs != row.cells_.end()) {
    if (theirs == row.cells_.end() || (mine != cells_.end() && mine->first < theirs->first)) {
      merged.push_back(*mine++);
    } else if (mine == cells_.end() || theirs->first < mine->first) {
      const double value = theirs->second * coefficient;
      if (!nearZero(value)) merged.emplace_back(theirs->first, value);
      ++theirs;
    } else {
      const double value = mine->second + theirs->second * coefficient;
      if (!nearZero(value)) merged.emplace_back(mine->first, value);
      ++mine;
      ++theirs;
    }
  }
  cells_ = std::move(merged);
}

void ConstraintSolver::Row::remove(Symbol symbol) {
  auto it =
      std::lower_bound(cells_.begin(), cells_.end(), symbol, [](const auto& cell, Symbol s) { return cell.first < s; });
  if (it != cells_.end() && it->first == symbol) cells_.erase(it);
}

void ConstraintSolver::Row::reverseSign() {
  constant_ = -constant_;
  for (auto& cell : cells_) cell.second = -cell.second;
}

void ConstraintSolver::Row::solveFor(Symbol symbol) {
  // Reads the row as 0 = constant + cells. From 0 = -10 + 2x + 4s the factor is -1/2, giving x = 5
  // - 2s. The symbol must be in the row, or this divides by zero.
  const double coefficient = -1.0 / coefficientFor(symbol);
  remove(symbol);
  constant_ *= coefficient;
  for (auto& cell : cells_) cell.second *= coefficient;
}

void ConstraintSolver::Row::solveFor(Symbol lhs, Symbol rhs) {
  insert(lhs, -1.0);
  solveFor(rhs);
}

double ConstraintSolver::Row::coefficientFor(Symbol symbol) const {
  auto it =
      std::lower_bound(cells_.begin(), cells_.end(), symbol, [](const auto& cell, Symbol s) { return cell.first < s; });
  return it != cells_.end() && it->first == symbol ? it->second : 0.0;
}

void ConstraintSolver::Row::substitute(Symbol symbol, const Row& row) {
  const double coefficient = coefficientFor(symbol);
  if (coefficient == 0.0) return;
  remove(symbol);
  insert(row, coefficient);
}

// --- Solver ---

ConstraintSolver::Variable ConstraintSolver::addVariable() {
  return makeSymbol(SymbolType::external).id;
}

double ConstraintSolver::value(Variable variable) const {
  auto it = rows_.find(Symbol{variable, SymbolType::external});
  // A variable without a row is non-basic and so stands at zero.
  return it == rows_.end() ? 0.0 : it->second.constant();
}

std::optional<ConstraintSolver::ConstraintId> ConstraintSolver::addConstraint(const Expression& expression,
                                                                              Relation relation, double strength) {
  strength = std::clamp(strength, 0.0, required);
  Tag tag;
  Row row = createRow(expression, relation, strength, tag);
  Symbol subject = chooseSubject(row, tag);
  if (!subject.valid() && allDummies(row)) {
    // After a required x = 10, a required x = 20 leaves a constant of 10 and is refused. A second
    // x = 10 leaves 0; it is redundant but still gets a row under its marker.
    if (!nearZero(row.constant())) return std::nullopt;  // nothing in the tableau changed yet
    subject = tag.marker;
  }
  if (!subject.valid()) {
    // Only a required constraint gets here (a weaker one always has an error symbol to solve
    // for). Keep a copy so that a failed attempt leaves no trace.
    RowMap savedRows = rows_;
    Row savedObjective = objective_;
    if (!addWithArtificialVariable(row)) {
      rows_ = std::move(savedRows);
      objective_ = std::move(savedObjective);
      return std::nullopt;
    }
  } else {
    row.solveFor(subject);
    // Substitution keeps the subject out of the other rows and the objective, as a basic symbol
    // must be. It has to come before the row is moved into the map.
    substitute(subject, row);
    rows_.emplace(subject, std::move(row));
  }
  const ConstraintId id = ++lastConstraint_;
  constraints_.emplace(id, tag);
  optimize(objective_);
  return id;
}

void ConstraintSolver::removeConstraint(ConstraintId id) {
  auto found = constraints_.find(id);
  if (found == constraints_.end()) return;
  const Tag tag = found->second;
  constraints_.erase(found);

  // Has to happen before the marker's row is dropped or pivoted, because the error's share of the
  // objective may be expressed through that row.
  if (tag.marker.type == SymbolType::error) removeMarkerEffects(tag.marker, tag.strength);
  if (tag.other.type == SymbolType::error) removeMarkerEffects(tag.other, tag.strength);

  auto markerRow = rows_.find(tag.marker);
  if (markerRow != rows_.end()) {
    rows_.erase(markerRow);
  } else {
    auto it = markerLeavingRow(tag.marker);
    if (it != rows_.end()) {
      const Symbol leaving = it->first;
      Row row = std::move(it->second);
      rows_.erase(it);
      row.solveFor(leaving, tag.marker);
      substitute(tag.marker, row);
    }
  }
  optimize(objective_);
}

ConstraintSolver::Row ConstraintSolver::createRow(const Expression& expression, Relation relation, double strength,
                                                  Tag& tag) {
  Row row(expression.constant);
  for (const Term& term : expression.terms) {
    if (nearZero(term.coefficient)) continue;
    const Symbol symbol{term.variable, SymbolType::external};
    auto basic = rows_.find(symbol);
    if (basic != rows_.end()) {
      row.insert(basic->second, term.coefficient);
    } else {
      row.insert(symbol, term.coefficient);
    }
  }
  tag.strength = strength;
  const bool isRequired = strength >= required;
  if (relation == Relation::equal) {
    if (isRequired) {
      tag.marker = makeSymbol(SymbolType::dummy);
      row.insert(tag.marker, 1.0);
    } else {
      tag.marker = makeSymbol(SymbolType::error);
      tag.other = makeSymbol(SymbolType::error);
      // With expression - marker + other = 0, one error takes up an excess and the other a
      // shortfall; both cost strength per unit.
      row.insert(tag.marker, -1.0);
      row.insert(tag.other, 1.0);
      objective_.insert(tag.marker, strength);
      objective_.insert(tag.other, strength);
    }
  } else {
    // As slack is kept from going negative, expression + slack = 0 means at most zero, and
    // expression - slack = 0 at least zero. A weaker constraint can be broken through its error:
    // with x at 150, x - 100 <= 0 gives 50 + slack - error, hence error = 50 + slack.
    const double coefficient = relation == Relation::lessOrEqual ? 1.0 : -1.0;
    tag.marker = makeSymbol(SymbolType::slack);
    row.insert(tag.marker, coefficient);
    if (!isRequired) {
      tag.other = makeSymbol(SymbolType::error);
      row.insert(tag.other, -coefficient);
      objective_.insert(tag.other, strength);
    }
  }
  // With a constant of at least zero, a subject with a negative coefficient starts at a value that
  // is not negative.
  if (row.constant() < 0.0) row.reverseSign();
  return row;
}

ConstraintSolver::Symbol ConstraintSolver::chooseSubject(const Row& row, const Tag& tag) {
  // An external symbol may take either sign, so it can be basic whatever its coefficient; slacks
  // and errors need a negative one.
  for (const auto& [symbol, coefficient] : row.cells()) {
    if (symbol.type == SymbolType::external) return symbol;
  }
  for (Symbol candidate : {tag.marker, tag.other}) {
    if ((candidate.type == SymbolType::slack || candidate.type == SymbolType::error) &&
        row.coefficientFor(candidate) < 0.0) {
      return candidate;
    }
  }
  return {};
}

bool ConstraintSolver::allDummies(const Row& row) {
  return std::all_of(row.cells().begin(), row.cells().end(),
                     [](const auto& cell) { return cell.first.type == SymbolType::dummy; });
}

bool ConstraintSolver::addWithArtificialVariable(const Row& row) {
  // Minimise a fresh slack that stands for the row; the row can hold only if it reaches zero.
  const Symbol artificialSymbol = makeSymbol(SymbolType::slack);
  rows_.emplace(artificialSymbol, row);
  artificial_ = row;
  optimize(*artificial_);
  // After a required x = 10, a required x >= 20 gives 10 + dummy + slack. Nothing can lower that,
  // so the constant stays at 10 and the attempt fails; the caller then restores the tableau.
  const bool success = nearZero(artificial_->constant());
  artificial_.reset();

  auto it = rows_.find(artificialSymbol);
  // Still basic, perhaps at zero: it has to be swapped for a real slack or error, since it must
  // not stay in the tableau.
  if (it != rows_.end()) {
    Row basic = std::move(it->second);
    rows_.erase(it);
    if (basic.cells().empty()) return success;
    Symbol entering;
    for (const auto& [symbol, coefficient] : basic.cells()) {
      if (symbol.type == SymbolType::slack || symbol.type == SymbolType::error) {
        entering = symbol;
        break;
      }
    }
    if (!entering.valid()) return false;
    basic.solveFor(artificialSymbol, entering);
    substitute(entering, basic);
    rows_.emplace(entering, std::move(basic));
  }
  // Otherwise the artificial symbol could enter again later and loosen the constraint.
  for (auto& [symbol, r] : rows_) r.remove(artificialSymbol);
  objective_.remove(artificialSymbol);
  return success;
}

void ConstraintSolver::substitute(Symbol symbol, const Row& row) {
  for (auto& entry : rows_) entry.second.substitute(symbol, row);
  objective_.substitute(symbol, row);
  if (artificial_) artificial_->substitute(symbol, row);
}

void ConstraintSolver::optimize(Row& objective) {
  for (;;) {
    const Symbol entering = enteringSymbol(objective);
    if (!entering.valid()) return;
    auto it = leavingRow(entering);
    // The objective only weighs error symbols, which are bounded below, so it cannot be unbounded;
    // stop rather than loop should rounding ever claim otherwise.
    if (it == rows_.end()) return;
    const Symbol leaving = it->first;
    Row row = std::move(it->second);
    rows_.erase(it);
    row.solveFor(leaving, entering);
    substitute(entering, row);
    rows_.emplace(entering, std::move(row));
  }
}

ConstraintSolver::Symbol ConstraintSolver::enteringSymbol(const Row& objective) const {
  for (const auto& [symbol, coefficient] : objective.cells()) {
    // Raising a symbol with a negative coefficient from zero lowers the objective. Dummies must
    // stay at zero, or a required equality would give way. Taking the first in order, with ties in
    // leavingRow going to the lower symbol, is Bland's rule against endless cycling.
    if (symbol.type != SymbolType::dummy && coefficient < 0.0) return symbol;
  }
  return {};
}

ConstraintSolver::RowMap::iterator ConstraintSolver::leavingRow(Symbol entering) {
  double ratio = std::numeric_limits<double>::max();
  auto found = rows_.end();
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    if (it->first.type == SymbolType::external) continue;
    const double coefficient = it->second.coefficientFor(entering);
    if (coefficient < 0.0) {
      // The row that reaches zero first must leave. With a = 10 - 2e and b = 3 - e the ratios are
      // 5 and 3, so b leaves and a stays at 4; choosing a would push b to -2.
      const double r = -it->second.constant() / coefficient;
      if (r < ratio || (r == ratio && found != rows_.end() && it->first < found->first)) {
        ratio = r;
        found = it;
      }
    }
  }
  return found;
}

ConstraintSolver::RowMap::iterator ConstraintSolver::markerLeavingRow(Symbol marker) {
  constexpr double maxRatio = std::numeric_limits<double>::max();
  double r1 = maxRatio;
  double r2 = maxRatio;
  auto first = rows_.end();
  auto second = rows_.end();
  auto third = rows_.end();
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    const double coefficient = it->second.coefficientFor(marker);
    if (coefficient == 0.0) continue;
    if (it->first.type == SymbolType::external) {
      if (third == rows_.end() || it->first < third->first) third = it;
    } else if (coefficient < 0.0) {
      const double r = -it->second.constant() / coefficient;
      if (r < r1 || (r == r1 && first != rows_.end() && it->first < first->first)) {
        r1 = r;
        first = it;
      }
    } else {
      const double r = it->second.constant() / coefficient;
      if (r < r2 || (r == r2 && second != rows_.end() && it->first < second->first)) {
        r2 = r;
        second = it;
      }
    }
  }
  // A restricted row that shrinks as the marker grows is preferred, then a restricted one that
  // grows with it, each by smallest ratio; an external row is the last resort. The end iterator
  // means that no row mentions the marker.
  if (first != rows_.end()) return first;
  if (second != rows_.end()) return second;
  return third;
}

void ConstraintSolver::removeMarkerEffects(Symbol marker, double strength) {
  auto it = rows_.find(marker);
  if (it != rows_.end()) {
    // A basic marker is in the objective only through its row, so the whole row is taken back at
    // that weight.
    objective_.insert(it->second, -strength);
  } else {
    objective_.insert(marker, -strength);
  }
}

}  // namespace ui
