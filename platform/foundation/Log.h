#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace foundation {

// How much a line matters. `trace` is for a library's own chatter (FFmpeg's info and quieter
// levels), which nobody wants in a log by default.
enum class LogLevel { trace, debug, info, warning, error };

// The longest message handed on, in bytes: a longer one is cut at a character boundary and ends in
// "… [cut N bytes]". A peer or a broken file can make a layer log its text; the log stays readable.
constexpr std::size_t kMaxLogMessageBytes = 2048;

// Where the platform layers' log lines go: one handler for all of them, with the line's level,
// the short tag of the layer that wrote it ("ui", "cast", "media", "ffmpeg", "home", ...) and the
// message (one line, at most kMaxLogMessageBytes).
//
// The handler is called on whichever thread logged (the main queue, serial queues, the I/O
// threads, FFmpeg's worker threads), possibly on several at once: it must be thread-safe. It may
// not throw across layers: an exception it lets out loses that line only. A line the handler
// logs itself goes to stderr rather than back into the handler. Without a handler, warnings and
// errors go to stderr as "tag: message" and the rest is dropped.
using LogHandler = std::function<void(LogLevel level, std::string_view tag, std::string_view message)>;

// Any thread; an empty handler goes back to stderr. Calls already running finish with the old one.
void setLogHandler(LogHandler handler);

// Lines below `level` are dropped before anyone formats them (default: debug). Any thread.
void setLogLevel(LogLevel level);
LogLevel logLevel();
// Whether a line of `level` would be handed on: lets a caller skip building an expensive message.
bool isLogged(LogLevel level);

// Hands one line to the handler (or stderr). Any thread; never throws.
void writeLog(LogLevel level, std::string_view tag, std::string_view message);

// "trace", "debug", "info", "warning", "error".
std::string_view logLevelName(LogLevel level);

}  // namespace foundation
