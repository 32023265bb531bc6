#pragma once

namespace media {

// FFmpeg's own log, routed into the platform log under "ffmpeg". Its levels map onto ours: panic,
// fatal and error are errors, warning is a warning, and everything quieter (info, verbose, debug,
// trace: stream dumps, per-packet notes) is trace, so that it is dropped, never formatted, unless
// the log's level asks for it. FFmpeg prints a line in several pieces at times; the pieces are
// joined per thread and the line is handed on whole, without its newline (a line that never ends
// goes on in pieces of the log's maximum length).
//
// Lines are logged on whichever thread FFmpeg works on (any caller of this layer).
class FFmpegLog {
 public:
  // Routes FFmpeg's log to ours. Idempotent; every entry point of this layer calls it before using
  // FFmpeg, on the thread that goes on to use it: the first call loads FFmpeg (FFmpegLibrary), which
  // the main thread should not wait for. False when FFmpeg could not be loaded (logged once there).
  static bool install();
};

}  // namespace media
