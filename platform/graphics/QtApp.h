#pragma once

namespace graphics {

// Makes sure Qt has an application object before fonts or text are used; callable from any
// thread, cheap after the first call. When no QCoreApplication exists yet, a QGuiApplication is
// made on Qt's "offscreen" platform (unless QT_QPA_PLATFORM names another) and kept for the life
// of the process. A program with a window therefore makes its own application object before
// anything measures or draws text, and this never replaces it.
void ensureQtApplication();

}  // namespace graphics
