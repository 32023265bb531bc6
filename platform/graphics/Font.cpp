#include "platform/graphics/Font.h"

#include "platform/foundation/Text.h"
#include "platform/graphics/QtApp.h"
#include "platform/graphics/QtFont.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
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

// The family names the screens were designed with, and the phone's system faces: they draw as the
// fallback family whether or not the machine has them, so that every screen looks the same.
bool standsForTheSystemFont(const std::string& family) {
  std::string key;
  for (unsigned char c : family) {
    if (c != ' ') key += foundation::toLowerAscii(c);
  }
  return key.empty() || key == "system" || key == "helvetica" || key == "helveticaneue" || key.starts_with(".sf");
}

// The weight a style word in a full name stands for; the nearest of ours for the ones we lack.
std::optional<FontWeight> weightNamed(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, FontWeight>, 15> kWords{{
      {"Hairline", FontWeight::light},
      {"Thin", FontWeight::light},
      {"UltraLight", FontWeight::light},
      {"ExtraLight", FontWeight::light},
      {"Light", FontWeight::light},
      {"Regular", FontWeight::regular},
      {"Roman", FontWeight::regular},
      {"Book", FontWeight::regular},
      {"Medium", FontWeight::medium},
      {"Semibold", FontWeight::semibold},
      {"DemiBold", FontWeight::semibold},
      {"Bold", FontWeight::bold},
      {"ExtraBold", FontWeight::bold},
      {"Heavy", FontWeight::bold},
      {"Black", FontWeight::bold},
  }};
  for (const auto& [known, weight] : kWords) {
    if (foundation::equalsIgnoringCase(word, known)) return weight;
  }
  return std::nullopt;
}

QFont::Weight qtWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::light:
      return QFont::Light;
    case FontWeight::regular:
      return QFont::Normal;
    case FontWeight::medium:
      return QFont::Medium;
    case FontWeight::semibold:
      return QFont::DemiBold;
    case FontWeight::bold:
      return QFont::Bold;
  }
  return QFont::Normal;
}

double validSize(double size) {
  return size > 0 && std::isfinite(size) ? size : Font::defaultSize;
}

}  // namespace

Font::Font(std::string family, double size, FontWeight weight)
    : family_(std::move(family)), size_(validSize(size)), weight_(weight) {}

Font Font::withSize(double size) const {
  Font font = *this;
  font.size_ = validSize(size);
  return font;
}

Font Font::withItalic(bool italic) const {
  Font font = *this;
  font.italic_ = italic;
  return font;
}

Font Font::named(const std::string& name, double size) {
  if (name.empty() || installedFamily(name)) return Font(name, size);
  const std::size_t split = name.find_last_of(" -");
  if (split == std::string::npos || split == 0) return Font(name, size);
  if (const auto weight = weightNamed(std::string_view(name).substr(split + 1))) {
    return Font(name.substr(0, split), size, *weight);
  }
  return Font(name, size);
}

Font Font::system(double size, FontWeight weight) {
  return Font({}, size, weight);
}

std::string Font::resolvedFamily() const {
  if (!standsForTheSystemFont(family_)) {
    if (auto family = installedFamily(family_)) return *family;
  }
  if (auto fallback = installedFamily(fallbackFamily)) return *fallback;
  if (auto lastResort = installedFamily(lastResortFamily)) return *lastResort;
  ensureQtApplication();
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdString();
}

QFont qtFont(const Font& font) {
  QFont qfont(QString::fromStdString(font.resolvedFamily()));
  qfont.setPointSizeF(font.size());
  // By weight within the one family: fontconfig then picks the family's face of that weight,
  // also where the face is installed as a family of its own as well ("Lato Medium").
  qfont.setWeight(qtWeight(font.weight()));
  qfont.setItalic(font.italic());
  return qfont;
}

}  // namespace graphics
