/*
 * Reads stream facts, a first picture and cover art from media files through FFmpeg. Each query
 * opens the file anew with openInput, works on the streams found there and lets owning handles
 * release everything on return, so nothing is kept here between calls. For a picture, packets go
 * through the decoder, toRgba converts the first frame that comes out, and packedUpright turns it
 * and drops any row padding. A failure to open or decode comes back as nullopt.
 */
#include "platform/media/MediaProbe.h"
#include "platform/media/FFmpegHandles.h"

#include "platform/media/FFmpegHelpers.h"
#include "platform/media/FFmpegLog.h"
#include "platform/media/PictureBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

namespace media {

namespace {

using ffmpeg::CodecContext;
using ffmpeg::Frame;
using ffmpeg::Input;
using ffmpeg::Packet;
using ffmpeg::Scaler;

// Bounds the work for a file whose video never decodes (a damaged or huge interleaved file).
constexpr int kMaxPacketsForFirstFrame = 2000;

// `opaque` is the address of the caller's function, as set in openInput. A nonzero answer makes
// FFmpeg abandon the blocking call it is in.
int askInterrupted(void* opaque) {
  return (*static_cast<const std::function<bool()>*>(opaque))() ? 1 : 0;
}

// Opens a regular file (a FIFO or device could block for ever) with FFmpeg's default probing;
// with `interrupted`, anything but a directory, the caller bounding its own wait.
// `streamInfo` also decodes the start of each stream to learn durations and sizes; the header
// alone already holds cover pictures.
Input openInput(const std::filesystem::path& path, bool streamInfo,
                const std::function<bool()>* interrupted = nullptr) {
  std::error_code error;
  // The error_code overloads answer false instead of throwing. With a callback, a missing path
  // therefore passes this test and is turned away by avformat_open_input instead.
  if (interrupted ? std::filesystem::is_directory(path, error) : !std::filesystem::is_regular_file(path, error)) {
    return nullptr;
  }
  FFmpegLog::install();
  const auto url = ffmpeg::fileUrl(path);
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return nullptr;
  // Set before opening, because the open itself can block; that is why the context is allocated by
  // hand. FFmpeg keeps only the pointer, so the function must outlive the Input.
  if (interrupted) raw->interrupt_callback = {askInterrupted, const_cast<std::function<bool()>*>(interrupted)};
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) return nullptr;  // frees raw itself
  // From here the handle owns the context, so the early returns below need no close of their own.
  Input input(raw);
  if (streamInfo && avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
  if (raw->nb_streams == 0) return nullptr;
  return input;
}

bool isAttachedPicture(const AVStream* stream) {
  return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// FFmpeg lists a cover picture as a video stream, so without the disposition test a song with
// artwork would count as a video. Gives -1 when no stream fits.
int firstStream(const AVFormatContext* input, AVMediaType type) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type == type && !isAttachedPicture(stream)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> codecName(const AVStream* stream) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
  if (!descriptor) return std::nullopt;
  return std::string(descriptor->name);
}

// Packed rows of the picture in `from`, turned `clockwise` degrees; nothing without the memory.
std::optional<RgbaFrame> packedUpright(const PictureBuffer& from, int width, int height, int clockwise) {
  PictureBuffer turned;
  const PictureBuffer* upright = &from;
  if (clockwise != 0) {
    if (!turnRgba(from, width, height, clockwise, turned)) return std::nullopt;
    upright = &turned;
    // A quarter turn swaps the sides: 1920 × 1080 turned by 90 becomes 1080 × 1920, while 180
    // keeps them.
    if (clockwise != 180) std::swap(width, height);
  }
  RgbaFrame out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Copied row by row because the source stride may be wider than the picture. The output has no
    // padding: at width 1080, row y starts at byte 4320 * y.
    std::copy_n(upright->data() + static_cast<ptrdiff_t>(y) * upright->stride(), static_cast<size_t>(width) * 4,
                &out.pixels[static_cast<size_t>(y) * width * 4]);
  }
  return out;
}

bool toRgba(const AVFrame* frame, PictureBuffer& into) {
  if (frame->width <= 0 || frame->height <= 0) return false;
  // Source and target sizes are equal, so only the pixel format changes. sws_scale returns the
  // number of rows it wrote, and fewer than the full height counts as failure.
  Scaler scaler(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                               frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler || !into.reserve(PictureFormat::rgba, frame->width, frame->height)) return false;
  return sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, into.planes(), into.strides()) ==
         frame->height;
}

}  // namespace

