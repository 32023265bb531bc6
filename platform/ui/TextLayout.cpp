/*
 * Turns attributed text into placed lines of runs and maps between byte positions and points in
 * them. The constructor fills in default attributes, lets Breaker split the text into lines whose
 * runs start at x 0, then stacks the lines and shifts them for their alignment. Breaker works on
 * half-open byte ranges: it first decides which bytes a line shows and then measures them into
 * runs. The caret functions work from the stored runs and measure prefixes again with the current
 * measurer, so they agree with the layout only while its metrics stay the same.
 */
#include "platform/ui/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/graphics/TextMeasurer.h"

namespace ui {

namespace {

constexpr std::string_view kEllipsis = "…";

// What one line shows: a stretch of the text, an ellipsis, and another stretch (the ellipsis
// sits at the start, in the middle or at the end depending on the truncation).
struct LineContent {
  // Byte offsets, half-open; a stretch whose begin equals its end shows nothing.
  std::size_t headBegin = 0;
  std::size_t headEnd = 0;
  bool ellipsis = false;
  std::size_t tailBegin = 0;
  std::size_t tailEnd = 0;
};

// Keeps references to the text and the options, so both must outlive it. The text must not be
// empty, as positions are clamped to size() - 1, and its runs must have a font and a foreground
// colour, which are dereferenced unchecked.
class Breaker {
 public:
  Breaker(const AttributedString& text, const TextLayout::Options& options)
      : text_(text), string_(text.string()), options_(options), measurer_(graphics::TextMeasurer::current()) {}

  const TextAttributes& attributesAt(std::size_t index) const {
    const auto& runs = text_.runs();
    // Relies on the runs being in text order: the first one that ends after the index holds it. An
    // index at or past the end takes the last run's attributes.
    for (const auto& run : runs) {
      if (index < run.start + run.length) return run.attributes;
    }
    return runs.back().attributes;
  }

  double measure(std::string_view part, const TextAttributes& attributes) const {
    if (part.empty()) return 0;
    // Kern counts once per code point, the last one included, so the kern of adjoining pieces adds
    // up. Three characters with a kern of 0.5 add 1.5, however many bytes they take.
    return measurer_->measure(std::string(part), *attributes.font).width +
           attributes.kern.value_or(0) * double(utf8::codePointCount(part));
  }

  double width(std::size_t begin, std::size_t end) const {
    double total = 0;
    for (const auto& run : text_.runs()) {
      // The part of the range inside this run. Pieces are measured run by run, just as makeLine
      // cuts them, so a width tested here equals the width of the finished line.
      const std::size_t b = std::max(begin, run.start);
      const std::size_t e = std::min(end, run.start + run.length);
      if (b < e) total += measure(std::string_view(string_).substr(b, e - b), run.attributes);
    }
    return total;
  }

  const TextAttributes& ellipsisAttributes(const LineContent& content) const {
    // The ellipsis looks like the text before it, else like the text after it. With neither shown
    // it takes the attributes at the line's start, clamped because an empty last line starts at
    // size().
    if (content.headEnd > content.headBegin) return attributesAt(content.headEnd - 1);
    if (content.tailEnd > content.tailBegin) return attributesAt(content.tailBegin);
    return attributesAt(std::min(content.headBegin, string_.size() - 1));
  }

  double width(const LineContent& content) const {
    double total = width(content.headBegin, content.headEnd) + width(content.tailBegin, content.tailEnd);
    if (content.ellipsis) total += measure(kEllipsis, ellipsisAttributes(content));
    return total;
  }

  // The tolerance absorbs rounding in the summed widths, so that text laid out in exactly its own
  // measured width does not wrap.
  bool fits(double w) const { return w <= options_.width + 1e-9; }

  std::size_t trimSpacesBack(std::size_t begin, std::size_t end) const {
    while (end > begin && string_[end - 1] == ' ') --end;
    return end;
  }

