#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

namespace graphics {

// A stretch of text read from HTML, with the styling the HTML gave it.
struct HtmlTextRun {
  std::string text;  // UTF-8
  Font font;
  // Unset where the HTML names no colour, so that the showing view's own colour applies.
  std::optional<Color> color;
  bool underline = false;
  // The href of the enclosing link, as written.
  std::optional<std::string> link;
  friend bool operator==(const HtmlTextRun&, const HtmlTextRun&) = default;
};

// The size text is set in where the HTML gives none.
constexpr double kHtmlDefaultFontSize = 12;
// Longer input is cut to this many bytes (on a code point boundary) before it is read: the HTML
// comes from peers, and a label has no use for more.
constexpr std::size_t kMaxHtmlBytes = 256 * 1024;

// The text of an HTML fragment or document (UTF-8) as runs in reading order, paragraphs and line
// breaks as "\n"; neighbouring runs with the same styling are merged. Bold (and other weights),
// italic, underline, colour, font size and family are kept, CSS in <style> elements and style
// attributes included; sizes in px and pt are both taken as points. Nothing is ever fetched:
// images and other external resources are left out. Any thread.
std::vector<HtmlTextRun> htmlTextRuns(std::string_view html);

}  // namespace graphics
