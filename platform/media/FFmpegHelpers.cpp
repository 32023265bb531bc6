#include "platform/media/FFmpegHelpers.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>

namespace media::ffmpeg {

std::string fileUrl(const std::filesystem::path& path) {
  return "file:" + path.string();
}

int clockwiseRotation(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (!std::isfinite(counterClockwise)) return 0;
  const long quarters = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

}  // namespace media::ffmpeg
