#include "platform/media/VideoExport.h"

#include "platform/dispatch/WorkerThread.h"
#include "platform/media/FFmpegHandles.h"
#include "platform/media/FFmpegHelpers.h"
#include "platform/media/FFmpegLog.h"
#include "platform/media/HeapTrim.h"
#include "platform/media/PictureBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace media {

namespace detail {

struct VideoExportState {
  std::atomic<float> progress{0};
  std::atomic<bool> cancelRequested{false};
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  VideoExportStatus status = VideoExportStatus::exporting;  // guarded by mutex
  std::string error;                                        // guarded by mutex
  bool done = false;                                        // guarded by mutex; completion has returned
};

}  // namespace detail

namespace {

using ffmpeg::CodecContext;
using ffmpeg::Fifo;
using ffmpeg::Frame;
using ffmpeg::Input;
using ffmpeg::Output;
using ffmpeg::Packet;
using ffmpeg::Resampler;
using ffmpeg::Scaler;

// Larger pictures than any camera makes: refused before a frame buffer is allocated.
constexpr int kMaxSourceSide = 16384;
constexpr int kMaxFrameRate = 240;
constexpr int kFallbackFrameRate = 30;
// A source whose pictures end this much before the length its index states was cut off (an
// unfinished download or copy): the share of the length, but at least the absolute margin.
constexpr double kMissingShare = 0.05;
constexpr double kMissingSeconds = 0.5;
// A gap in the source's timestamps is bridged by repeating a frame for at most this long, so that
// a damaged timestamp cannot turn into hours of output.
constexpr double kMaxRepeatSeconds = 10.0;
// The encoder's frames ahead: half its medium preset's 40, as its faster presets use.
constexpr int kEncoderLookahead = 20;

// One encoder thread per core, at least one.
int encoderThreads() {
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Thrown inside the export's thread only, caught at its top.
struct ExportFailure {
  std::string message;
};
struct ExportCancelled {};

[[noreturn]] void fail(std::string message) {
  throw ExportFailure{std::move(message)};
}
void check(int result, const std::string& what) {
  if (result < 0) fail(what + ": " + ffmpeg::errorText(result));
}

int even(int value) {
  return value & ~1;
}

bool isAttachedPicture(const AVStream* stream) {
  return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

int firstStream(const AVFormatContext* input, AVMediaType type) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type == type && !isAttachedPicture(stream)) return static_cast<int>(i);
  }
  return -1;
}

double seconds(int64_t value, AVRational base) {
  return static_cast<double>(value) * av_q2d(base);
}

// Copies one 8-bit plane turned by clockwise quarter turns into `to`, whose size is the turned
// size.
void turnPlane(const uint8_t* from, int fromStride, int width, int height, uint8_t* to, int toStride, int quarters) {
  if (quarters == 0) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(to + static_cast<ptrdiff_t>(y) * toStride, from + static_cast<ptrdiff_t>(y) * fromStride,
                  static_cast<size_t>(width));
    }
    return;
  }
  const int outWidth = quarters == 2 ? width : height;
  const int outHeight = quarters == 2 ? height : width;
  for (int y = 0; y < outHeight; ++y) {
    uint8_t* row = to + static_cast<ptrdiff_t>(y) * toStride;
    for (int x = 0; x < outWidth; ++x) {
      int sx = 0;
      int sy = 0;
      switch (quarters) {
        case 1:
          sx = y;
          sy = height - 1 - x;
          break;
        case 2:
          sx = width - 1 - x;
          sy = height - 1 - y;
          break;
        default:
          sx = width - 1 - y;
          sy = x;
          break;
      }
      row[x] = from[static_cast<ptrdiff_t>(sy) * fromStride + sx];
    }
  }
}

// Where the picture lies in the output frame.
struct Placement {
  int quarters = 0;           // clockwise turns from stored to output
  int x = 0, y = 0;           // even offsets in the output frame
  int width = 0, height = 0;  // even size of the turned picture
};

