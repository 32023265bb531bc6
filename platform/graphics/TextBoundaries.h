#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace graphics {

// Where a text breaks as its reader sees it, by Unicode's rules for user-perceived characters
// (grapheme clusters: e + U+0301, a flag, an emoji with its skin tone are one each) and for words.
// Offsets are bytes of UTF-8 text; a byte that is no valid UTF-8 counts as one character of its
// own. Any thread.
namespace textboundaries {

// The boundary after the cluster that starts at or covers `index` (the text's size at its end).
std::size_t nextGrapheme(std::string_view text, std::size_t index);
// The boundary before `index`: the start of the cluster that ends at or covers it (0 at the start).
std::size_t previousGrapheme(std::string_view text, std::size_t index);

enum class SegmentKind { word, space, lineBreak, other };
// A piece of the text between two word boundaries. A word is letters and digits as a reader takes
// them ("naïve", "can't", "3.5"); a run of ideographs, which have no spaces between words and no
// dictionary here to part them, is one word up to the next punctuation. Spaces are one piece, a
// line break one, and every other cluster (a dash, a guillemet, an emoji) one of its own.
struct Segment {
  std::size_t begin = 0;
  std::size_t end = 0;
  SegmentKind kind = SegmentKind::other;
  friend bool operator==(const Segment&, const Segment&) = default;
};
// The text's pieces in order; together they cover it.
std::vector<Segment> wordSegments(std::string_view text);

}  // namespace textboundaries

}  // namespace graphics
