#pragma once

// Rules that every FFmpeg caller of this layer shares, for the layer's own sources only (they take
// FFmpeg's types, whose headers never reach the layer's public headers). Any thread.

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <string>

namespace media::ffmpeg {

// FFmpeg's name for a local file, to read or to write: the "file:" protocol named outright, so that
// a file name such as "http:x.mp4" or "a|b.mp4" is never taken for a protocol of its own.
std::string fileUrl(const std::filesystem::path& path);

// The clockwise turn, 0, 90, 180 or 270 degrees, that shows the stream's stored picture upright: its
// display matrix turns counter-clockwise, snapped here to quarter turns. 0 when the stream has no
// matrix or one that FFmpeg cannot read as a turn.
int clockwiseRotation(const AVStream* stream);

// The length in seconds of a file opened and read with avformat_find_stream_info; NaN when FFmpeg
// does not know it. An MP3 without a header that counts its frames (Xing, Info or VBRI) has only an
// estimate from the bitrate of its first frames, seconds off for a VBR song: its frames are
// counted to the end instead, which leaves the read position there (callers that go on reading
// seek back first).
double lengthSeconds(AVFormatContext* input);

}  // namespace media::ffmpeg
