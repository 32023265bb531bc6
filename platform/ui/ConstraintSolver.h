#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ui {

// An incremental solver for systems of linear equalities and inequalities with strengths
// (Cassowary: a simplex tableau that keeps an optimal, feasible solution while constraints come and
// go). Required constraints must hold; the others are kept as well as their strengths allow, a
// stronger one winning over any reasonable number of weaker ones.
//
// Adding or removing one constraint updates the tableau in place instead of solving again from
// scratch, which is what keeps a relayout after a changed constant cheap. Not thread-safe: the
// layout engine uses it on the main thread only.
class ConstraintSolver {
 public:
  using Variable = std::uint32_t;
  using ConstraintId = std::uint32_t;

  struct Term {
    Variable variable;
    double coefficient = 1;
  };

  // sum(coefficient × variable) + constant
  struct Expression {
    std::vector<Term> terms;
    double constant = 0;
  };

  // The constraint reads `expression relation 0`.
  enum class Relation { lessOrEqual, equal, greaterOrEqual };

  // Strengths of the classic solver; anything at or above `required` is required.
  static constexpr double required = 1'001'001'000.0;
  static constexpr double strong = 1'000'000.0;
  static constexpr double medium = 1'000.0;
  static constexpr double weak = 1.0;

  ConstraintSolver() = default;

  Variable addVariable();

  // Adds a constraint and re-optimizes. A required constraint that cannot hold together with the
  // required ones already present gives nullopt and leaves the solver as it was.
  std::optional<ConstraintId> addConstraint(const Expression& expression, Relation relation, double strength);

  // Unknown ids are ignored.
  void removeConstraint(ConstraintId id);

  bool hasConstraint(ConstraintId id) const { return constraints_.count(id) != 0; }
  std::size_t constraintCount() const { return constraints_.size(); }

  // The variable's value in the current solution (0 for a variable nothing constrains).
  double value(Variable variable) const;

 private:
  enum class SymbolType : std::uint8_t { invalid, external, slack, error, dummy };

  struct Symbol {
    std::uint32_t id = 0;
    SymbolType type = SymbolType::invalid;
    bool valid() const { return type != SymbolType::invalid; }
    friend bool operator<(Symbol a, Symbol b) { return a.id < b.id; }
    friend bool operator==(Symbol a, Symbol b) { return a.id == b.id; }
  };

  // constant + sum(coefficient × symbol); cells sorted by symbol id.
  class Row {
   public:
    explicit Row(double constant = 0) : constant_(constant) {}
    double constant() const { return constant_; }
    const std::vector<std::pair<Symbol, double>>& cells() const { return cells_; }
    void add(double value) { constant_ += value; }
    void insert(Symbol symbol, double coefficient);
    void insert(const Row& row, double coefficient);
    void remove(Symbol symbol);
    void reverseSign();
    void solveFor(Symbol symbol);
    void solveFor(Symbol lhs, Symbol rhs);
    double coefficientFor(Symbol symbol) const;
    void substitute(Symbol symbol, const Row& row);

   private:
    double constant_;
    std::vector<std::pair<Symbol, double>> cells_;
  };

  struct Tag {
    Symbol marker;
    Symbol other;
    double strength = 0;
  };

  struct SymbolHash {
    std::size_t operator()(Symbol symbol) const { return symbol.id; }
  };
  // Hashed for quick sweeps; wherever the order could decide a pivot, ties go to the lower id,
  // so that the solution never depends on the hash table's layout.
  using RowMap = std::unordered_map<Symbol, Row, SymbolHash>;

  Symbol makeSymbol(SymbolType type) { return Symbol{++lastSymbol_, type}; }
  Row createRow(const Expression& expression, Relation relation, double strength, Tag& tag);
  static Symbol chooseSubject(const Row& row, const Tag& tag);
  static bool allDummies(const Row& row);
  bool addWithArtificialVariable(const Row& row);
  void substitute(Symbol symbol, const Row& row);
  void optimize(Row& objective);
  Symbol enteringSymbol(const Row& objective) const;
  RowMap::iterator leavingRow(Symbol entering);
  RowMap::iterator markerLeavingRow(Symbol marker);
  void removeMarkerEffects(Symbol marker, double strength);

  std::uint32_t lastSymbol_ = 0;
  ConstraintId lastConstraint_ = 0;
  std::map<ConstraintId, Tag> constraints_;
  RowMap rows_;
  Row objective_;
  std::optional<Row> artificial_;
};

}  // namespace ui
