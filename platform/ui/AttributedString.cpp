/*
 * Keeps UTF-8 text and a list of attribute runs in step with each other. Text is added by the two
 * `append` overloads, which put new runs after the old ones. Attribute changes cut the runs at
 * both ends of the range, edit the runs between the cuts and then merge equal neighbours.
 * `replace` builds a new string from `substring` and `append` and assigns it to itself. Ranges
 * from callers pass through `validRange`, so a run never starts or ends inside a character of
 * valid UTF-8.
 */
#include "platform/ui/AttributedString.h"

#include "platform/graphics/HtmlText.h"

#include <algorithm>
#include <utility>

namespace ui {

namespace {

bool isContinuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The first code point boundary at or after `index`.
std::size_t boundaryAtOrAfter(std::string_view text, std::size_t index) {
  // An index past the end becomes the end, which counts as a boundary. In "aé" (bytes 61 C3 A9)
  // index 2 moves forward to 3.
  index = std::min(index, text.size());
  while (index < text.size() && isContinuation(text[index])) ++index;
  return index;
}

// The last code point boundary at or before `index`.
std::size_t boundaryAtOrBefore(std::string_view text, std::size_t index) {
  // In "aé" index 2 moves back to 1. The end of the text is kept as it is, and the size check
  // keeps the loop from reading there.
  index = std::min(index, text.size());
  while (index > 0 && index < text.size() && isContinuation(text[index])) --index;
  return index;
}

}  // namespace

namespace utf8 {

std::size_t codePointCount(std::string_view text) {
  return std::size_t(std::count_if(text.begin(), text.end(), [](char byte) { return !isContinuation(byte); }));
}

std::size_t advance(std::string_view text, std::size_t from, long count) {
  // A start inside a character first drops to that character's beginning, so one step forward from
  // byte 2 of "aé" goes 2, 1, 3 and one step back goes 2, 1, 0.
  std::size_t index = boundaryAtOrBefore(text, from);
  for (; count > 0 && index < text.size(); --count) {
    ++index;
    while (index < text.size() && isContinuation(text[index])) ++index;
  }
  for (; count < 0 && index > 0; ++count) {
    --index;
    while (index > 0 && isContinuation(text[index])) --index;
  }
  return index;
}

}  // namespace utf8

AttributedString AttributedString::fromHtml(std::string_view html) {
  AttributedString result;
  for (const graphics::HtmlTextRun& run : graphics::htmlTextRuns(html)) {
    TextAttributes attributes;
    attributes.font = run.font;
    attributes.foregroundColor = run.color;
    attributes.underline = run.underline ? UnderlineStyle::single : UnderlineStyle::none;
    attributes.link = run.link;
    // Neighbouring HTML runs that look the same become one run here, because `append` merges.
    result.append(run.text, attributes);
  }
  return result;
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
  if (!text_.empty()) runs_.push_back({0, text_.size(), std::move(attributes)});
}

AttributedString& AttributedString::append(std::string_view text, const TextAttributes& attributes) {
  if (text.empty()) return *this;
  // The run is recorded before the text grows, since its start is the old size.
  runs_.push_back({text_.size(), text.size(), attributes});
  text_.append(text);
  merge();
  return *this;
}

AttributedString& AttributedString::append(const AttributedString& other) {
  // Taken before the text grows: the other string's runs count from its own beginning and must
  // move by the old length.
  const std::size_t offset = text_.size();
  text_ += other.text_;
  for (Run run : other.runs_) {
    run.start += offset;
    runs_.push_back(std::move(run));
  }
  merge();
  return *this;
}

std::pair<std::size_t, std::size_t> AttributedString::validRange(std::size_t start, std::size_t length) const {
  const std::size_t begin = boundaryAtOrBefore(text_, start);
  // Compares the length with what is left instead of adding first, so a huge length can't
  // overflow. With 5 bytes, start 3 and length 10, 10 exceeds 2 and the end is 5.
  const std::size_t end =
      length > text_.size() - std::min(start, text_.size()) ? text_.size() : boundaryAtOrAfter(text_, start + length);
  return {begin, std::max(begin, end)};
}

// Cuts the run that has `index` strictly inside it: {0, 5} cut at 2 gives {0, 2} and {2, 3}. An
// index on a run's edge changes nothing. Both halves have equal attributes, so the caller must
// merge afterwards.
void AttributedString::splitAt(std::size_t index) {
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    if (index > run.start && index < run.start + run.length) {
      Run tail{index, run.start + run.length - index, run.attributes};
      run.length = index - run.start;
      runs_.insert(runs_.begin() + long(i) + 1, std::move(tail));
      // The insertion may move the runs in memory, so `run` can't be used after it.
      return;
    }
  }
}