Placement place(int storedWidth, int storedHeight, int quarters, int frameWidth, int frameHeight) {
  const bool sideways = quarters % 2 == 1;
  const double shownWidth = sideways ? storedHeight : storedWidth;
  const double shownHeight = sideways ? storedWidth : storedHeight;
  const double scale = std::min(frameWidth / shownWidth, frameHeight / shownHeight);
  Placement placement;
  placement.quarters = quarters;
  placement.width = std::clamp(even(static_cast<int>(std::lround(shownWidth * scale))), 2, frameWidth);
  placement.height = std::clamp(even(static_cast<int>(std::lround(shownHeight * scale))), 2, frameHeight);
  placement.x = even((frameWidth - placement.width) / 2);
  placement.y = even((frameHeight - placement.height) / 2);
  return placement;
}

class Exporter {
 public:
  Exporter(fs::path source, VideoExportSettings settings, detail::VideoExportState& state)
      : source_(std::move(source)), settings_(settings), state_(state) {}
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;
  // An export that stops early (cancelled, failed) still has sound in the AAC encoder: the frames
  // of its delay, which it would warn about when closed. They are drained and dropped first, so
  // that a cancel closes the encoder as a finished export does. (x264 frees its lookahead silently,
  // and encoding it only to drop it would make a cancel slow.)
  ~Exporter() { drainAndDrop(audioEncoder_.get()); }

  // Everything up to the rename; throws ExportFailure or ExportCancelled.
  void run(const fs::path& temporary) {
    checkSettings();
    openSource();
    throwIfCancelled();
    openOutput(temporary);
    transcode();
    finishOutput();
  }

 private:
  void checkSettings() {
    settings_.width = even(settings_.width);
    settings_.height = even(settings_.height);
    auto inRange = [](int side) {
      return side >= VideoExportSettings::kMinSide && side <= VideoExportSettings::kMaxSide;
    };
    if (!inRange(settings_.width) || !inRange(settings_.height)) {
      fail("unsupported output size " + std::to_string(settings_.width) + "x" + std::to_string(settings_.height));
    }
    if (settings_.videoBitRate <= 0 || settings_.frameRate < 0 || settings_.frameRate > kMaxFrameRate) {
      fail("unsupported video bit rate or frame rate");
    }
    if (settings_.audioChannels < 1 || settings_.audioChannels > 2 || settings_.audioSampleRate < 8000 ||
        settings_.audioSampleRate > 96000 || settings_.audioBitRate <= 0) {
      fail("unsupported audio settings");
    }
  }