  // The longest run of whole code points from `begin` that fits (at least one).
  std::size_t charBreak(std::size_t begin, std::size_t end) const {
    const long count = long(utf8::codePointCount(std::string_view(string_).substr(begin, end - begin)));
    // Starting at one character keeps run() moving forward even when that character is wider than
    // the line. With four characters of 10 in a width of 25, three (30) fail and two (20) fit, so
    // the break comes after the second.
    long low = 1;
    long high = count;
    while (low < high) {
      // Rounded up, because low = mid would otherwise never advance once high is low + 1.
      const long mid = (low + high + 1) / 2;
      if (fits(width(begin, utf8::advance(string_, begin, mid)))) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    return utf8::advance(string_, begin, low);
  }

  // Where the line that starts at `begin` ends (the next line starts there; spaces at the break
  // belong to this line but do not count towards its width).
  std::size_t lineBreak(std::size_t begin, std::size_t end) const {
    // Spaces at the paragraph's end never cause a wrap. This also covers an empty paragraph, whose
    // width is 0.
    if (fits(width(begin, trimSpacesBack(begin, end)))) return end;
    std::size_t lastFit = begin;
    std::size_t i = begin;
    while (i < end) {
      while (i < end && string_[i] == ' ') ++i;
      while (i < end && string_[i] != ' ') ++i;
      std::size_t next = i;
      while (next < end && string_[next] == ' ') ++next;
      // Measured up to the word's end, without the spaces after it. With characters 10 wide and a
      // width of 55, "aa bb cc" fits "aa" (20) and "aa bb" (50) but not all of it (80), so the
      // line ends at byte 6, after the second space.
      if (!fits(width(begin, i))) break;
      lastFit = next;
      i = next;
    }
    if (lastFit > begin) return lastFit;
    // A single word wider than the line is broken between characters.
    return charBreak(begin, end);
  }

  // Finds by binary search how many code points can stay beside the ellipsis. forceEllipsis is set
  // when later paragraphs are dropped: the ellipsis then shows even if this paragraph fits by
  // itself.
  LineContent truncated(std::size_t begin, std::size_t end, LineBreakMode mode, bool forceEllipsis) const {
    const std::size_t trimmedEnd = trimSpacesBack(begin, end);
    if (!forceEllipsis && fits(width(begin, trimmedEnd))) return {begin, trimmedEnd, false, 0, 0};
    const std::string_view part = std::string_view(string_).substr(begin, end - begin);
    const long count = long(utf8::codePointCount(part));
    auto contentKeeping = [&](long kept) {
      // Both stretches start out empty at the two ends of the range; the mode decides which of
      // them grows.
      LineContent content{begin, begin, true, end, end};
      switch (mode) {
        case LineBreakMode::truncateHead:
          content.tailBegin = utf8::advance(string_, end, -kept);
          break;
        case LineBreakMode::truncateMiddle:
          // An odd code point goes to the head: of 5 kept, 3 stand before the ellipsis and 2 after
          // it.
          content.headEnd = trimSpacesBack(begin, utf8::advance(string_, begin, (kept + 1) / 2));
          content.tailBegin = utf8::advance(string_, end, -(kept / 2));
          break;
        default:
          content.headEnd = trimSpacesBack(begin, utf8::advance(string_, begin, kept));
          break;
      }
      return content;
    };
    // With "one\ntwo" limited to one line this gives "one…" when that fits, without a search.
    if (forceEllipsis && mode == LineBreakMode::truncateTail && fits(width(contentKeeping(count)))) {
      return contentKeeping(count);
    }
    long low = 0;
    // Unforced, the text is already known not to fit, so at least one code point has to go.
    long high = forceEllipsis ? count : count - 1;
    while (low < high) {
      const long mid = (low + high + 1) / 2;
      if (fits(width(contentKeeping(mid)))) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    // If not even the ellipsis fits, low is still 0 and the line is the ellipsis alone, wider than
    // the box.
    return contentKeeping(low);
  }

  TextLayout::Line makeLine(const LineContent& content, std::size_t at) const {
    TextLayout::Line line;
    // Places count from the line's own start; the constructor adds the alignment offset once all
    // widths are known.
    double x = 0;
    auto addRun = [&](std::string_view part, const TextAttributes& attributes, std::size_t begin) {
      if (part.empty()) return;
      TextLayout::Run run{std::string(part),
                          *attributes.font,
                          *attributes.foregroundColor,
                          attributes.underline,
                          attributes.backgroundColor,
                          attributes.kern.value_or(0),
                          x,
                          measure(part, attributes),
                          begin};
      x += run.width;
      line.runs.push_back(std::move(run));
    };
    auto addRange = [&](std::size_t begin, std::size_t end) {
      for (const auto& run : text_.runs()) {
        const std::size_t b = std::max(begin, run.start);
        const std::size_t e = std::min(end, run.start + run.length);
        if (b < e) addRun(std::string_view(string_).substr(b, e - b), run.attributes, b);
      }
    };
    addRange(content.headBegin, content.headEnd);
    // npos marks the run as standing for no bytes of its own; caretX and index test for it.
    if (content.ellipsis) addRun(kEllipsis, ellipsisAttributes(content), std::string::npos);
    addRange(content.tailBegin, content.tailEnd);
    line.width = x;
    line.begin = at;
    // A plain line has its tail at 0, so the head decides. A truncated line's tail ends at the
    // paragraph's end, so the bytes hidden by the ellipsis count as covered.
    line.end = std::max(content.headEnd, content.tailEnd);
    auto metrics = [&](const graphics::Font& font) {
      // The largest height and the largest ascent are taken separately and may come from different
      // fonts.
      line.height = std::max(line.height, measurer_->measure({}, font).height);
      line.baseline = std::max(line.baseline, measurer_->ascent(font));
    };
    for (const auto& run : line.runs) metrics(run.font);
    // An empty line is as high as the text where it stands.
    if (line.runs.empty()) metrics(*attributesAt(std::min(at, string_.size() - 1)).font);
    return line;
  }

  // Breaks the text into lines; returns whether anything was cut or dropped.
  bool run(std::vector<TextLayout::Line>& lines) const {
    // A negative limit counts as 0, which means no limit.
    const int limit = std::max(options_.numberOfLines, 0);
    const LineBreakMode mode = options_.lineBreakMode;
    const bool truncating = mode == LineBreakMode::truncateHead || mode == LineBreakMode::truncateMiddle ||
                            mode == LineBreakMode::truncateTail;
    std::size_t paragraph = 0;
    while (true) {
      const std::size_t newline = string_.find('\n', paragraph);
      const std::size_t paragraphEnd = newline == std::string::npos ? string_.size() : newline;
      const bool moreParagraphs = newline != std::string::npos;
      std::size_t pos = paragraph;
      // The body runs at least once, so an empty paragraph still makes a line: "a\n" gives two
      // lines and "a\n\nb" three.
      do {
        const bool lastAllowed = limit > 0 && int(lines.size()) == limit - 1;
        LineContent content;
        std::size_t next = paragraphEnd;
        bool cut = false;
        if (lastAllowed && truncating) {
          content = truncated(pos, paragraphEnd, mode, moreParagraphs);
          cut = content.ellipsis;
        } else if (lastAllowed && mode == LineBreakMode::clip) {
          content = {pos, paragraphEnd, false, 0, 0};
          cut = moreParagraphs || !fits(width(pos, paragraphEnd));
        } else {
          next = lineBreak(pos, paragraphEnd);
          // Spaces are trimmed only at a wrap. A paragraph's last line keeps its trailing spaces,
          // which can make it wider than the box.
          content = {pos, next == paragraphEnd ? next : trimSpacesBack(pos, next), false, 0, 0};
          cut = lastAllowed && (next < paragraphEnd || moreParagraphs);
        }
        lines.push_back(makeLine(content, pos));
        // Takes back the trimmed spaces, so a wrapped line ends exactly where the next begins.
        // After an explicit line break there is a gap of one byte, and index() tells the two cases
        // apart by it.
        lines.back().end = std::max(lines.back().end, next);
        if (lastAllowed) return cut;
        pos = next;
      } while (pos < paragraphEnd);
      if (!moreParagraphs) return false;
      paragraph = paragraphEnd + 1;
    }
  }

 private:
  const AttributedString& text_;
  const std::string& string_;
  const TextLayout::Options& options_;
  std::shared_ptr<const graphics::TextMeasurer> measurer_;
};

}  // namespace

TextLayout::TextLayout(const AttributedString& text, const graphics::Font& font, const graphics::Color& color,
                       const Options& options) {
  if (text.empty()) return;
  const AttributedString filled = text.withDefaults(font, color);
  Options valid = options;
  // Written as a negation so that NaN, as well as a negative width, becomes unbounded.
  if (!(valid.width >= 0)) valid.width = unbounded;
  truncated_ = Breaker(filled, valid).run(lines_);
  double y = 0;
  for (auto& line : lines_) {
    line.y = y;
    y += line.height;
    size_.width = std::max(size_.width, line.width);
  }
  size_.height = y;
  // Without a finite width the lines align within the widest one: beside a line of 100, one of 60
  // moves by 20 when centred and by 40 when right-aligned.
  const double box = std::isfinite(valid.width) ? valid.width : size_.width;
  for (auto& line : lines_) {
    double offset = 0;
    if (valid.alignment == TextAlignment::center) offset = (box - line.width) / 2;
    if (valid.alignment == TextAlignment::right) offset = box - line.width;
    // A line wider than the box starts at the left edge instead of before it.
    offset = std::max(offset, 0.0);
    line.x = offset;
    for (auto& run : line.runs) run.x += offset;
  }
}

std::optional<TextLayout::Caret> TextLayout::caret(std::size_t index) const {
  if (lines_.empty()) return std::nullopt;
  std::size_t lineIndex = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // An index at a wrap belongs to the start of the next line, and one past the text to the last
    // line.
    if (lines_[i].begin <= index) lineIndex = i;
  }
  return Caret{caretX(lineIndex, index), lineIndex};
}

double TextLayout::caretX(std::size_t lineIndex, std::size_t index) const {
  if (lineIndex >= lines_.size()) return 0;
  const Line& line = lines_[lineIndex];
  double x = line.x;
  const auto measurer = graphics::TextMeasurer::current();
  for (const Run& run : line.runs) {
    // Hidden bytes have no place of their own, so their caret stays in front of the ellipsis.
    if (run.begin == std::string::npos || index <= run.begin) break;
    if (index >= run.begin + run.text.size()) {
      x = run.x + run.width;
      continue;
    }
    // The index has to be a code point boundary, or the prefix would end inside a character.
    const std::string prefix = run.text.substr(0, index - run.begin);
    x = run.x + measurer->measure(prefix, run.font).width + run.kern * double(utf8::codePointCount(prefix));
    break;
  }
  return x;
}

std::size_t TextLayout::index(graphics::Point point) const {
  if (lines_.empty()) return 0;
  std::size_t lineIndex = 0;
  while (lineIndex + 1 < lines_.size() && point.y >= lines_[lineIndex].y + lines_[lineIndex].height) ++lineIndex;
  const Line& line = lines_[lineIndex];
  const bool wrapped = lineIndex + 1 < lines_.size() && lines_[lineIndex + 1].begin == line.end;
  std::size_t end = wrapped ? line.begin : line.end;
  const Run* last = nullptr;
  for (const Run& run : line.runs) {
    if (run.begin != std::string::npos) last = &run;
  }
  // For "aa " wrapped before "bb", line.end is 3, where caret() would already choose the next
  // line; the end used here is 2.
  if (wrapped && last) end = last->begin + last->text.size();
  if (point.x <= line.x) return line.begin;
  const auto measurer = graphics::TextMeasurer::current();
  std::size_t shownBefore = line.begin;
  for (const Run& run : line.runs) {
    if (point.x >= run.x + run.width) {
      if (run.begin != std::string::npos) shownBefore = run.begin + run.text.size();
      continue;
    }
    // An ellipsis stands for text that is not shown: the caret goes after the text before it.
    if (run.begin == std::string::npos) return shownBefore;
    // The nearest of the run's code point boundaries; advances grow with the prefix.
    auto xAt = [&](std::size_t bytes) {
      const std::string prefix = run.text.substr(0, bytes);
      return run.x + measurer->measure(prefix, run.font).width + run.kern * double(utf8::codePointCount(prefix));
    };
    const long count = long(utf8::codePointCount(run.text));
    long low = 0;
    long high = count;
    // The last boundary at or left of the point.
    while (low < high) {
      const long mid = (low + high + 1) / 2;
      if (xAt(utf8::advance(run.text, 0, mid)) <= point.x) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    const std::size_t before = utf8::advance(run.text, 0, low);
    // No boundary follows the last one, so there is nothing to compare it with.
    if (low == count) return run.begin + before;
    const std::size_t after = utf8::advance(run.text, 0, low + 1);
    // A tie goes to the earlier boundary: between 10 and 20, a point at 15 gives the first and one
    // at 16 the second.
    const bool nearerAfter = xAt(after) - point.x < point.x - xAt(before);
    return std::min(run.begin + (nearerAfter ? after : before), end);
  }
  return end;
}

void TextLayout::mapColors(const std::function<graphics::Color(const graphics::Color&)>& change) {
  for (auto& line : lines_) {
    // The change receives the present colour, so repeated calls build on each other. Background
    // colours stay as they are.
    for (auto& run : line.runs) run.color = change(run.color);
  }
}

}  // namespace ui
