/*
 * Keeps a process-wide table from names to factory functions and runs the matching factory on each
 * load.
 */
#include "platform/ui/NibRegistry.h"

namespace ui {

std::map<std::string, NibRegistry::Factory>& NibRegistry::registry() {
  // Built on first use, so registering from another file's static initialiser works in whatever
  // order those run.
  static std::map<std::string, Factory> nibs;
  return nibs;
}

void NibRegistry::registerNib(const std::string& name, Factory factory) {
  registry()[name] = std::move(factory);
}

void NibRegistry::unregisterNib(const std::string& name) {
  registry().erase(name);
}

bool NibRegistry::contains(const std::string& name) {
  return registry().contains(name);
}

ViewPtr NibRegistry::load(const std::string& name) {
  const auto found = registry().find(name);
  // An empty function loads as null, although contains() still reports its name.
  if (found == registry().end() || !found->second) return nullptr;
  // A copy: a factory may register further files.
  const auto factory = found->second;
  return factory();
}

void NibRegistry::removeAllForTesting() {
  registry().clear();
}

}  // namespace ui
