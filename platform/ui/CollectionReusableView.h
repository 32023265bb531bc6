#pragma once

#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace ui {

// A view that a collection view takes from its reuse pool: a section header or footer, and the
// base of cells. The collection view sets the identifier on what its registered factories make
// and calls prepareForReuse before it hands a pooled view out again. Main thread only.
class CollectionReusableView : public View {
 public:
  using View::View;

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }

  // The base does nothing.
  virtual void prepareForReuse() {}

 private:
  std::string reuseIdentifier_;
};

using CollectionReusableViewPtr = std::shared_ptr<CollectionReusableView>;

}  // namespace ui
