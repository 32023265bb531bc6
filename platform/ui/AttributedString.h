#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

namespace ui {

enum class UnderlineStyle { none, single };

// How a stretch of text looks. A font or colour left unset is the showing view's own (a label's
// font and text colour), so that an attributed text can style only what differs.
struct TextAttributes {
  std::optional<graphics::Font> font;
  std::optional<graphics::Color> foregroundColor;
  UnderlineStyle underline = UnderlineStyle::none;
  std::optional<graphics::Color> backgroundColor;
  // Extra space after every character, in points.
  std::optional<double> kern;
  // The address a stretch of text links to, as written (not resolved against any base).
  std::optional<std::string> link;
  friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

// UTF-8 text with attributes over byte ranges. The runs cover the text without gaps or overlaps,
// in order, and neighbouring runs always differ (equal ones are merged). Ranges given by callers
// are clamped to the text and widened to whole code points. A value type; main thread only like
// the views that show it.
class AttributedString {
 public:
  struct Run {
    std::size_t start = 0;   // bytes
    std::size_t length = 0;  // bytes
    TextAttributes attributes;
    friend bool operator==(const Run&, const Run&) = default;
  };

  AttributedString() = default;
  // Text read from HTML (graphics::htmlTextRuns): every run gets a font, a colour only where the
  // HTML names one, links their href in `link`. Nothing is fetched.
  static AttributedString fromHtml(std::string_view html);
  // Plain text with one set of attributes (none set: all the view's defaults).
  explicit AttributedString(std::string text, TextAttributes attributes = {});

  const std::string& string() const { return text_; }
  bool empty() const { return text_.empty(); }
  const std::vector<Run>& runs() const { return runs_; }

  AttributedString& append(std::string_view text, const TextAttributes& attributes = {});
  AttributedString& append(const AttributedString& other);
  // Replaces the attributes of the range.
  void setAttributes(std::size_t start, std::size_t length, const TextAttributes& attributes);
  // Changes the attributes of every run within the range (for example to underline it).
  void modifyAttributes(std::size_t start, std::size_t length, const std::function<void(TextAttributes&)>& change);
  // The attributes at a byte (the last run's past the end; none for empty text).
  TextAttributes attributesAt(std::size_t index) const;
  // Replaces a range with text that takes the attributes of the character before it (of the
  // first character when it starts the text), as typing does.
  void replace(std::size_t start, std::size_t length, std::string_view text);
  AttributedString substring(std::size_t start, std::size_t length) const;
  // Unset fonts and colours filled in.
  AttributedString withDefaults(const graphics::Font& font, const graphics::Color& color) const;

  friend bool operator==(const AttributedString&, const AttributedString&) = default;

 private:
  // Clamps to the text and widens to code point boundaries.
  std::pair<std::size_t, std::size_t> validRange(std::size_t start, std::size_t length) const;
  void splitAt(std::size_t index);
  void merge();

  std::string text_;
  std::vector<Run> runs_;
};

// Code point helpers for UTF-8 text (invalid bytes count as one code point each).
namespace utf8 {
std::size_t codePointCount(std::string_view text);
// The byte offset `count` code points after (or before, when negative) `from`, clamped to the text.
std::size_t advance(std::string_view text, std::size_t from, long count);
}  // namespace utf8

}  // namespace ui
