#include "platform/graphics/Font.h"

#include "platform/graphics/QtApp.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace graphics {

namespace {

// The installed family of that name, spelt as installed; compared against the installed families
// only, because fontconfig answers any name with a substitute.
std::optional<std::string> installedFamily(const std::string& name) {
  if (name.empty()) return std::nullopt;
  ensureQtApplication();
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::string>> found;
  std::lock_guard lock(mutex);
  if (auto known = found.find(name); known != found.end()) return known->second;
  std::optional<std::string> result;
  const QString wanted = QString::fromStdString(name);
  for (const QString& family : QFontDatabase::families()) {
    if (family.compare(wanted, Qt::CaseInsensitive) == 0) {
      result = family.toStdString();
      break;
    }
  }
  found.emplace(name, result);
  return result;
}

double validSize(double size) {
  return size > 0 && std::isfinite(size) ? size : Font::defaultSize;
}

}  // namespace

Font::Font(std::string family, double size, FontWeight weight)
    : family_(std::move(family)), size_(validSize(size)), weight_(weight) {}

Font Font::named(const std::string& name, double size) {
  if (name.empty() || installedFamily(name)) return Font(name, size);
  const std::size_t split = name.find_last_of(" -");
  if (split == std::string::npos || split == 0) return Font(name, size);
  const std::string base = name.substr(0, split);
  const QString style = QString::fromStdString(name.substr(split + 1));
  for (const char* bold : {"Bold", "Semibold", "Heavy", "Black"}) {
    if (style.compare(QLatin1StringView(bold), Qt::CaseInsensitive) == 0) return Font(base, size, FontWeight::bold);
  }
  for (const char* regular : {"Regular", "Roman", "Medium", "Light", "Thin", "UltraLight"}) {
    if (style.compare(QLatin1StringView(regular), Qt::CaseInsensitive) == 0) return Font(base, size);
  }
  return Font(name, size);
}

Font Font::system(double size, FontWeight weight) {
  return Font({}, size, weight);
}

std::string Font::resolvedFamily() const {
  if (auto family = installedFamily(family_)) return *family;
  if (auto fallback = installedFamily(fallbackFamily)) return *fallback;
  ensureQtApplication();
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdString();
}

}  // namespace graphics
