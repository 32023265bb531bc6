#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace foundation {

namespace {

// Room kept at the end of a cut message for "… [cut N bytes]".
constexpr std::size_t kCutMarkRoom = 40;

struct Sink {
  std::mutex mutex;
  std::shared_ptr<const LogHandler> handler;
  std::atomic<LogLevel> level{LogLevel::debug};
};

Sink& sink() {
  static auto* sink = new Sink;  // never destroyed: I/O and FFmpeg threads may log while the process exits
  return *sink;
}

// Set while this thread is inside the handler.
thread_local bool inHandler = false;

std::string_view cut(std::string_view message, std::string& storage) {
  if (message.size() <= kMaxLogMessageBytes) return message;
  std::size_t keep = kMaxLogMessageBytes - kCutMarkRoom;
  // Back to the start of a UTF-8 sequence, so that the cut never splits a character.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  storage.assign(message.substr(0, keep));
  storage += "… [cut " + std::to_string(message.size() - keep) + " bytes]";
  return storage;
}

void toStderr(std::string_view tag, std::string_view message) {
  // One write per line, so that lines from several threads do not interleave.
  std::string line;
  line.reserve(tag.size() + message.size() + 3);
  line.append(tag).append(": ").append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void setLogHandler(LogHandler handler) {
  auto shared = handler ? std::make_shared<const LogHandler>(std::move(handler)) : nullptr;
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  s.handler.swap(shared);
}

void setLogLevel(LogLevel level) {
  sink().level.store(level, std::memory_order_relaxed);
}

LogLevel logLevel() {
  return sink().level.load(std::memory_order_relaxed);
}

bool isLogged(LogLevel level) {
  return level >= logLevel();
}

void writeLog(LogLevel level, std::string_view tag, std::string_view message) {
  if (!isLogged(level)) return;
  try {
    std::string storage;
    const std::string_view line = cut(message, storage);
    auto& s = sink();
    std::shared_ptr<const LogHandler> handler;
    {
      std::lock_guard lock(s.mutex);
      handler = s.handler;
    }
    if (!handler || inHandler) {
      if (level >= LogLevel::warning || inHandler) toStderr(tag, line);
      return;
    }
    inHandler = true;
    try {
      (*handler)(level, tag, line);
    } catch (...) {
      // Lines come from I/O threads and from FFmpeg's C frames: nothing may unwind into them.
    }
    inHandler = false;
  } catch (...) {
    // Out of memory while cutting: the line is lost, the caller carries on.
  }
}

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "trace";
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
  }
  return "unknown";
}

}  // namespace foundation
