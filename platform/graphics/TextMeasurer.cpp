#include "platform/graphics/TextMeasurer.h"

#include "platform/graphics/QtApp.h"
#include "platform/graphics/QtFont.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QString>

#include <mutex>
#include <utility>

namespace graphics {

namespace {

QFontMetricsF metricsFor(const Font& font) {
  ensureQtApplication();
  return QFontMetricsF(qtFont(font), &textReferenceDevice());
}

std::mutex currentMutex;
std::shared_ptr<const TextMeasurer>& currentSlot() {
  static std::shared_ptr<const TextMeasurer> slot = std::make_shared<FontTextMeasurer>();
  return slot;
}

std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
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

Size FontTextMeasurer::measure(const std::string& text, const Font& font) const {
  const QFontMetricsF metrics = metricsFor(font);
  return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

double FontTextMeasurer::ascent(const Font& font) const {
  return metricsFor(font).ascent();
}

Size FixedAdvanceTextMeasurer::measure(const std::string& text, const Font& font) const {
  return {double(codePoints(text)) * advance_ * font.size(), 1.2 * font.size()};
}

double FixedAdvanceTextMeasurer::ascent(const Font& font) const {
  return 0.8 * font.size();
}

}  // namespace graphics
