#include "platform/graphics/NamedColor.h"

#include "platform/foundation/Bundle.h"
#include "platform/graphics/HexColor.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace graphics {

namespace {

using Table = std::map<std::string, Color, std::less<>>;

// Entries that are not colour text are skipped, so one bad line does not hide the others.
Table readTable(const std::filesystem::path& path) {
  Table table;
  std::ifstream file(path);
  const nlohmann::json json = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return table;
  for (const auto& [name, value] : json.items()) {
    if (!value.is_string()) continue;
    if (auto color = colorFromHex(value.get_ref<const std::string&>())) table.emplace(name, *color);
  }
  return table;
}

}  // namespace

std::optional<Color> namedColor(const std::string& name) {
  // Every view of a screen asks for its colours: the table is found and read once per bundle root
  // (a root without one is looked at again, in case it gets one).
  static std::mutex mutex;
  static std::map<std::filesystem::path, Table> tables;
  const auto root = foundation::Bundle::main().root();
  std::lock_guard lock(mutex);
  auto table = tables.find(root);
  if (table == tables.end()) {
    const auto path = foundation::Bundle::main().pathForResource("colors", "json", "colors");
    if (!path) return std::nullopt;
    table = tables.emplace(root, readTable(*path)).first;
  }
  if (auto found = table->second.find(name); found != table->second.end()) return found->second;
  return std::nullopt;
}

}  // namespace graphics
