#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// The error lines the platform layers log while it lives: it holds the log's one handler, and
// gives it back to the default (stderr) at the end. Lines may come from any thread.
class LoggedErrors {
 public:
  LoggedErrors();
  ~LoggedErrors();
  LoggedErrors(const LoggedErrors&) = delete;
  LoggedErrors& operator=(const LoggedErrors&) = delete;

  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Whether a library whose file name holds `name` is mapped into this process.
bool isLibraryMapped(const std::string& name);

// Parts of file names that give an OpenGL driver away among a process's libraries: the legacy and
// vendor GL and EGL libraries a context loads, Mesa's drivers and dispatch table, and the compiler
// its software driver brings. (The GL dispatchers libGLX.so.0, libEGL.so.1 and libOpenGL.so.0 come
// with Qt's GUI library itself and load no driver on their own.)
inline constexpr std::array<const char*, 7> kOpenGlDriverLibraries = {
    "libGL.so", "libGLX_mesa", "libEGL_mesa", "libglapi", "_dri.so", "libgallium", "libLLVM"};

}  // namespace testsupport
