#include "components/support/KeloResources.h"

const foundation::Bundle& keloBundle() {
  static const foundation::Bundle bundle(foundation::Bundle::main().root() / "KeloComponents.bundle");
  return bundle;
}

std::optional<graphics::Image> keloImage(const std::string& name) {
  auto path = keloBundle().pathForResource(name, "png", "images");
  return path ? graphics::Image::load(*path) : std::nullopt;
}

std::string keloString(const std::string& key, const std::string& table) {
  std::string text = keloBundle().localizedString(key, table);
  if (text != key) return text;
  return keloBundle().localizedString(key, table, "Base").value_or(key);
}
