/*
 * Turns each message into one log line: write() builds the spdlog logger on demand, masks
 * registered secrets, then logs. The logger and the secrets live in one State guarded by its
 * mutex. shutdown() drops only the logger, so secrets registered earlier still apply to the next
 * one.
 */
#include "app/model/AdvancedLogger.h"

#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "app/model/SettingsManager.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/DeviceInfo.h"

// Holds no data and has a constexpr constructor, so static initialisers in other files can already
// log through it.
AdvancedLogger advancedLogger;

namespace {

constexpr const char* kLogFileName = "bmalog.txt";
constexpr const char* kMask = "********";

spdlog::level::level_enum toSpdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

struct AdvancedLogger::State {
  std::mutex mutex;
  std::shared_ptr<spdlog::logger> logger;  // null until the first line, and after shutdown
  std::vector<std::string> secrets;
};

AdvancedLogger::State& AdvancedLogger::state() {
  // Never destroyed: threads may still log while the process exits.
  static State* state = new State;
  return *state;
}

std::filesystem::path AdvancedLogger::logFilePath() const {
  return foundation::AppFolders::documents() / kLogFileName;
}

void AdvancedLogger::write(LogLevel level, const std::source_location& where, std::string message) {
  auto& s = state();
  bool madeNow = false;
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(s.mutex);
    if (!s.logger) {
      std::vector<spdlog::sink_ptr> sinks;
      sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
      try {
        // Truncate: each launch starts a new file.
        sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(logFilePath().string(), true));
      } catch (const std::exception&) {
        // No file destination; the console still gets every line.
      }
      s.logger = std::make_shared<spdlog::logger>("advancedLogger", sinks.begin(), sinks.end());
      s.logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %s:%# %v");
      s.logger->set_level(spdlog::level::trace);
      // Trace is the lowest level, so lines of every level are flushed at once.
      s.logger->flush_on(spdlog::level::trace);
      madeNow = true;
    }
    for (const auto& secret : s.secrets) {
      for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at)) {
        message.replace(at, secret.size(), kMask);
        // The search resumes past the mask; otherwise a secret such as "****" would match inside
        // it and loop forever.
        at += std::char_traits<char>::length(kMask);
      }
    }
    // This copy keeps the logger alive if shutdown() on another thread drops it before the line is
    // logged.
    logger = s.logger;
  }
  // Runs after the lock is released: std::mutex is not recursive, so logging or addSecret during
  // the settings manager's construction would deadlock.
  if (madeNow) SettingsManager::shared();
  try {
    // The message goes in as an argument, so braces in it are not parsed as a format.
    logger->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
                toSpdlog(level), "{}", message);
  } catch (...) {
    // Logging never fails visibly.
  }
}

void AdvancedLogger::logAppDetails(std::source_location where) {
  using foundation::DeviceInfo;
  write(LogLevel::info, where,
        fmt::format("BeamoraPRO {} on {} {} ({}), log file {}", DeviceInfo::appVersion(), DeviceInfo::systemName(),
                    DeviceInfo::systemVersion(), DeviceInfo::model(), logFilePath().string()));
}

void AdvancedLogger::addSecret(const std::string& secret) {
  if (secret.size() < 4) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& known : s.secrets) {
    if (known == secret) return;
  }
  s.secrets.push_back(secret);
}

void AdvancedLogger::shutdown() {
  auto& s = state();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(s.mutex);
    // The swap leaves null behind, which makes the next write() build a fresh logger.
    logger.swap(s.logger);
  }
  if (logger) logger->flush();
}

