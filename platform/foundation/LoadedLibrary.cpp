/*
 * Opens a shared library when one of its functions is first asked for, and finds the functions by
 * name. A call goes from LoadedFunction::address() through function() and load() to open(), whose
 * handle then serves dlsym. Failures are kept like successes: the library is tried once, and a
 * missing function is remembered by its LoadedFunction.
 */
#include "platform/foundation/LoadedLibrary.h"

#include "platform/dispatch/Shutdown.h"
#include "platform/foundation/Log.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

namespace foundation {

LoadedLibrary::LoadedLibrary(std::filesystem::path path, std::string tag, std::string failure)
    : path_(std::move(path)), tag_(std::move(tag)), failure_(std::move(failure)) {}

bool LoadedLibrary::load() {
  // call_once also makes the handle_ and error_ written by open() visible to callers that waited,
  // so they need no lock afterwards.
  std::call_once(once_, [this] { open(); });
  return handle_ != nullptr;
}

void* openLibraryFile(const std::filesystem::path& path, std::string& why) {
  std::error_code error;
  if (!path.is_absolute()) {
    why = "not an absolute path";
  } else if (!std::filesystem::is_regular_file(path, error)) {
    why = "no such file";
  } else {
    // A library loaded while the program exits would initialize its dependencies anew beside their
    // finalizers (see dispatch::runUnlessExiting).
    void* handle = nullptr;
    const char* reason = nullptr;
    const bool ran = dispatch::runUnlessExiting([&] {
      handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      // Read straight after dlopen, because a later dl call may replace the message.
      if (!handle) reason = dlerror();
    });
    if (handle) return handle;
    why = !ran ? "the program is exiting" : reason ? reason : "cannot be loaded";
  }
  return nullptr;
}

void LoadedLibrary::open() {
  std::string why;
  handle_ = openLibraryFile(path_, why);
  if (!why.empty()) {
    error_ = path_.string() + ": " + why;
    writeLog(LogLevel::error, tag_, failure_ + ": " + error_);
  }
}

void* LoadedLibrary::function(const char* name) {
  if (!load()) return nullptr;
  if (void* address = dlsym(handle_, name)) return address;
  std::lock_guard lock(missingMutex_);
  // insert() reports true only for a name not seen before, which keeps the log to one line per
  // name.
  if (missing_.insert(name).second) writeLog(LogLevel::error, tag_, path_.filename().string() + " has no " + name);
  return nullptr;
}

void* LoadedFunction::address() {
  void* address = address_.load(std::memory_order_acquire);
  // A null address alone may mean that nobody has looked yet; missing_ marks a lookup that failed
  // and need not be repeated.
  if (address || missing_.load(std::memory_order_acquire)) return address;
  address = library_().function(name_);
  if (address) {
    address_.store(address, std::memory_order_release);
  } else {
    missing_.store(true, std::memory_order_release);
  }
  return address;
}

}  // namespace foundation
