#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace foundation {

// Opens the library file at `path` with every symbol bound now (a library that does not fit fails
// here, not in the middle of a call) and kept to itself. Only an absolute path: never a name the
// loader would search for. Null and `why` set when it cannot.
void* openLibraryFile(const std::filesystem::path& path, std::string& why);

// A system library that the program loads when a layer first calls into it rather than with the
// program. A library such as libcurl or libpulse brings tens of libraries of its own; a program
// whose window comes first maps and relocates them only once a transfer or a sound needs them.
// The layer defines each function it calls so that it forwards to the loaded library (see
// LoadedFunction), so nothing links the library itself.
//
// Only the file at an absolute path, fixed when the program was built (the libraries it needs are
// found as the program's own are). A loaded library stays for the whole run: it keeps threads and
// global state, and the forwarding functions keep its addresses.
//
// Any thread: the first load runs once, and callers that come meanwhile wait for it.
class LoadedLibrary {
 public:
  // `tag` and `failure` make the one log line of a failed load: "<failure>: <path>: <why>".
  LoadedLibrary(std::filesystem::path path, std::string tag, std::string failure);
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Loads on the first call; true when the library is there.
  bool load();
  // The address of the library's function `name`, loading first; null when the library did not
  // load or has no such function (logged once per name).
  void* function(const char* name);
  // Why load() failed; empty before the first load() returns and after a load.
  const std::string& error() const { return error_; }

 private:
  void open();

  const std::filesystem::path path_;
  const std::string tag_;
  const std::string failure_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
  std::mutex missingMutex_;
  std::set<std::string> missing_;  // bounded by the number of functions the layer calls
};

// One function of a LoadedLibrary: its address once found. Constant-initialised (the library is
// named by the function that makes it on first use), so the first call from any thread finds it
// ready; two first calls at once both look it up and store the same address.
class LoadedFunction {
 public:
  constexpr LoadedFunction(LoadedLibrary& (*library)(), const char* name) : library_(library), name_(name) {}

  // The function as `Signature`, or null when it is not there (the caller returns what a failed
  // call returns).
  template <typename Signature>
  Signature* as() {
    return reinterpret_cast<Signature*>(address());
  }

 private:
  void* address();

  LoadedLibrary& (*library_)();
  const char* name_;
  std::atomic<void*> address_ = nullptr;
  std::atomic<bool> missing_ = false;
};

}  // namespace foundation
