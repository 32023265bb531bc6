#pragma once

#include <string>

namespace graphics {

enum class FontWeight { regular, bold };

// A font: a family by name, a size in points and a weight. The family is matched against the
// installed fonts only when the font is used; a family that is not installed draws as DejaVu Sans
// (the app's system font, so that text looks the same on every machine). A value type, safe to
// use from any thread.
class Font {
 public:
  static constexpr const char* fallbackFamily = "DejaVu Sans";
  static constexpr double defaultSize = 17;

  Font() = default;  // the system font at the default size
  Font(std::string family, double size, FontWeight weight = FontWeight::regular);

  // A font by its full name: "Helvetica-Bold" and "Helvetica Neue Bold" are the bold face of their
  // family when the full name is not itself an installed family.
  static Font named(const std::string& name, double size);
  static Font system(double size, FontWeight weight = FontWeight::regular);
  static Font boldSystem(double size) { return system(size, FontWeight::bold); }

  // Empty for the system font.
  const std::string& family() const { return family_; }
  double size() const { return size_; }
  FontWeight weight() const { return weight_; }
  Font withSize(double size) const { return Font(family_, size, weight_); }

  // The installed family the font draws with.
  std::string resolvedFamily() const;

  friend bool operator==(const Font&, const Font&) = default;

 private:
  std::string family_;
  double size_ = defaultSize;
  FontWeight weight_ = FontWeight::regular;
};

}  // namespace graphics
