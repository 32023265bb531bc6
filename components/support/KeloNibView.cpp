/*
 * Registers the factory only while the name is free, so an earlier registration wins.
 */
#include "components/support/KeloNibView.h"

ui::ViewPtr loadKeloNib(const std::string& name, const ui::NibRegistry::Factory& factory) {
  if (!ui::NibRegistry::contains(name)) ui::NibRegistry::registerNib(name, factory);
  return ui::NibRegistry::load(name);
}