  void openSource() {
    std::error_code error;
    // A FIFO or device could block for ever.
    if (!fs::is_regular_file(source_, error)) fail("no video file at " + source_.string());
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, ffmpeg::fileUrl(source_).c_str(), nullptr, nullptr),
          "cannot open " + source_.filename().string());
    input_.reset(raw);
    check(avformat_find_stream_info(raw, nullptr), "cannot read " + source_.filename().string());

    videoIndex_ = firstStream(raw, AVMEDIA_TYPE_VIDEO);
    if (videoIndex_ < 0) fail(source_.filename().string() + " has no video track");
    const AVStream* video = raw->streams[videoIndex_];
    const int width = video->codecpar->width;
    const int height = video->codecpar->height;
    if (width <= 0 || height <= 0 || width > kMaxSourceSide || height > kMaxSourceSide) {
      fail("unsupported picture size " + std::to_string(width) + "x" + std::to_string(height));
    }
    videoDecoder_ = openDecoder(video);

    if (settings_.includeAudio) {
      audioIndex_ = firstStream(raw, AVMEDIA_TYPE_AUDIO);
      if (audioIndex_ >= 0) audioDecoder_ = openDecoder(raw->streams[audioIndex_]);
    }

    origin_ = raw->start_time != AV_NOPTS_VALUE ? seconds(raw->start_time, AV_TIME_BASE_Q) : 0;
    if (video->duration != AV_NOPTS_VALUE && video->duration > 0) {
      videoDuration_ = seconds(video->duration, video->time_base);
    }
    if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) {
      duration_ = seconds(raw->duration, AV_TIME_BASE_Q);
    } else {
      duration_ = videoDuration_;
    }

    frameRate_ = settings_.frameRate;
    if (frameRate_ == 0) {
      AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
      frameRate_ = rate.num > 0 && rate.den > 0 ? static_cast<int>(av_q2d(rate)) : 0;
      if (frameRate_ <= 0 || frameRate_ > kMaxFrameRate) frameRate_ = kFallbackFrameRate;
    }
    const AVRational sourceRate = video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0
                                      ? video->avg_frame_rate
                                      : AVRational{frameRate_, 1};
    sourceFrameSeconds_ = 1.0 / av_q2d(sourceRate);
    quarters_ = (ffmpeg::clockwiseRotation(video) / 90 + ((settings_.quarterTurns % 4) + 4) % 4) % 4;
    if (!settings_.scaleUp) fitFrameToASmallerPicture(width, height);
  }

  // The frame becomes the picture's own size when the picture, as turned, fits inside it.
  void fitFrameToASmallerPicture(int storedWidth, int storedHeight) {
    const bool sideways = quarters_ % 2 == 1;
    const int shownWidth = sideways ? storedHeight : storedWidth;
    const int shownHeight = sideways ? storedWidth : storedHeight;
    if (shownWidth > settings_.width || shownHeight > settings_.height) return;
    settings_.width = std::max(VideoExportSettings::kMinSide, even(shownWidth));
    settings_.height = std::max(VideoExportSettings::kMinSide, even(shownHeight));
  }

  CodecContext openDecoder(const AVStream* stream) {
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    const char* name = avcodec_get_name(stream->codecpar->codec_id);
    if (!decoder) fail(std::string("no decoder for ") + name);
    CodecContext context(avcodec_alloc_context3(decoder));
    if (!context) fail("out of memory");
    check(avcodec_parameters_to_context(context.get(), stream->codecpar), std::string("cannot decode ") + name);
    context->pkt_timebase = stream->time_base;
    context->thread_count = 0;  // as many as the machine has
    check(avcodec_open2(context.get(), decoder, nullptr), std::string("cannot decode ") + name);
    return context;
  }

  void openOutput(const fs::path& temporary) {
    // The writer reopens the file by this name to move the index in front.
    const std::string url = ffmpeg::fileUrl(temporary);
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mp4", url.c_str()), "cannot make an MP4 file");
    output_.reset(raw);

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) fail("no H.264 encoder");
    videoEncoder_.reset(avcodec_alloc_context3(h264));
    if (!videoEncoder_) fail("out of memory");
    AVCodecContext* video = videoEncoder_.get();
    video->width = settings_.width;
    video->height = settings_.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->sample_aspect_ratio = {1, 1};
    video->time_base = {1, frameRate_};
    video->framerate = {frameRate_, 1};
    video->bit_rate = settings_.videoBitRate;
    // x264 by itself runs half as many threads again as there are cores and looks 40 frames ahead
    // (its medium preset); every thread and every frame ahead holds a whole picture and its
    // analysis, some 6 MB each at 1080p. One thread per core and 20 frames ahead convert as fast
    // and hold about 230 MB less at 1080p.
    video->thread_count = encoderThreads();
    check(av_opt_set(video->priv_data, "rc-lookahead", std::to_string(kEncoderLookahead).c_str(), 0),
          "cannot set the H.264 lookahead");
    if (raw->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const char* profile = settings_.profile == H264Profile::baseline ? "baseline"
                          : settings_.profile == H264Profile::main   ? "main"
                                                                     : "high";
    check(av_opt_set(video->priv_data, "profile", profile, 0), "cannot set the H.264 profile");
    check(avcodec_open2(video, h264, nullptr), "cannot start the H.264 encoder");
    videoStream_ = addStream(video);

    if (audioDecoder_) {
      const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
      if (!aac) fail("no AAC encoder");
      audioEncoder_.reset(avcodec_alloc_context3(aac));
      if (!audioEncoder_) fail("out of memory");
      AVCodecContext* audio = audioEncoder_.get();
      audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
      audio->sample_rate = settings_.audioSampleRate;
      av_channel_layout_default(&audio->ch_layout, settings_.audioChannels);
      audio->bit_rate = settings_.audioBitRate;
      audio->time_base = {1, settings_.audioSampleRate};
      if (raw->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      check(avcodec_open2(audio, aac, nullptr), "cannot start the AAC encoder");
      audioStream_ = addStream(audio);
      fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings_.audioChannels, audio->frame_size));
      if (!fifo_) fail("out of memory");
    }

    check(avio_open(&raw->pb, url.c_str(), AVIO_FLAG_WRITE), "cannot write in " + temporary.parent_path().string());
    AVDictionary* options = nullptr;
    if (settings_.fastStart) av_dict_set(&options, "movflags", "+faststart", 0);
    int written = avformat_write_header(raw, &options);  // leaves the options it did not take
    ffmpeg::Dictionary remaining(options);
    check(written, "cannot write the file header");
    // Every option given must have been taken: a misspelt one would silently do nothing.
    if (av_dict_count(remaining.get()) > 0) fail("the MP4 writer did not take its options");

    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) fail("out of memory");
  }

  AVStream* addStream(const AVCodecContext* encoder) {
    AVStream* stream = avformat_new_stream(output_.get(), nullptr);
    if (!stream) fail("out of memory");
    check(avcodec_parameters_from_context(stream->codecpar, encoder), "cannot describe a track");
    stream->time_base = encoder->time_base;
    return stream;
  }

  void transcode() {
    Packet packet(av_packet_alloc());
    if (!packet) fail("out of memory");
    for (;;) {
      throwIfCancelled();
      int read = av_read_frame(input_.get(), packet.get());
      if (read == AVERROR_EOF) break;
      // A damaged or cut-off file: what was read so far is not the video the caller asked for.
      check(read, "cannot read " + source_.filename().string());
      if (packet->stream_index == videoIndex_) {
        decode(videoDecoder_.get(), packet.get(), true);
      } else if (audioDecoder_ && packet->stream_index == audioIndex_) {
        decode(audioDecoder_.get(), packet.get(), false);
      }
      av_packet_unref(packet.get());
    }
    decode(videoDecoder_.get(), nullptr, true);
    if (audioDecoder_) decode(audioDecoder_.get(), nullptr, false);
    flushVideo();
    if (audioDecoder_) flushAudio();
  }

  void throwIfCancelled() const {
    if (state_.cancelRequested.load()) throw ExportCancelled{};
  }

  // A packet the decoder refuses is skipped, as players do; the file's end is judged by reading.
  void decode(AVCodecContext* decoder, const AVPacket* packet, bool video) {
    avcodec_send_packet(decoder, packet);
    for (;;) {
      if (avcodec_receive_frame(decoder, frame_.get()) < 0) return;
      if (video) {
        takeVideoFrame(decoder);
      } else {
        takeAudioFrame();
      }
      av_frame_unref(frame_.get());
    }
  }

  // --- Video: constant frame rate by repeating or dropping source frames ---

  void takeVideoFrame(const AVCodecContext* decoder) {
    int64_t timestamp = frame_->best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE) timestamp = frame_->pts;
    const AVRational base =
        decoder->pkt_timebase.num > 0 ? decoder->pkt_timebase : input_->streams[videoIndex_]->time_base;
    double time = timestamp != AV_NOPTS_VALUE ? seconds(timestamp, base) - origin_
                                              : (held_ ? heldTime_ + sourceFrameSeconds_ : 0);
    if (held_) emitHeldUntil(time);
    heldTime_ = time;
    heldDuration_ = frame_->pkt_duration > 0 ? seconds(frame_->pkt_duration, base) : sourceFrameSeconds_;
    convert();
  }

  // Output frame n shows the source frame nearest to n / rate: the held frame fills every slot
  // that comes before the middle between it and the next one.
  void emitHeldUntil(double nextTime) {
    const int64_t limit = nextSlot_ + static_cast<int64_t>(kMaxRepeatSeconds * frameRate_);
    while (nextSlot_ < limit && (static_cast<double>(nextSlot_) + 0.5) / frameRate_ <= nextTime) {
      encodeHeld(nextSlot_++);
    }
  }

  void encodeHeld(int64_t slot) {
    Frame copy(av_frame_clone(held_.get()));
    if (!copy) fail("out of memory");
    copy->pts = slot;
    copy->pict_type = AV_PICTURE_TYPE_NONE;
    encode(videoEncoder_.get(), videoStream_, copy.get());
    if (duration_ > 0) {
      state_.progress.store(static_cast<float>(std::min(1.0, static_cast<double>(slot + 1) / frameRate_ / duration_)));
    }
  }

  void flushVideo() {
    if (!held_) fail("no picture could be decoded from " + source_.filename().string());
    const double end = heldTime_ + heldDuration_;
    // Readers stop quietly at the end of the data, even where the index promises more.
    if (videoDuration_ > 0 && end < videoDuration_ - std::max(kMissingSeconds, kMissingShare * videoDuration_)) {
      fail(source_.filename().string() + " ends early: the file is incomplete or damaged");
    }
    emitHeldUntil(end);
    encode(videoEncoder_.get(), videoStream_, nullptr);
  }

  // Scales (and turns) the decoded picture into the held output frame.
  void convert() {
    if (!held_) makeHeldFrame();
    check(av_frame_make_writable(held_.get()), "out of memory");
    const Placement placement = place(frame_->width, frame_->height, quarters_, settings_.width, settings_.height);
    const bool sideways = placement.quarters % 2 == 1;
    const int scaledWidth = sideways ? placement.height : placement.width;
    const int scaledHeight = sideways ? placement.width : placement.height;
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame_->width, frame_->height,
                                       static_cast<AVPixelFormat>(frame_->format), scaledWidth, scaledHeight,
                                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_) fail("cannot scale the picture");

    // The scaler writes past a row's last pixel: into a buffer of its own, not over the bars.
    if (!scaled_.reserve(PictureFormat::yuv420p, scaledWidth, scaledHeight)) {
      fail("out of memory");
    }
    sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, frame_->height, scaled_.planes(), scaled_.strides());
    AVFrame* target = held_.get();
    for (int plane = 0; plane < 3; ++plane) {
      const int shift = plane == 0 ? 0 : 1;
      uint8_t* to = target->data[plane] + static_cast<ptrdiff_t>(placement.y >> shift) * target->linesize[plane] +
                    (placement.x >> shift);
      turnPlane(scaled_.data(plane), scaled_.stride(plane), scaledWidth >> shift, scaledHeight >> shift, to,
                target->linesize[plane], placement.quarters);
    }
  }

  // The output frame with black bars; the picture is drawn over it for each source frame at the
  // same place, so the bars stay.
  void makeHeldFrame() {
    held_.reset(av_frame_alloc());
    if (!held_) fail("out of memory");
    held_->format = AV_PIX_FMT_YUV420P;
    held_->width = settings_.width;
    held_->height = settings_.height;
    check(av_frame_get_buffer(held_.get(), 0), "out of memory");
    constexpr uint8_t kBlack[3] = {16, 128, 128};
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane == 0 ? settings_.height : settings_.height / 2;
      std::memset(held_->data[plane], kBlack[plane], static_cast<size_t>(held_->linesize[plane]) * rows);
    }
  }

  // --- Audio: resampled into a queue, encoded in the encoder's frame size ---

  void takeAudioFrame() {
    AVCodecContext* encoder = audioEncoder_.get();
    if (!resampler_) {
      if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame_->ch_layout.nb_channels == 0) {
        int channels = std::max(1, frame_->ch_layout.nb_channels);
        av_channel_layout_uninit(&frame_->ch_layout);
        av_channel_layout_default(&frame_->ch_layout, channels);
      }
      SwrContext* raw = nullptr;
      check(
          swr_alloc_set_opts2(&raw, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate, &frame_->ch_layout,
                              static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr),
          "cannot convert the sound");
      resampler_.reset(raw);
      check(swr_init(raw), "cannot convert the sound");
      // The sound keeps its place against the picture when it starts later.
      int64_t timestamp = frame_->best_effort_timestamp;
      if (timestamp != AV_NOPTS_VALUE) {
        double start = seconds(timestamp, input_->streams[audioIndex_]->time_base) - origin_;
        if (start > 0) nextSample_ = std::llround(start * encoder->sample_rate);
      }
    }
    resample(frame_->extended_data, frame_->nb_samples);
    drainFifo(false);
  }

  void resample(uint8_t** input, int samples) {
    const int capacity = swr_get_out_samples(resampler_.get(), samples);
    if (capacity <= 0) return;
    Frame buffer(av_frame_alloc());
    if (!buffer) fail("out of memory");
    buffer->format = audioEncoder_->sample_fmt;
    buffer->nb_samples = capacity;
    check(av_channel_layout_copy(&buffer->ch_layout, &audioEncoder_->ch_layout), "out of memory");
    check(av_frame_get_buffer(buffer.get(), 0), "out of memory");
    int converted =
        swr_convert(resampler_.get(), buffer->extended_data, capacity, const_cast<const uint8_t**>(input), samples);
    check(converted, "cannot convert the sound");
    if (converted > 0 &&
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(buffer->extended_data), converted) < converted) {
      fail("out of memory");
    }
  }

  void drainFifo(bool all) {
    AVCodecContext* encoder = audioEncoder_.get();
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    while (av_audio_fifo_size(fifo_.get()) >= frameSize || (all && av_audio_fifo_size(fifo_.get()) > 0)) {
      const int samples = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
      Frame frame(av_frame_alloc());
      if (!frame) fail("out of memory");
      frame->format = encoder->sample_fmt;
      frame->nb_samples = samples;
      frame->sample_rate = encoder->sample_rate;
      check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "out of memory");
      check(av_frame_get_buffer(frame.get(), 0), "out of memory");
      if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), samples) < samples) {
        fail("cannot convert the sound");
      }
      frame->pts = nextSample_;
      nextSample_ += samples;
      encode(encoder, audioStream_, frame.get());
    }
  }

  void flushAudio() {
    if (resampler_) {
      resample(nullptr, 0);
      drainFifo(true);
    }
    encode(audioEncoder_.get(), audioStream_, nullptr);
  }

  // --- Writing ---

  void encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame) {
    check(avcodec_send_frame(encoder, frame), "cannot encode");
    for (;;) {
      int received = avcodec_receive_packet(encoder, packet_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check(received, "cannot encode");
      throwIfCancelled();
      av_packet_rescale_ts(packet_.get(), encoder->time_base, stream->time_base);
      packet_->stream_index = stream->index;
      // Takes the packet's reference in every case.
      check(av_interleaved_write_frame(output_.get(), packet_.get()), "cannot write the video");
    }
  }

  static void drainAndDrop(AVCodecContext* encoder) {
    if (!encoder) return;
    Packet dropped(av_packet_alloc());
    if (!dropped) return;
    // Refused with AVERROR_EOF when the encoder was flushed already (what it still holds comes out
    // the same way), and with an error by an encoder that never opened.
    avcodec_send_frame(encoder, nullptr);
    while (avcodec_receive_packet(encoder, dropped.get()) == 0) av_packet_unref(dropped.get());
  }

  void finishOutput() {
    check(av_write_trailer(output_.get()), "cannot write the video");
    AVIOContext* pb = output_->pb;
    avio_flush(pb);
    if (pb->error < 0) check(pb->error, "cannot write the video");
    check(avio_closep(&output_->pb), "cannot write the video");
  }

  fs::path source_;
  VideoExportSettings settings_;
  detail::VideoExportState& state_;

  Input input_;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  CodecContext videoDecoder_;
  CodecContext audioDecoder_;
  double origin_ = 0;
  double duration_ = 0;       // of the whole file, for progress
  double videoDuration_ = 0;  // as the video track's index states it
  int frameRate_ = kFallbackFrameRate;
  double sourceFrameSeconds_ = 1.0 / kFallbackFrameRate;
  int quarters_ = 0;

  Output output_;
  CodecContext videoEncoder_;
  CodecContext audioEncoder_;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  Packet packet_;
  Frame frame_;

  Frame held_;
  PictureBuffer scaled_;
  Scaler scaler_;
  double heldTime_ = 0;
  double heldDuration_ = 0;
  int64_t nextSlot_ = 0;

  Resampler resampler_;
  Fifo fifo_;
  int64_t nextSample_ = 0;
};