// Relies on the runs being in order and without gaps: joining only lengthens the earlier run, and
// no start has to change.
void AttributedString::merge() {
  std::vector<Run> merged;
  for (Run& run : runs_) {
    if (run.length == 0) continue;
    if (!merged.empty() && merged.back().attributes == run.attributes) {
      merged.back().length += run.length;
    } else {
      merged.push_back(std::move(run));
    }
  }
  runs_ = std::move(merged);
}

void AttributedString::setAttributes(std::size_t start, std::size_t length, const TextAttributes& attributes) {
  modifyAttributes(start, length, [&](TextAttributes& current) { current = attributes; });
}

void AttributedString::modifyAttributes(std::size_t start, std::size_t length,
                                        const std::function<void(TextAttributes&)>& change) {
  const auto [begin, end] = validRange(start, length);
  if (begin == end) return;
  splitAt(begin);
  splitAt(end);
  // After the two cuts each run lies wholly inside or outside the range. A run 0 to 10 with range
  // 3 to 7 is now three runs, and only the middle one is changed. `change` is called once per run,
  // so it may be called several times.
  for (Run& run : runs_) {
    if (run.start >= begin && run.start + run.length <= end) change(run.attributes);
  }
  merge();
}

TextAttributes AttributedString::attributesAt(std::size_t index) const {
  for (const Run& run : runs_) {
    if (index < run.start + run.length) return run.attributes;
  }
  return runs_.empty() ? TextAttributes{} : runs_.back().attributes;
}

void AttributedString::replace(std::size_t start, std::size_t length, std::string_view text) {
  const auto [begin, end] = validRange(start, length);
  const TextAttributes typing = attributesAt(begin == 0 ? 0 : begin - 1);
  // The result is built apart from this string, so `text` may be a view into it. Empty text makes
  // this a plain deletion, and the last `append` merges the runs that meet.
  AttributedString result = substring(0, begin);
  result.append(text, typing);
  result.append(substring(end, text_.size() - end));
  *this = std::move(result);
}

AttributedString AttributedString::substring(std::size_t start, std::size_t length) const {
  const auto [begin, end] = validRange(start, length);
  AttributedString result;
  result.text_ = text_.substr(begin, end - begin);
  for (const Run& run : runs_) {
    const std::size_t runBegin = std::max(run.start, begin);
    const std::size_t runEnd = std::min(run.start + run.length, end);
    // Clips each run to the range and counts from its beginning. Runs 0 to 4 and 4 to 10 with
    // range 2 to 6 become {0, 2} and {2, 2}. Runs outside give an empty clip and are dropped.
    if (runBegin < runEnd) result.runs_.push_back({runBegin - begin, runEnd - runBegin, run.attributes});
  }
  return result;
}

AttributedString AttributedString::withDefaults(const graphics::Font& font, const graphics::Color& color) const {
  AttributedString result = *this;
  for (Run& run : result.runs_) {
    if (!run.attributes.font) run.attributes.font = font;
    if (!run.attributes.foregroundColor) run.attributes.foregroundColor = color;
  }
  // Runs that differed only in an unset font or colour may be equal now.
  result.merge();
  return result;
}

}  // namespace ui
