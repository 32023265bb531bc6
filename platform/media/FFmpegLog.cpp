#include "platform/media/FFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <memory>
#include <mutex>

namespace media {

namespace {

// A line that never ends (a broken demuxer) is handed on in pieces of this size.
constexpr size_t kMaxLineLength = 4096;

std::mutex handlerMutex;
std::shared_ptr<const FFmpegLog::Handler>& currentHandler() {
  static auto* handler = new std::shared_ptr<const FFmpegLog::Handler>;  // FFmpeg may log at exit
  return *handler;
}

std::shared_ptr<const FFmpegLog::Handler> handlerSnapshot() {
  std::lock_guard lock(handlerMutex);
  return currentHandler();
}

FFmpegLog::Level levelOf(int avLevel) {
  if (avLevel <= AV_LOG_ERROR) return FFmpegLog::Level::error;
  if (avLevel <= AV_LOG_WARNING) return FFmpegLog::Level::warning;
  return FFmpegLog::Level::info;
}

void logCallback(void* context, int avLevel, const char* format, va_list args) {
  if (avLevel > AV_LOG_INFO) return;
  auto handler = handlerSnapshot();
  if (!handler) return;

  // FFmpeg writes one line in several calls at times; the prefix flag and the pending text carry
  // over between them, per thread.
  thread_local int printPrefix = 1;
  thread_local std::string pending;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(context, avLevel, format, copy, piece, sizeof piece, &printPrefix);
  va_end(copy);
  pending += piece;
  bool ended = !pending.empty() && pending.back() == '\n';
  if (!ended && pending.size() < kMaxLineLength) return;
  if (ended) pending.pop_back();
  std::string line;
  line.swap(pending);
  if (line.empty()) return;
  try {
    (*handler)(levelOf(avLevel), line);
  } catch (...) {
    // Nothing may unwind through FFmpeg's C frames; a failing handler loses this line only.
  }
}

}  // namespace

void FFmpegLog::setHandler(Handler handler) {
  auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  std::lock_guard lock(handlerMutex);
  currentHandler() = std::move(shared);
}

void FFmpegLog::install() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(logCallback); });
}

}  // namespace media
