/*
 * Finds grapheme and word boundaries by handing the text to Qt's QTextBoundaryFinder, which works
 * on UTF-16, while callers give and get UTF-8 byte offsets. Each search that has text to look at
 * first builds a Utf16Text of the whole text, moves the finder in units and maps the unit it stops
 * at back to a byte through the offsets table. Nothing is kept between calls, so a call costs time
 * in proportion to the text's size, even for a single step.
 */
#include "platform/graphics/TextBoundaries.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace graphics::textboundaries {

namespace {

// The text as UTF-16 for Qt, with the byte offset where each unit's code point begins (both units
// of a surrogate pair name the same byte) and the text's size after the last one.
struct Utf16Text {
  QString units;
  // One entry more than there are units, and never decreasing, which the binary searches below
  // depend on.
  std::vector<std::size_t> offsets;

  explicit Utf16Text(std::string_view text) {
    units.reserve(qsizetype(text.size()));
    offsets.reserve(text.size() + 1);
    for (std::size_t at = 0; at < text.size();) {
      const auto lead = static_cast<unsigned char>(text[at]);
      // The lead byte's high bits give the sequence's length: 0xC3 gives 2, while a stray
      // continuation byte such as 0x80 gives 0 and is replaced below.
      std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
      char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
      bool valid = length > 0 && at + length <= text.size();
      for (std::size_t i = 1; valid && i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        valid = (next & 0xC0) == 0x80;
        code = (code << 6) | (next & 0x3F);
      }
      // Overlong forms, surrogates and values past Unicode are no characters: one replacement
      // each byte, as any reader shows them.
      static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      // The byte pair C0 80 decodes to 0, which is less than 0x80, so C0 becomes one replacement
      // and 80, read on its own next, another. Advancing by a single byte lets a good character
      // right after a broken one still be found.
      if (!valid || code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        length = 1;
        code = 0xFFFD;
      }
      if (code > 0xFFFF) {
        units.append(QChar::highSurrogate(code));
        units.append(QChar::lowSurrogate(code));
        offsets.push_back(at);
        offsets.push_back(at);
      } else {
        units.append(QChar(char16_t(code)));
        offsets.push_back(at);
      }
      at += length;
    }
    offsets.push_back(text.size());
  }

  std::size_t bytes(qsizetype unit) const { return offsets[std::size_t(std::clamp<qsizetype>(unit, 0, units.size()))]; }
  // The last unit that begins at or before `index`.
  qsizetype unitAtOrBefore(std::size_t index) const {
    // The closing entry is left out of the search. For "éa" the offsets are 0, 2, 3: index 1 lies
    // inside é and gives unit 0. For a surrogate pair the result is its second unit.
    return qsizetype(std::upper_bound(offsets.begin(), offsets.end() - 1, index) - offsets.begin()) - 1;
  }
  // The first unit that begins at or after `index` (the units' count past the last).
  qsizetype unitAtOrAfter(std::size_t index) const {
    // In "éa" index 1 gives unit 1, the start of a, so that a step back from there passes over the
    // whole é.
    return qsizetype(std::lower_bound(offsets.begin(), offsets.end() - 1, index) - offsets.begin());
  }
};

bool isLineBreak(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::size_t nextGrapheme(std::string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  const Utf16Text utf16(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, utf16.units);
  // The index may lie inside a cluster, as the finder goes on to the next boundary from wherever
  // it stands. In e + U+0301 + a, index 1 is unit 1, the next boundary is unit 2, and the answer
  // is byte 3.
  finder.setPosition(std::max<qsizetype>(utf16.unitAtOrBefore(index), 0));
  const qsizetype next = finder.toNextBoundary();
  return next < 0 ? text.size() : utf16.bytes(next);
}

std::size_t previousGrapheme(std::string_view text, std::size_t index) {
  if (index == 0 || text.empty()) return 0;
  index = std::min(index, text.size());
  const Utf16Text utf16(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, utf16.units);
  finder.setPosition(utf16.unitAtOrAfter(index));
  const qsizetype previous = finder.toPreviousBoundary();
  return previous < 0 ? 0 : utf16.bytes(previous);
}

std::vector<Segment> wordSegments(std::string_view text) {
  std::vector<Segment> segments;
  if (text.empty()) return segments;
  const Utf16Text utf16(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, utf16.units);
  // The StartOfItem flag belongs to the boundary where the finder stands, so it is read for the
  // coming piece before the finder moves to that piece's end.
  finder.toStart();
  qsizetype begin = 0;
  bool startsItem = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
  // Whether the last piece is ideographs, which join the next ones.
  bool ideographs = false;
  // Past the last boundary the finder returns -1, which is not greater than begin and ends the
  // loop.
  for (qsizetype end = finder.toNextBoundary(); end > begin; end = finder.toNextBoundary()) {
    const QChar lead = utf16.units.at(begin);
    const char32_t first = lead.isHighSurrogate() && begin + 1 < utf16.units.size()
                               ? QChar::surrogateToUcs4(lead, utf16.units.at(begin + 1))
                               : lead.unicode();
    SegmentKind kind = SegmentKind::other;
    bool ideograph = false;
    if (startsItem) {
      kind = SegmentKind::word;
    } else if (isLineBreak(first)) {
      // Tested before spaces, because QChar::isSpace is also true of line breaks.
      kind = SegmentKind::lineBreak;
    } else if (QChar::isSpace(first)) {
      kind = SegmentKind::space;
    } else if (QChar::isLetterOrNumber(first)) {
      // A letter or digit that Qt does not mark as the start of a word is taken for an ideograph.
      kind = SegmentKind::word;
      ideograph = true;
    }
    const Segment segment{utf16.bytes(begin), utf16.bytes(end), kind};
    // Two neighbouring ideographs at bytes 0 to 3 and 3 to 6 become one word from 0 to 6. A marked
    // word next to them stays apart, since only ideographs set the flag, and line breaks are never
    // joined.
    const bool joins = !segments.empty() && ((ideograph && ideographs) || (kind == SegmentKind::space &&
                                                                            segments.back().kind == kind));
    if (joins) {
      segments.back().end = segment.end;
    } else {
      segments.push_back(segment);
    }
    ideographs = ideograph;
    startsItem = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
    begin = end;
  }
  return segments;
}

}  // namespace graphics::textboundaries
