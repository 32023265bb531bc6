#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/ui/View.h"

namespace ui {

// The interface files of the app, by name: each name maps to a function that builds the file's
// first top-level view (a cell, a header, the view of a controller made from an interface file).
// The app registers its files at start-up; loading builds a fresh view every time.
// Main thread only; factories run synchronously inside `load`.
class NibRegistry {
 public:
  using Factory = std::function<ViewPtr()>;

  // Replaces an earlier registration of the name.
  static void registerNib(const std::string& name, Factory factory);
  static void unregisterNib(const std::string& name);
  static bool contains(const std::string& name);
  // A new view from the named file; null when no file has that name or its first top-level
  // object is not a view (the factory returned null).
  static ViewPtr load(const std::string& name);

  // --- Tests ---
  static void removeAllForTesting();

 private:
  static std::map<std::string, Factory>& registry();
};

}  // namespace ui
