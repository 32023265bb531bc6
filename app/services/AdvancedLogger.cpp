#include "app/services/AdvancedLogger.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "app/services/SettingsManager.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/DeviceInfo.h"

AdvancedLogger advancedLogger;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr const char* kLogFileName = "bmalog.txt";
constexpr const char* kRotatedLogFileName = "bmalog.1.txt";
constexpr std::string_view kMask = "********";
// How often sites that went quiet are checked for dropped lines still to count, and the table of
// sites for idle ones to forget when it is full: rarely enough to cost nothing per line.
constexpr std::chrono::seconds kSweepInterval{1};
// A UTF-8 character has at most three bytes after its first.
constexpr int kMaxContinuationBytes = 3;

spdlog::level::level_enum toSpdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

spdlog::source_loc sourceLoc(const std::source_location& where) {
  return {where.file_name(), static_cast<int>(where.line()), where.function_name()};
}

void maskSecrets(std::string& message, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at)) {
      message.replace(at, secret.size(), kMask);
      at += kMask.size();
    }
  }
}

// Cuts a message longer than `maxBytes`, then masks the secrets. The cut goes back to a character
// boundary, and before any secret that would straddle it: masking after cutting would miss the
// first half of such a secret, and masking the whole of a huge message first would cost time
// under the lock for text that is thrown away.
void maskAndCut(std::string& message, const std::vector<std::string>& secrets, size_t maxBytes) {
  if (message.size() <= maxBytes) {
    maskSecrets(message, secrets);
    return;
  }
  size_t cut = maxBytes;
  for (bool moved = true; moved;) {
    moved = false;
    for (int back = 0;
         cut > 0 && back < kMaxContinuationBytes && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80; ++back)
      --cut;
    for (const auto& secret : secrets) {
      // Only an occurrence starting within secret.size() - 1 bytes before the cut reaches past it.
      const std::string_view window(message.data(), std::min(message.size(), cut + secret.size() - 1));
      const size_t at = window.find(secret, cut >= secret.size() ? cut - secret.size() + 1 : 0);
      if (at != std::string_view::npos && at < cut) {
        cut = at;
        moved = true;
      }
    }
  }
  const size_t removed = message.size() - cut;
  message.resize(cut);
  message.shrink_to_fit();
  maskSecrets(message, secrets);
  message += fmt::format(" … [cut {} bytes]", removed);
}

struct SiteKey {
  std::string_view file;  // a source_location's file name: static storage
  std::uint_least32_t line;
  bool operator==(const SiteKey&) const = default;
};

struct SiteKeyHash {
  size_t operator()(const SiteKey& key) const noexcept {
    return std::hash<std::string_view>{}(key.file) ^ (static_cast<size_t>(key.line) * 0x9e3779b97f4a7c15ull);
  }
};

// A line's identity for counting repeats: its text but for the addresses in it ("0x" and hex
// digits), which FFmpeg prints for each context ("[swscaler @ 0x55d0c2a4e5c0]"), new for each.
std::uint64_t lineKey(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  const auto mix = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 1099511628211ull;
  };
  const auto hex = [&text](size_t at) {
    return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '0' && i + 1 < text.size() && text[i + 1] == 'x' && hex(i + 2)) {
      mix('0');
      mix('x');
      for (i += 2; hex(i + 1);) ++i;
      continue;
    }
    mix(static_cast<unsigned char>(text[i]));
  }
  return hash;
}

// One call site's allowance (a token bucket) and the lines it dropped since they were last counted.
struct Site {
  double tokens = 0;
  TimePoint refilled;
  std::uint64_t dropped = 0;
  TimePoint firstDrop;  // of those not counted yet
  std::optional<TimePoint> reported;
  LogLevel droppedLevel = LogLevel::debug;
  // Where the last dropped line came from: the site itself, or any site sharing the overflow.
  spdlog::source_loc droppedAt;
  // A library's lines (`write`): the last one, masked and cut, and how often it came again since
  // it was last written or counted.
  std::optional<std::uint64_t> lastLine;
  std::string lastMessage;
  std::uint64_t repeats = 0;
  TimePoint firstRepeat;
  LogLevel repeatLevel = LogLevel::debug;
  spdlog::source_loc repeatAt;

  void refill(TimePoint now, const LogLimits& limits) {
    if (now > refilled) {
      tokens = std::min(limits.burstLines,
                        tokens + std::chrono::duration<double>(now - refilled).count() * limits.linesPerSecond);
      refilled = now;
    }
  }
};

// A line that counts lines: those a site dropped, or the repeats of its last line.
struct CountReport {
  LogLevel level;
  spdlog::source_loc where;
  std::string message;
};

