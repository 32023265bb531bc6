#pragma once

#include "platform/graphics/Image.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace media {

// What a media file holds, as FFmpeg reads it with its default probing.
struct MediaInfo {
  // Seconds; +infinity when the container does not know it (a live or unfinished stream). Never NaN.
  double duration = std::numeric_limits<double>::infinity();
  // The first real video stream (cover pictures are not video): its stored size, before rotation.
  std::optional<int> width;
  std::optional<int> height;
  // Clockwise degrees (0, 90, 180 or 270) the stored picture is turned for display.
  int rotation = 0;
  // Codec descriptor names ("h264", "aac", "dts"), absent without such a stream.
  std::optional<std::string> videoCodec;
  std::optional<std::string> audioCodec;
  bool hasAttachedPicture = false;  // cover art
  // The first video stream's pixel format as FFmpeg names it ("yuv420p", "yuv420p10le",
  // "yuv444p"): its bit depth and chroma sampling. Absent when FFmpeg could not tell.
  std::optional<std::string> videoPixelFormat;
  // The name of FFmpeg's demuxer that read the file: what the file holds, whatever its name says
  // ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "mpegts", "ogg", "flac", "wav", "mp3").
  std::string container;
};

// One picture as packed 8-bit RGBA rows (stride = 4 * width).
struct RgbaFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// All functions read the file synchronously on the calling thread (any thread; calls may overlap)
// and give absent for a missing, empty, unreadable or unrecognised file.

std::optional<MediaInfo> probe(const std::filesystem::path& path);

// As `probe`, for a caller that stops waiting at a deadline of its own: FFmpeg asks `interrupted`
// (on the calling thread, between its reads) and gives up, reading absent, once it answers true.
// A read the system itself holds (a hung network mount, a FIFO nobody writes) returns only when
// the system lets it go: the caller must not wait for this call. Unlike `probe`, any path that is
// not a directory is opened, FIFOs included.
std::optional<MediaInfo> probe(const std::filesystem::path& path, const std::function<bool()>& interrupted);

// The first decodable frame of the first video stream, turned upright by the stream's rotation.
std::optional<RgbaFrame> firstVideoFrame(const std::filesystem::path& path);
std::optional<graphics::Image> videoFirstFrame(const std::filesystem::path& path);

// The cover picture's encoded bytes (ID3 APIC, MP4 covr, FLAC picture, ...) exactly as stored.
std::optional<std::vector<uint8_t>> embeddedArtwork(const std::filesystem::path& path);

}  // namespace media
