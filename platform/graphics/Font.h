#pragma once

#include <string>

namespace graphics {

// From lightest to heaviest; a family without a face of that weight draws with its nearest one.
enum class FontWeight { light, regular, medium, semibold, bold };

// A font: a family by name, a size in points, a weight and whether it slants. The family is matched against the
// installed fonts only when the font is used. The system font, the families the screens were
// designed with (Helvetica, Helvetica Neue, the phone's system faces) and every family that is
// not installed draw as `fallbackFamily`, so that the app looks of one piece and the same on every
// machine. A value type, safe to use from any thread.
class Font {
 public:
  // Lato has a face for every weight above; DejaVu Sans, drawn with when Lato is not installed,
  // has regular and bold only.
  static constexpr const char* fallbackFamily = "Lato";
  static constexpr const char* lastResortFamily = "DejaVu Sans";
  static constexpr double defaultSize = 17;

  Font() = default;  // the system font at the default size
  Font(std::string family, double size, FontWeight weight = FontWeight::regular);

  // A font by its full name: "HelveticaNeue-Light" and "Helvetica Neue Light" are the light face
  // of their family when the full name is not itself an installed family. The last word names the
  // weight: Light (also Thin, UltraLight), Regular (Roman, Book), Medium, Semibold (SemiBold,
  // DemiBold) or Bold (Heavy, Black); any other word stays part of the family.
  static Font named(const std::string& name, double size);
  static Font system(double size, FontWeight weight = FontWeight::regular);
  static Font boldSystem(double size) { return system(size, FontWeight::bold); }

  // Empty for the system font.
  const std::string& family() const { return family_; }
  double size() const { return size_; }
  FontWeight weight() const { return weight_; }
  Font withSize(double size) const;
  bool italic() const { return italic_; }
  // The family's italic face, or an oblique of its upright one when it has none.
  Font withItalic(bool italic = true) const;

  // The installed family the font draws with, at its weight.
  std::string resolvedFamily() const;

  friend bool operator==(const Font&, const Font&) = default;

 private:
  std::string family_;
  double size_ = defaultSize;
  FontWeight weight_ = FontWeight::regular;
  bool italic_ = false;
};

}  // namespace graphics