CountReport takeReport(Site& site, TimePoint now) {
  CountReport report{site.droppedLevel, site.droppedAt,
                     fmt::format("… {} similar line{} dropped", site.dropped, site.dropped == 1 ? "" : "s")};
  site.dropped = 0;
  site.droppedLevel = LogLevel::debug;
  site.reported = now;
  return report;
}

CountReport takeRepeats(Site& site) {
  CountReport report{site.repeatLevel, site.repeatAt,
                     fmt::format("… {} more time{}: {}", site.repeats, site.repeats == 1 ? "" : "s", site.lastMessage)};
  site.repeats = 0;
  site.repeatLevel = LogLevel::debug;
  return report;
}

}  // namespace

struct AdvancedLogger::State {
  std::mutex mutex;
  std::shared_ptr<spdlog::logger> logger;  // null until the first line, and after shutdown
  std::vector<std::string> secrets;
  LogLimits limits;
  LogClock clock;
  std::unordered_map<SiteKey, Site, SiteKeyHash> sites;
  Site overflow;  // shared by new sites while the table is full of busy ones
  bool overflowUsed = false;
  std::optional<TimePoint> nextSweep;
  std::optional<TimePoint> nextForget;
  std::optional<std::filesystem::path> lastOpened;

  TimePoint now() const { return clock ? clock() : std::chrono::steady_clock::now(); }

  Site freshSite(TimePoint at) const {
    Site site;
    site.tokens = limits.burstLines;
    site.refilled = at;
    return site;
  }

  Site& siteFor(const std::source_location& where, TimePoint at) {
    const SiteKey key{where.file_name(), where.line()};
    if (auto found = sites.find(key); found != sites.end()) return found->second;
    if (sites.size() >= limits.maxTrackedSites && (!nextForget || at >= *nextForget)) {
      nextForget = at + kSweepInterval;
      // A site whose allowance is whole again and that owes no count is as good as new.
      for (auto entry = sites.begin(); entry != sites.end();) {
        entry->second.refill(at, limits);
        if (entry->second.dropped == 0 && entry->second.repeats == 0 && entry->second.tokens >= limits.burstLines) {
          entry = sites.erase(entry);
        } else {
          ++entry;
        }
      }
    }
    if (sites.size() >= limits.maxTrackedSites) {
      if (!overflowUsed) overflow = freshSite(at);
      overflowUsed = true;
      return overflow;
    }
    return sites.emplace(key, freshSite(at)).first->second;
  }

  // Every site owing a count that it has not been able to write itself for a while.
  void sweep(TimePoint at, std::vector<CountReport>& reports) {
    if (nextSweep && at < *nextSweep) return;
    nextSweep = at + kSweepInterval;
    auto visit = [&](Site& site) {
      if (site.dropped > 0 && at - site.firstDrop >= limits.dropReportInterval) reports.push_back(takeReport(site, at));
      if (site.repeats > 0 && at - site.firstRepeat >= limits.dropReportInterval) reports.push_back(takeRepeats(site));
    };
    for (auto& entry : sites) visit(entry.second);
    if (overflowUsed) visit(overflow);
  }

  void reset() {
    sites.clear();
    overflowUsed = false;
    nextSweep.reset();
    nextForget.reset();
  }

  // Opens the destinations when needed; `madeNow` tells the caller to make the settings manager
  // once the lock is released.
  std::shared_ptr<spdlog::logger> open(const std::filesystem::path& path, const std::filesystem::path& rotated,
                                       bool& madeNow) {
    if (logger) return logger;
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // Debug lines (SOAP bodies, the cast library's chatter) are for the file that goes with a
    // support ticket; in the console they would bury what happens.
    sinks.back()->set_level(spdlog::level::info);
    try {
      // A launch starts a new log: the files of the last run go. Opening the same file again
      // after shutdown starts a new one too, but keeps the one so far as the previous file: the
      // line that reopens it may come from a thread still running while the process ends, and
      // must not wipe the run's log.
      const bool reopening = lastOpened && *lastOpened == path;
      if (!reopening) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::filesystem::remove(rotated, ignored);
      }
      lastOpened = path;
      sinks.push_back(
          std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), limits.rotationBytes, 1, reopening));
    } catch (const std::exception&) {
      // No file destination; the console still gets every line.
    }
    logger = std::make_shared<spdlog::logger>("advancedLogger", sinks.begin(), sinks.end());
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %s:%# %v");
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    madeNow = true;
    return logger;
  }
};

namespace {

void writeLine(spdlog::logger& logger, LogLevel level, const spdlog::source_loc& where, const std::string& message) {
  try {
    logger.log(where, toSpdlog(level), "{}", message);
  } catch (...) {
    // Logging never fails visibly.
  }
}

void writeReports(spdlog::logger& logger, const std::vector<CountReport>& reports) {
  for (const auto& report : reports) writeLine(logger, report.level, report.where, report.message);
}

}  // namespace

