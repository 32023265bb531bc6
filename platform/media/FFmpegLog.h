#pragma once

#include <functional>
#include <string>

namespace media {

// FFmpeg's own log. It never prints by itself: lines are dropped until a handler is set, then
// handed to it whole (without the trailing newline). Lines below `info` (verbose, debug, trace)
// are never formatted.
//
// The handler runs on whichever thread FFmpeg is working on (any caller of this layer), possibly
// on several at once; it must be thread-safe and must not call into FFmpeg.
class FFmpegLog {
 public:
  enum class Level { error, warning, info };
  using Handler = std::function<void(Level level, const std::string& line)>;

  // Replaces the handler; an empty one drops the lines again. Thread-safe.
  static void setHandler(Handler handler);

  // Routes FFmpeg's log here. Idempotent; every entry point of this layer calls it before using
  // FFmpeg.
  static void install();
};

}  // namespace media
