#include "platform/graphics/HtmlText.h"

#include "platform/foundation/Text.h"
#include "platform/graphics/QtApp.h"
#include "platform/graphics/QtFont.h"

#include <QBrush>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <QVariant>

namespace graphics {

namespace {

// Answers every resource (image, style sheet) with nothing, so that reading HTML never touches
// the network or the file system.
class ResourceFreeDocument : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Qt colours links from the application's palette, which differs between platforms and themes;
// a fixed colour keeps links looking the same everywhere. Author CSS still overrides it.
constexpr const char* kDefaultStyleSheet = "a { color: #0000ee; text-decoration: underline; }";

std::string_view cutToLimit(std::string_view html) {
  if (html.size() <= kMaxHtmlBytes) return html;
  std::size_t end = kMaxHtmlBytes;
  while (end > 0 && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) --end;
  return html.substr(0, end);
}

// Qt applies a style sheet only to the elements after it, while in a browser it styles the whole
// document wherever it stands (a <style> appended to a fragment is a common way to set its look).
// The style elements are therefore moved to the front.
// Rules for "body" match only an element that is there, so a fragment gets one.
struct SplitStyles {
  std::string html;
  std::string styleSheet;
  bool hasBody = false;
};

SplitStyles splitStyles(std::string_view html) {
  const std::string folded = foundation::toLowerAscii(html);
  SplitStyles split;
  split.hasBody = folded.find("<body") != std::string::npos;
  std::size_t position = 0;
  while (true) {
    const std::size_t open = folded.find("<style", position);
    if (open == std::string::npos) break;
    const std::size_t contentStart = folded.find('>', open);
    if (contentStart == std::string::npos) break;
    const std::size_t close = folded.find("</style", contentStart);
    const std::size_t contentEnd = close == std::string::npos ? folded.size() : close;
    split.html.append(html.substr(position, open - position));
    split.styleSheet.append(html.substr(contentStart + 1, contentEnd - contentStart - 1)).append("\n");
    if (close == std::string::npos) {
      position = folded.size();
      break;
    }
    const std::size_t closeEnd = folded.find('>', close);
    position = closeEnd == std::string::npos ? folded.size() : closeEnd + 1;
  }
  split.html.append(html.substr(position));
  return split;
}

FontWeight weightOf(int qtWeight) {
  if (qtWeight < QFont::Normal) return FontWeight::light;
  if (qtWeight < QFont::Medium) return FontWeight::regular;
  if (qtWeight < QFont::DemiBold) return FontWeight::medium;
  if (qtWeight < QFont::Bold) return FontWeight::semibold;
  return FontWeight::bold;
}

Font fontOf(const QTextCharFormat& format) {
  double size = kHtmlDefaultFontSize;
  if (format.hasProperty(QTextFormat::FontPixelSize)) {
    size = format.intProperty(QTextFormat::FontPixelSize);
  } else if (format.hasProperty(QTextFormat::FontPointSize)) {
    size = format.fontPointSize();
  }
  std::string family;
  if (format.hasProperty(QTextFormat::FontFamilies)) {
    const QStringList families = format.property(QTextFormat::FontFamilies).toStringList();
    if (!families.isEmpty()) family = families.front().toStdString();
  }
  Font font(family, size, weightOf(format.fontWeight()));
  return font.withItalic(format.fontItalic());
}

HtmlTextRun styleOf(const QTextCharFormat& format) {
  HtmlTextRun run;
  run.font = fontOf(format);
  if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
    const QColor color = format.foreground().color();
    run.color = Color{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
  }
  run.underline = format.fontUnderline();
  if (format.isAnchor() && !format.anchorHref().isEmpty()) run.link = format.anchorHref().toStdString();
  return run;
}

// Images stand in the text as object replacement characters; line breaks are Unicode line
// separators.
QString plainText(QString text) {
  text.remove(QChar::ObjectReplacementCharacter);
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return text;
}

void append(std::vector<HtmlTextRun>& runs, HtmlTextRun style, const QString& text) {
  if (text.isEmpty()) return;
  style.text = text.toStdString();
  if (!runs.empty()) {
    HtmlTextRun& last = runs.back();
    if (last.font == style.font && last.color == style.color && last.underline == style.underline &&
        last.link == style.link) {
      last.text += style.text;
      return;
    }
  }
  runs.push_back(std::move(style));
}

}  // namespace

std::vector<HtmlTextRun> htmlTextRuns(std::string_view html) {
  html = cutToLimit(html);
  if (html.empty()) return {};
  ensureQtApplication();
  const SplitStyles split = splitStyles(html);
  ResourceFreeDocument document;
  document.setDefaultStyleSheet(QString::fromLatin1(kDefaultStyleSheet));
  const std::string body = split.hasBody ? split.html : "<body>" + split.html + "</body>";
  document.setHtml(QString::fromStdString("<style>" + split.styleSheet + "</style>" + body));

  std::vector<HtmlTextRun> runs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block != document.begin()) {
      // The paragraph break takes the styling of the text before it.
      append(runs, runs.empty() ? styleOf(block.charFormat()) : runs.back(), QStringLiteral("\n"));
    }
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      const QTextFragment piece = fragment.fragment();
      if (piece.isValid()) append(runs, styleOf(piece.charFormat()), plainText(piece.text()));
    }
  }
  // Closing paragraphs leave breaks that end the text and show as empty lines.
  while (!runs.empty()) {
    std::string& text = runs.back().text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) break;
    runs.pop_back();
  }
  return runs;
}

}  // namespace graphics