AdvancedLogger::State& AdvancedLogger::state() {
  // Never destroyed: threads may still log while the process exits.
  static State* state = new State;
  return *state;
}

std::filesystem::path AdvancedLogger::logFilePath() const {
  return foundation::AppFolders::documents() / kLogFileName;
}

std::filesystem::path AdvancedLogger::rotatedLogFilePath() const {
  return foundation::AppFolders::documents() / kRotatedLogFileName;
}

bool AdvancedLogger::admit(LogLevel level, const std::source_location& where) {
  auto& s = state();
  std::vector<CountReport> reports;
  std::shared_ptr<spdlog::logger> logger;
  bool madeNow = false;
  bool admitted = false;
  {
    std::lock_guard lock(s.mutex);
    const TimePoint now = s.now();
    Site& site = s.siteFor(where, now);
    site.refill(now, s.limits);
    if (site.tokens >= 1) {
      site.tokens -= 1;
      admitted = true;
      // The site may log again: the count of what it dropped goes first, unless one was written
      // lately (a site held at its steady rate would otherwise add a count to every line).
      if (site.dropped > 0 && (!site.reported || now - *site.reported >= s.limits.dropReportInterval))
        reports.push_back(takeReport(site, now));
    } else {
      if (site.dropped == 0) site.firstDrop = now;
      ++site.dropped;
      site.droppedLevel = std::max(site.droppedLevel, level);
      site.droppedAt = sourceLoc(where);
    }
    s.sweep(now, reports);
    if (!reports.empty()) logger = s.logger ? s.logger : s.open(logFilePath(), rotatedLogFilePath(), madeNow);
  }
  if (madeNow) SettingsManager::shared();
  if (logger) writeReports(*logger, reports);
  return admitted;
}

void AdvancedLogger::emit(LogLevel level, const std::source_location& where, std::string message) {
  auto& s = state();
  bool madeNow = false;
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(s.mutex);
    // The paths are worked out only to open the files: each makes sure its folder exists, a
    // file-system call that every line would pay for.
    logger = s.logger ? s.logger : s.open(logFilePath(), rotatedLogFilePath(), madeNow);
    maskAndCut(message, s.secrets, s.limits.maxMessageBytes);
  }
  if (madeNow) SettingsManager::shared();
  writeLine(*logger, level, sourceLoc(where), message);
}

void AdvancedLogger::write(LogLevel level, const std::source_location& where, std::string message) {
  if (countRepeat(level, where, message)) return;
  if (admit(level, where)) emit(level, where, std::move(message));
}

bool AdvancedLogger::countRepeat(LogLevel level, const std::source_location& where, const std::string& message) {
  auto& s = state();
  const std::uint64_t key = lineKey(message);
  std::vector<CountReport> reports;
  std::shared_ptr<spdlog::logger> logger;
  bool madeNow = false;
  bool repeated = false;
  {
    std::lock_guard lock(s.mutex);
    const TimePoint now = s.now();
    Site& site = s.siteFor(where, now);
    if (site.lastLine == key) {
      if (site.repeats == 0) site.firstRepeat = now;
      ++site.repeats;
      site.repeatLevel = std::max(site.repeatLevel, level);
      site.repeatAt = sourceLoc(where);
      repeated = true;
    } else {
      if (site.repeats > 0) reports.push_back(takeRepeats(site));
      site.lastLine = key;
      site.lastMessage = message;
      maskAndCut(site.lastMessage, s.secrets, s.limits.maxMessageBytes);
    }
    s.sweep(now, reports);
    if (!reports.empty()) logger = s.logger ? s.logger : s.open(logFilePath(), rotatedLogFilePath(), madeNow);
  }
  if (madeNow) SettingsManager::shared();
  if (logger) writeReports(*logger, reports);
  return repeated;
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
  std::vector<CountReport> reports;
  {
    std::lock_guard lock(s.mutex);
    const TimePoint now = s.now();
    auto owed = [&](Site& site) {
      if (site.repeats > 0) reports.push_back(takeRepeats(site));
      if (site.dropped > 0) reports.push_back(takeReport(site, now));
    };
    for (auto& entry : s.sites) owed(entry.second);
    if (s.overflowUsed) owed(s.overflow);
    s.reset();
    logger.swap(s.logger);
  }
  if (!logger) return;
  writeReports(*logger, reports);
  logger->flush();
}

void AdvancedLogger::setLimits(const LogLimits& limits) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.limits = limits;
  s.reset();
}

void AdvancedLogger::setClock(LogClock clock) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.clock = std::move(clock);
  s.reset();
}
