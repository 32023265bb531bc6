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
  const auto path = foundation::Bundle::main().pathForResource("colors", "json", "colors");
  if (!path) return std::nullopt;
  static std::mutex mutex;
  static std::map<std::filesystem::path, Table> tables;
  std::lock_guard lock(mutex);
  auto table = tables.find(*path);
  if (table == tables.end()) table = tables.emplace(*path, readTable(*path)).first;
  if (auto found = table->second.find(name); found != table->second.end()) return found->second;
  return std::nullopt;
}

}  // namespace graphics
