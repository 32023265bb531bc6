/*
 * Moves text between Qt's clipboard and UTF-8 strings, asking for the clipboard at each call and
 * keeping no copy.
 */
#include "platform/display/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace display {

std::optional<std::string> QtPasteboard::string() const {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
  // Content with no text form, such as a bare image, gives nullopt rather than an empty string.
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

void QtPasteboard::setString(const std::string& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

}  // namespace display
