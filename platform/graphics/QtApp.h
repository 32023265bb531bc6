#pragma once

// Qt's side of text for the graphics library (its sources only).

class QImage;

namespace graphics {

// Text is laid out at 72 dpi so that one font point is one pixel of a scale-1 image, whatever
// screen (if any) Qt believes in; measuring and drawing use the same resolution and so agree.
constexpr int kDotsPerMeterAt72Dpi = 2835;

// A 1×1 image at that resolution, the device text is measured against. Any thread.
const QImage& textReferenceDevice();

// Makes sure Qt has an application object before fonts or text are used; callable from any
// thread, cheap after the first call. When no QCoreApplication exists yet, a QGuiApplication is
// made on Qt's "offscreen" platform (unless QT_QPA_PLATFORM names another) and kept for the life
// of the process. A program with a window therefore makes its own application object before
// anything measures or draws text, and this never replaces it.
void ensureQtApplication();

}  // namespace graphics
