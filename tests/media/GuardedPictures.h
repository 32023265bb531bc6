#pragma once

#include "platform/media/PictureBuffer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// FFmpeg's converters are assembly that AddressSanitizer does not see: what they write past a
// picture buffer is found by guard bytes after every buffer the media code asks for, checked as the
// buffer is given back.
namespace picturetest {

// While one lives, every PictureBuffer block is followed by kGuard bytes of a pattern. One at a
// time.
class GuardedPictures {
 public:
  static constexpr size_t kGuard = 4096;

  struct Report {
    size_t made = 0;     // blocks made
    size_t live = 0;     // not given back yet
    size_t overrun = 0;  // most bytes written past a block's end
    std::string worst;   // that block's size, to say which
  };

  GuardedPictures();
  ~GuardedPictures();
  GuardedPictures(const GuardedPictures&) = delete;
  GuardedPictures& operator=(const GuardedPictures&) = delete;

  // What the blocks given back since the last call (or the start) met. Any thread.
  Report take();
};

// A source: its stored size, the quarter turn its tag gives for display and how it is encoded.
struct SourceSize {
  int width = 0;
  int height = 0;
  int turn = 0;  // the rotate tag, 0, 90, 180 or 270
  std::string name() const;
};

// Widths that are no multiple of the converters' vectors (1080, 540 and 360 RGBA pixels are run
// past by 16 or 32 bytes), odd ones, and ones that are.
const std::vector<SourceSize>& sourceSizes();

// A source of one frame and the picture the ffmpeg tool decodes from it, upright, as packed RGBA.
struct Clip {
  SourceSize size;
  std::filesystem::path file;
  std::vector<uint8_t> upright;  // when asked for
};

// Every size of sourceSizes() as a clip in `folder`: H.264 4:2:0 as phones record, or, for an odd
// size that 4:2:0 H.264 cannot hold, FFV1 4:2:0; a turned one is the upright one's stream copied
// with the rotate tag. The ffmpeg tool makes them all in one run (and decodes them in another):
// empty, with a failure added, when it cannot.
std::vector<Clip> makeClips(const std::filesystem::path& folder, bool decoded);

// Below this mean difference, two conversions of one picture are the same picture (they may filter
// the colour planes differently); a picture read with the wrong stride or turned wrong is far
// above.
constexpr double kSamePicture = 4;

// The mean difference per colour byte of two packed RGBA pictures of the same size (alpha left
// out); a large number when their sizes differ.
double meanDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& seen);

}  // namespace picturetest