std::optional<MediaInfo> probe(const std::filesystem::path& path) {
  return probe(path, nullptr);
}

std::optional<MediaInfo> probe(const std::filesystem::path& path, const std::function<bool()>& interrupted) {
  // An empty function becomes a null pointer here; that is how the one-argument probe gets the
  // regular-file rule and no interrupt callback.
  auto input = openInput(path, true, interrupted ? &interrupted : nullptr);
  if (!input) return std::nullopt;
  MediaInfo info;
  if (input->iformat && input->iformat->name) info.container = input->iformat->name;
  // A length that is not finite, NaN included, leaves the field at its default of infinity.
  if (const double length = ffmpeg::lengthSeconds(input.get()); std::isfinite(length)) info.duration = length;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (isAttachedPicture(input->streams[i])) info.hasAttachedPicture = true;
  }
  if (int video = firstStream(input.get(), AVMEDIA_TYPE_VIDEO); video >= 0) {
    const AVStream* stream = input->streams[video];
    // Width and height are set together or not at all, so a caller never sees one without the
    // other.
    if (stream->codecpar->width > 0 && stream->codecpar->height > 0) {
      info.width = stream->codecpar->width;
      info.height = stream->codecpar->height;
    }
    info.rotation = ffmpeg::clockwiseRotation(stream);
    info.videoCodec = codecName(stream);
    if (const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format))) {
      info.videoPixelFormat = format;
    }
  }
  if (int audio = firstStream(input.get(), AVMEDIA_TYPE_AUDIO); audio >= 0) {
    info.audioCodec = codecName(input->streams[audio]);
  }
  return info;
}

std::optional<RgbaFrame> firstVideoFrame(const std::filesystem::path& path) {
  auto input = openInput(path, true);
  if (!input) return std::nullopt;
  int index = firstStream(input.get(), AVMEDIA_TYPE_VIDEO);
  if (index < 0) return std::nullopt;
  const AVStream* stream = input->streams[index];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return std::nullopt;
  CodecContext codec(avcodec_alloc_context3(decoder));
  // The stream's parameters can carry setup data the decoder needs, such as H.264 parameter sets
  // from an MP4 header, so they are copied in before it is opened.
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    return std::nullopt;
  }
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) return std::nullopt;

  bool draining = false;
  // Each pass feeds at most one packet and then asks for a frame. Packets of all streams count
  // toward the limit: 2000 reads are allowed, and the next one gives up.
  for (int reads = 0;;) {
    if (!draining) {
      if (++reads > kMaxPacketsForFirstFrame) return std::nullopt;
      if (av_read_frame(input.get(), packet.get()) < 0) {
        draining = true;
        // A null packet tells the decoder that the input has ended, so it releases frames it was
        // holding back for reordering.
        avcodec_send_packet(codec.get(), nullptr);
      } else {
        bool ours = packet->stream_index == index;
        // A damaged packet is skipped; the decoder may still find a frame in the next ones.
        if (ours) avcodec_send_packet(codec.get(), packet.get());
        // The decoder keeps its own reference to data it needs, so the packet is emptied at once
        // for the next read.
        av_packet_unref(packet.get());
        if (!ours) continue;
      }
    }
    int received = avcodec_receive_frame(codec.get(), frame.get());
    if (received == 0) {
      PictureBuffer rgba;
      if (!toRgba(frame.get(), rgba)) return std::nullopt;
      return packedUpright(rgba, frame->width, frame->height, ffmpeg::clockwiseRotation(stream));
    }
    // EAGAIN before the end of the file only means that another packet is needed. Any other error,
    // or no frame while draining, ends the search.
    if (received != AVERROR(EAGAIN) || draining) return std::nullopt;
  }
}

std::optional<graphics::Image> videoFirstFrame(const std::filesystem::path& path) {
  auto frame = firstVideoFrame(path);
  if (!frame) return std::nullopt;
  return graphics::Image::fromRGBA(frame->width, frame->height, frame->pixels, frame->width * 4);
}

std::optional<std::vector<uint8_t>> embeddedArtwork(const std::filesystem::path& path) {
  auto input = openInput(path, false);
  if (!input) return std::nullopt;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const AVPacket& picture = stream->attached_pic;
    // The bytes are copied because they belong to the input, which closes on return. A stream
    // marked as a cover but holding no data is passed over for the next.
    if (isAttachedPicture(stream) && picture.data && picture.size > 0) {
      return std::vector<uint8_t>(picture.data, picture.data + picture.size);
    }
  }
  return std::nullopt;
}

}  // namespace media
