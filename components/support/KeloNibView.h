#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ui/NibRegistry.h"
#include "platform/ui/View.h"

// The top view of one of the framework's interface files for a view controller: besides being the
// controller's view, it holds the views the file connects to the controller's outlets, by outlet
// name, as the file's owner connections of an interface file do. Main thread only.
class KeloNibView : public ui::View {
 public:
  using View::View;

  // The view connected to `name`, as a T; null when the file connects none of that type.
  template <typename T>
  std::shared_ptr<T> outlet(const std::string& name) const {
    auto found = outlets.find(name);
    return found == outlets.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
  }

  std::map<std::string, ui::ViewPtr> outlets;
};

// Registers the framework's own interface file under `name` unless the app registered one of that
// name, then builds a fresh view from it.
ui::ViewPtr loadKeloNib(const std::string& name, const ui::NibRegistry::Factory& factory);
