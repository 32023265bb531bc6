#include "platform/media/FFmpegLog.h"

#include "platform/foundation/Log.h"
#include "platform/media/FFmpegLibrary.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

namespace media {

namespace {

using foundation::LogLevel;

LogLevel levelOf(int avLevel) {
  if (avLevel <= AV_LOG_ERROR) return LogLevel::error;
  if (avLevel <= AV_LOG_WARNING) return LogLevel::warning;
  return LogLevel::trace;
}

void logCallback(void* context, int avLevel, const char* format, va_list args) {
  if (avLevel == AV_LOG_QUIET) return;
  const LogLevel level = levelOf(avLevel);
  if (!foundation::isLogged(level)) return;

  // FFmpeg writes one line in several calls at times; the prefix flag and the pending text carry
  // over between them, per thread.
  thread_local int printPrefix = 1;
  thread_local std::string pending;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(context, avLevel, format, copy, piece, sizeof piece, &printPrefix);
  va_end(copy);
  try {
    pending += piece;
    const bool ended = !pending.empty() && pending.back() == '\n';
    if (!ended && pending.size() < foundation::kMaxLogMessageBytes) return;
    if (ended) pending.pop_back();
    std::string line;
    line.swap(pending);
    if (!line.empty()) foundation::writeLog(level, "ffmpeg", line);
  } catch (...) {
    // Nothing may unwind through FFmpeg's C frames; this line is lost.
    pending.clear();
  }
}

}  // namespace

bool FFmpegLog::install() {
  if (!FFmpegLibrary::shared().load()) return false;
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(logCallback); });
  return true;
}

}  // namespace media
