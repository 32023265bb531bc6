/*
 * Reads texts and images from the framework's bundle; a lookup that returns its own key counts as
 * a miss.
 */
#include "components/support/KeloResources.h"

std::string keloString(const std::string& key, const std::string& table) {
  std::string text = keloBundle().localizedString(key, table);
  if (text != key) return text;
  return keloBundle().localizedString(key, table, "Base").value_or(key);
}

std::optional<graphics::Image> keloImage(const std::string& name) {
  return graphics::Image::named(name, keloBundle());
}
