/*
 * Keeps the process-wide measurer behind a mutex and implements the two kinds: one asks Qt and
 * remembers its answers, the other computes sizes from the font size alone. A caller takes a
 * shared pointer from current() and measures through it, so a swap in the meantime does not take
 * the measurer away from under it. The font measurer holds its lock only to look up and store
 * answers, never while Qt measures.
 */
#include "platform/graphics/TextMeasurer.h"

#include "platform/graphics/QtApp.h"
#include "platform/graphics/QtFont.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QString>

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace graphics {

namespace {

QFontMetricsF metricsFor(const Font& font) {
  // Qt's font classes need an application object, so it has to exist before the font is made.
  ensureQtApplication();
  return QFontMetricsF(qtFont(font), &textReferenceDevice());
}

std::mutex currentMutex;
// Never destroyed: a thread that still measures while the process exits keeps a living measurer.
std::shared_ptr<const TextMeasurer>& currentSlot() {
  // Made at the first call. Callers hold currentMutex for as long as they use the reference.
  static auto* const slot = new std::shared_ptr<const TextMeasurer>(std::make_shared<FontTextMeasurer>());
  return *slot;
}

std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    // Counts the bytes that are not UTF-8 continuation bytes: "é" (C3 A9) is 1, while e + U+0301
    // is 2, as combining marks count on their own.
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

std::shared_ptr<const TextMeasurer> TextMeasurer::current() {
  std::lock_guard lock(currentMutex);
  return currentSlot();
}

void TextMeasurer::setCurrent(std::shared_ptr<const TextMeasurer> measurer) {
  if (!measurer) measurer = std::make_shared<FontTextMeasurer>();
  std::lock_guard lock(currentMutex);
  currentSlot() = std::move(measurer);
}

void TextMeasurer::useFixedAdvance(double advance) {
  setCurrent(std::make_shared<FixedAdvanceTextMeasurer>(advance));
}

// The answers kept by the const measuring methods, which can change them because they reach them
// through a pointer. One mutex guards both maps.
struct FontTextMeasurer::Kept {
  struct Key {
    std::string text;
    Font font;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      size_t hash = std::hash<std::string>()(key.text);
      for (size_t part : {std::hash<std::string>()(key.font.family()), std::hash<double>()(key.font.size()),
                          static_cast<size_t>(key.font.weight()), static_cast<size_t>(key.font.italic())}) {
        // Mixes each part into the running hash so that the order of the parts matters. Equal
        // hashes do no harm, as the whole key is compared afterwards.
        hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
      }
      return hash;
    }
  };
  struct FontHash {
    size_t operator()(const Font& font) const { return KeyHash()({{}, font}); }
  };
  std::mutex mutex;
  std::unordered_map<Key, Size, KeyHash> sizes;
  // A screen has a handful of fonts; every line of every label asks for its font's ascent.
  std::unordered_map<Font, double, FontHash> ascents;
};

FontTextMeasurer::FontTextMeasurer() : kept_(std::make_unique<Kept>()) {}

FontTextMeasurer::~FontTextMeasurer() = default;

Size FontTextMeasurer::measure(const std::string& text, const Font& font) const {
  const bool keep = text.size() <= kKeptTextBytes;
  // Stays empty for a long text, which then skips both the lookup and the storing.
  std::optional<Kept::Key> key;
  if (keep) {
    key = Kept::Key{text, font};
    std::lock_guard lock(kept_->mutex);
    if (auto found = kept_->sizes.find(*key); found != kept_->sizes.end()) return found->second;
  }
  // Measured without the lock, so two threads may measure the same text at once; emplace then
  // keeps the first answer.
  const QFontMetricsF metrics = metricsFor(font);
  const Size size{metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
  if (key) {
    std::lock_guard lock(kept_->mutex);
    // Emptied before the insertion, so the map never holds more than kKeptAnswers entries.
    if (kept_->sizes.size() >= kKeptAnswers) kept_->sizes.clear();
    kept_->sizes.emplace(std::move(*key), size);
  }
  return size;
}

double FontTextMeasurer::ascent(const Font& font) const {
  {
    std::lock_guard lock(kept_->mutex);
    if (auto found = kept_->ascents.find(font); found != kept_->ascents.end()) return found->second;
  }
  const double ascent = metricsFor(font).ascent();
  std::lock_guard lock(kept_->mutex);
  if (kept_->ascents.size() >= kKeptAnswers) kept_->ascents.clear();
  kept_->ascents.emplace(font, ascent);
  return ascent;
}

size_t FontTextMeasurer::keptAnswers() const {
  std::lock_guard lock(kept_->mutex);
  return std::max(kept_->sizes.size(), kept_->ascents.size());
}

Size FixedAdvanceTextMeasurer::measure(const std::string& text, const Font& font) const {
  // With an advance of 0.5 and a font size of 20, "abc" is 3 * 0.5 * 20 = 30 wide and 24 high.
  return {double(codePoints(text)) * advance_ * font.size(), 1.2 * font.size()};
}

double FixedAdvanceTextMeasurer::ascent(const Font& font) const {
  return 0.8 * font.size();
}

}  // namespace graphics
