#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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

// What the logger lets through. The defaults keep every line of an ordinary run (start-up logs
// dozens of call sites once each; a home network of twenty devices logs "device added" twenty
// times within a second), while a call site that a peer makes log without end costs a few KiB a
// second and a whole run's files stay under 2 x rotationBytes.
struct LogLimits {
  // A longer message is cut at a character boundary and marked "… [cut N bytes]".
  std::size_t maxMessageBytes = 4096;
  // Per call site (file:line): lines that may come at once, then lines per second after that.
  // Dropped lines are counted in one line, "… N similar lines dropped", written when the site may
  // log again and at most once per dropReportInterval.
  double burstLines = 50;
  double linesPerSecond = 10;
  std::chrono::seconds dropReportInterval{5};
  // Call sites tracked at once. When full, sites whose allowance is whole again are forgotten;
  // while none is, new sites share one allowance.
  std::size_t maxTrackedSites = 1024;
  // When the next line would make "bmalog.txt" larger, it becomes "bmalog.1.txt" (replacing the
  // one before) and a new "bmalog.txt" starts.
  std::size_t rotationBytes = std::size_t{8} << 20;
};

// The monotonic time the per-site allowances run on.
using LogClock = std::function<std::chrono::steady_clock::time_point()>;

// The app's one logger. Every line goes to "bmalog.txt" in the documents folder, and from info up
// to the console, as "date time file:line message". The files start anew at each launch.
//
//   advancedLogger.info("found {} at {}", name, url);
//
// Callable from any thread; lines are written whole, in call order, and flushed at once so that a
// crash report reaches the file. Logging never fails visibly. Text registered with `addSecret`
// never reaches a destination: it is masked wherever it appears in a line, and a cut never leaves
// part of it. Lines are bounded as LogLimits says, so that no peer can fill the disk through it; a
// dropped line is never formatted.
class AdvancedLogger {
 public:
  constexpr AdvancedLogger() = default;
  AdvancedLogger(const AdvancedLogger&) = delete;
  AdvancedLogger& operator=(const AdvancedLogger&) = delete;

  template <typename... Args>
  void debug(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    if (admit(LogLevel::debug, format.location))
      emit(LogLevel::debug, format.location, fmt::format(format.format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void info(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    if (admit(LogLevel::info, format.location))
      emit(LogLevel::info, format.location, fmt::format(format.format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void error(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    if (admit(LogLevel::error, format.location))
      emit(LogLevel::error, format.location, fmt::format(format.format, std::forward<Args>(args)...));
  }

  // Writes an already built message, a library's line, as if logged at `where` (and counted
  // against its allowance). Libraries repeat themselves (FFmpeg warns about every frame of some
  // files): a line the same as the last one from `where`, but for the addresses in it ("0x…"), is
  // counted, not written. The count, "… N more times: <the line>", is written before the next
  // different line from there, at most dropReportInterval after the first repeat it counts while
  // they go on, and at shutdown. Repeats cost no allowance.
  void write(LogLevel level, const std::source_location& where, std::string message);

  // Writes the start-of-log details (app version, system, machine) to every destination.
  void logAppDetails(std::source_location where = std::source_location::current());

  // Masks `secret` (tokens, keys, passwords) in every later line. Texts shorter than 4 characters
  // are not registered: masking them would garble ordinary words.
  void addSecret(const std::string& secret);

  // The log file of the current run: "bmalog.txt" in the documents folder.
  std::filesystem::path logFilePath() const;
  // The run's previous file once the current one was rotated: "bmalog.1.txt" beside it.
  std::filesystem::path rotatedLogFilePath() const;

  // Writes the counts of lines dropped so far and closes the destinations; the next line opens
  // them again, with a new file and whole allowances, as a new launch does, except that the file
  // so far becomes the previous file rather than going. For the end of the process and for tests.
  void shutdown();

  // For tests: other limits (the rotation size applies from the next file opened) and another
  // clock (null for the monotonic clock). Called from any thread.
  void setLimits(const LogLimits& limits);
  void setClock(LogClock clock);

 private:
  struct State;
  State& state();
  // Counts a line against its call site's allowance: false when it is to be dropped. Writes the
  // due counts of dropped lines first.
  bool admit(LogLevel level, const std::source_location& where);
  // Counts `message` when it repeats the last library line from `where`: true when it is not to be
  // written. Writes the due counts first.
  bool countRepeat(LogLevel level, const std::source_location& where, const std::string& message);
  // Masks, cuts and writes an admitted line.
  void emit(LogLevel level, const std::source_location& where, std::string message);
};

// The logger, made on first use. Making it makes the settings manager too, so that the settings
// are loaded before anything else runs.
extern AdvancedLogger advancedLogger;
