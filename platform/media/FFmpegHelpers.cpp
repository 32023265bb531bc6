/*
 * Names local files for FFmpeg and works out a stream's rotation and a file's length. The
 * functions share no state, but lengthSeconds can change its input: on the path that counts frames
 * it marks streams as discarded and reads packets until none are left.
 */
#include "platform/media/FFmpegHelpers.h"
#include "platform/media/FFmpegHandles.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <cstring>
#include <limits>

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
  // Negated to turn clockwise, then wrapped into 0 to 3, since % keeps the sign: an angle of 90
  // gives -1 quarter, which becomes 3 and so 270.
  const long quarters = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

double lengthSeconds(AVFormatContext* input) {
  const double known = input->duration != AV_NOPTS_VALUE && input->duration >= 0
                           ? static_cast<double>(input->duration) / AV_TIME_BASE
                           : std::numeric_limits<double>::quiet_NaN();
  if (input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE || !input->iformat ||
      std::strcmp(input->iformat->name, "mp3") != 0) {
    return known;
  }
  int audio = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    if (audio < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      audio = static_cast<int>(i);
    } else {
      // Stays set after the return, so a caller that reads on gets no packets from these streams.
      stream->discard = AVDISCARD_ALL;
    }
  }
  Packet packet(audio >= 0 ? av_packet_alloc() : nullptr);
  if (!packet) return known;
  // The demuxer's parser cuts the stream into frames, each with its own length in samples.
  int64_t total = 0;
  // A read error ends the loop just as the end of the file does; the frames counted so far then
  // make the length.
  while (av_read_frame(input, packet.get()) >= 0) {
    if (packet->stream_index == audio && packet->duration > 0) total += packet->duration;
    av_packet_unref(packet.get());
  }
  if (total <= 0) return known;
  return static_cast<double>(total) * av_q2d(input->streams[audio]->time_base);
}

}  // namespace media::ffmpeg