// Hidden, unique within the process and across processes, and in the output's folder so that the
// final rename never crosses a file system.
fs::path temporaryName(const fs::path& output) {
  static std::atomic<unsigned> counter{0};
  return output.parent_path() / ("." + output.filename().string() + "." + std::to_string(getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".part");
}

}  // namespace

VideoExport::VideoExport(std::shared_ptr<detail::VideoExportState> state) : state_(std::move(state)) {}

VideoExport::~VideoExport() = default;

std::shared_ptr<VideoExport> VideoExport::start(fs::path source, fs::path output, VideoExportSettings settings,
                                                Completion completion) {
  auto state = std::make_shared<detail::VideoExportState>();
  auto run = [state, source = std::move(source), output = std::move(output), settings,
              completion = std::move(completion)]() mutable {
    // On the export's thread: the first use of FFmpeg loads it, which the caller need not wait for.
    FFmpegLog::install();
    auto temporary = temporaryName(output);
    VideoExportStatus status = VideoExportStatus::completed;
    std::string error;
    try {
      {
        Exporter exporter(source, settings, *state);
        exporter.run(temporary);
      }  // every file is closed before the rename
      std::error_code renamed;
      fs::rename(temporary, output, renamed);
      if (renamed) {
        status = VideoExportStatus::failed;
        error = "cannot name the video " + output.string() + ": " + renamed.message();
      }
    } catch (const ExportFailure& failure) {
      status = VideoExportStatus::failed;
      error = failure.message;
    } catch (const ExportCancelled&) {
      status = VideoExportStatus::cancelled;
    } catch (const std::exception& exception) {
      status = VideoExportStatus::failed;
      error = exception.what();
    }
    // The encoder's lookahead and threads held far more than the player does; all of it is freed.
    trimHeap();
    if (status != VideoExportStatus::completed) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
    } else {
      state->progress.store(1.0f);
    }
    {
      std::lock_guard lock(state->mutex);
      state->status = status;
      state->error = error;
    }
    if (completion) {
      try {
        completion(status, error);
      } catch (...) {
        // A throwing completion must not end the process from this thread.
      }
      completion = nullptr;  // releases what it captured before anyone is told the export is done
    }
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->ended.notify_all();
  };
  // The quit cancels a running export, which stops at its next packet, and waits for it.
  const bool started =
      dispatch::startWorkerThread("video export", std::move(run), [state] { state->cancelRequested.store(true); });
  if (!started) {
    std::lock_guard lock(state->mutex);
    state->status = VideoExportStatus::cancelled;
    state->done = true;
  }
  return std::shared_ptr<VideoExport>(new VideoExport(state));
}

float VideoExport::progress() const {
  return state_->progress.load();
}

VideoExportStatus VideoExport::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

std::string VideoExport::error() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

void VideoExport::cancel() {
  state_->cancelRequested.store(true);
}

bool VideoExport::waitUntilDone(double seconds) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state_->done; });
}

}  // namespace media
