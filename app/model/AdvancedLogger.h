#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

enum class LogLevel { debug, info, error };

// A format string together with the place it was written, taken at the call site.
template <typename... Args>
struct LogFormat {
  template <typename S>
  consteval LogFormat(const S& text, std::source_location where = std::source_location::current())
      : format(text), location(where) {}

  fmt::format_string<Args...> format;
  std::source_location location;
};

// The app's one logger. Every line goes to the console and to "bmalog.txt" in the documents
// folder, as "date time file:line message". The file starts anew at each launch.
//
//   advancedLogger.info("found {} at {}", name, url);
//
// Callable from any thread; lines are written whole, in call order, and flushed at once so that a
// crash report reaches the file. Logging never fails visibly. Text registered with `addSecret`
// never reaches a destination: it is masked wherever it appears in a line.
class AdvancedLogger {
 public:
  constexpr AdvancedLogger() = default;
  AdvancedLogger(const AdvancedLogger&) = delete;
  AdvancedLogger& operator=(const AdvancedLogger&) = delete;

  template <typename... Args>
  void debug(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    write(LogLevel::debug, format.location, fmt::format(format.format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void info(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    write(LogLevel::info, format.location, fmt::format(format.format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void error(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    write(LogLevel::error, format.location, fmt::format(format.format, std::forward<Args>(args)...));
  }

  // Writes an already built message as if logged at `where`.
  void write(LogLevel level, const std::source_location& where, std::string message);

  // Writes the start-of-log details (app version, system, machine) to every destination.
  void logAppDetails(std::source_location where = std::source_location::current());

  // Masks `secret` (tokens, keys, passwords) in every later line. Texts shorter than 4 characters
  // are not registered: masking them would garble ordinary words.
  void addSecret(const std::string& secret);

  // The log file of the current run: "bmalog.txt" in the documents folder.
  std::filesystem::path logFilePath() const;

  // Closes the destinations; the next line opens them again, with a new file, as a new launch
  // does. For the end of the process and for tests.
  void shutdown();

 private:
  struct State;
  State& state();
};

// The logger, made on first use. Making it makes the settings manager too, so that the settings
// are loaded before anything else runs.
extern AdvancedLogger advancedLogger;

