// The FFmpeg functions this layer calls, each defined here to forward to FFmpeg's own, found in the
// libraries FFmpegLibrary loads on the first call. The program links no FFmpeg library, so they
// are loaded when media is first read, not at start.
//
// Each definition repeats the declaration in FFmpeg's header (a list that differs does not
// compile) and is hidden, so that no library loaded later can bind to it in FFmpeg's place. When
// FFmpeg did not load (or lacks a function) the call does nothing and returns what a failed call
// returns: a null pointer, a negative error code (AVERROR(ENOSYS)), NaN, so every caller takes its
// path for a file nothing can read. A function missing here is an undefined reference at link time.
//
// Pure C++ over dlsym: the same on every architecture glibc runs on. Any thread.

#include "platform/media/FFmpegLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace {

using media::FFmpegLibrary;
using Part = FFmpegLibrary::Part;

// One of FFmpeg's functions: its address once found. Constant-initialised, so the first call from
// any thread finds it ready; two first calls at once both look it up and store the same address.
class Function {
 public:
  constexpr Function(Part part, const char* name) : part_(part), name_(name) {}

  void* address() {
    void* address = address_.load(std::memory_order_acquire);
    if (address || missing_.load(std::memory_order_acquire)) return address;
    address = FFmpegLibrary::shared().function(part_, name_);
    if (address) {
      address_.store(address, std::memory_order_release);
    } else {
      missing_.store(true, std::memory_order_release);
    }
    return address;
  }

 private:
  Part part_;
  const char* name_;
  std::atomic<void*> address_ = nullptr;
  std::atomic<bool> missing_ = false;
};

// What a call returns when FFmpeg is not there.
template <typename Result>
Result unavailable() {
  if constexpr (std::is_void_v<Result>) {
    return;
  } else if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else if constexpr (std::is_floating_point_v<Result>) {
    return std::numeric_limits<Result>::quiet_NaN();
  } else {
    static_assert(std::is_same_v<Result, int>, "say what this function returns when FFmpeg is missing");
    return AVERROR(ENOSYS);
  }
}

template <typename Signature>
class Forward;

template <typename Result, typename... Arguments>
class Forward<Result(Arguments...)> {
 public:
  using ResultType = Result;

  explicit Forward(Function& function) : function_(function) {}

  Result operator()(Arguments... arguments) const {
    if (void* address = function_.address()) return reinterpret_cast<Result (*)(Arguments...)>(address)(arguments...);
    return unavailable<Result>();
  }

 private:
  Function& function_;
};

}  // namespace

// Defines FFmpeg's `name` from `part` with its header's `parameters`, calling it with `arguments`.
// A macro because the name is needed both as the function and as the text dlsym looks up.
#define BMA_FFMPEG_FORWARD(part, name, parameters, arguments)                                   \
  __attribute__((visibility("hidden"))) Forward<decltype(::name)>::ResultType name parameters { \
    static constinit Function function{Part::part, #name};                                      \
    return Forward<decltype(::name)>{function} arguments;                                       \
  }

// Some of FFmpeg's declarations carry warn_unused_result, which decltype() drops when it names the
// function's type; the forwarders keep nothing of it, rightly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// libavutil
BMA_FFMPEG_FORWARD(avutil, av_audio_fifo_alloc, (enum AVSampleFormat sample_fmt, int channels, int nb_samples),
                   (sample_fmt, channels, nb_samples))
BMA_FFMPEG_FORWARD(avutil, av_audio_fifo_free, (AVAudioFifo * af), (af))
BMA_FFMPEG_FORWARD(avutil, av_audio_fifo_read, (AVAudioFifo * af, void** data, int nb_samples), (af, data, nb_samples))
BMA_FFMPEG_FORWARD(avutil, av_audio_fifo_size, (AVAudioFifo * af), (af))
BMA_FFMPEG_FORWARD(avutil, av_audio_fifo_write, (AVAudioFifo * af, void** data, int nb_samples), (af, data, nb_samples))
BMA_FFMPEG_FORWARD(avutil, av_channel_layout_compare, (const AVChannelLayout* chl, const AVChannelLayout* chl1),
                   (chl, chl1))
BMA_FFMPEG_FORWARD(avutil, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
BMA_FFMPEG_FORWARD(avutil, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),
                   (ch_layout, nb_channels))
BMA_FFMPEG_FORWARD(avutil, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout))
BMA_FFMPEG_FORWARD(avutil, av_dict_copy, (AVDictionary * *dst, const AVDictionary* src, int flags), (dst, src, flags))
BMA_FFMPEG_FORWARD(avutil, av_dict_count, (const AVDictionary* m), (m))
BMA_FFMPEG_FORWARD(avutil, av_dict_free, (AVDictionary * *m), (m))
BMA_FFMPEG_FORWARD(avutil, av_dict_get,
                   (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags),
                   (m, key, prev, flags))
BMA_FFMPEG_FORWARD(avutil, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags),
                   (pm, key, value, flags))
BMA_FFMPEG_FORWARD(avutil, av_display_rotation_get, (const int32_t matrix[9]), (matrix))
BMA_FFMPEG_FORWARD(avutil, av_frame_alloc, (void), ())
BMA_FFMPEG_FORWARD(avutil, av_frame_clone, (const AVFrame* src), (src))
BMA_FFMPEG_FORWARD(avutil, av_frame_free, (AVFrame * *frame), (frame))
BMA_FFMPEG_FORWARD(avutil, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
BMA_FFMPEG_FORWARD(avutil, av_frame_make_writable, (AVFrame * frame), (frame))
BMA_FFMPEG_FORWARD(avutil, av_frame_unref, (AVFrame * frame), (frame))
BMA_FFMPEG_FORWARD(avutil, av_get_pix_fmt_name, (enum AVPixelFormat pix_fmt), (pix_fmt))
BMA_FFMPEG_FORWARD(avutil, av_image_fill_linesizes, (int linesizes[4], enum AVPixelFormat pix_fmt, int width),
                   (linesizes, pix_fmt, width))
BMA_FFMPEG_FORWARD(avutil, av_image_fill_plane_sizes,
                   (size_t size[4], enum AVPixelFormat pix_fmt, int height, const ptrdiff_t linesizes[4]),
                   (size, pix_fmt, height, linesizes))
BMA_FFMPEG_FORWARD(avutil, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)), (callback))
BMA_FFMPEG_FORWARD(avutil, av_opt_find,
                   (void* obj, const char* name, const char* unit, int opt_flags, int search_flags),
                   (obj, name, unit, opt_flags, search_flags))
BMA_FFMPEG_FORWARD(avutil, av_opt_set, (void* obj, const char* name, const char* val, int search_flags),
                   (obj, name, val, search_flags))

// The log's line formatter only ever runs inside FFmpeg's own log callback, but an empty line is
// what the caller's buffer must hold whatever happens.
__attribute__((visibility("hidden"))) int av_log_format_line2(void* ptr, int level, const char* fmt, va_list vl,
                                                              char* line, int line_size, int* print_prefix) {
  static constinit Function function{Part::avutil, "av_log_format_line2"};
  if (void* address = function.address()) {
    return reinterpret_cast<decltype(&av_log_format_line2)>(address)(ptr, level, fmt, vl, line, line_size,
                                                                     print_prefix);
  }
  if (line && line_size > 0) line[0] = '\0';
  return AVERROR(ENOSYS);
}

// av_log takes a variable argument list, which cannot be handed on: it goes to av_vlog instead.
__attribute__((visibility("hidden"))) void av_log(void* avcl, int level, const char* fmt, ...) {
  static constinit Function function{Part::avutil, "av_vlog"};
  auto vlog = reinterpret_cast<decltype(&av_vlog)>(function.address());
  if (!vlog) return;
  va_list arguments;
  va_start(arguments, fmt);
  vlog(avcl, level, fmt, arguments);
  va_end(arguments);
}

// Callers log the text of the error they got, which without FFmpeg is this file's AVERROR(ENOSYS).
__attribute__((visibility("hidden"))) int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  static constinit Function function{Part::avutil, "av_strerror"};
  if (void* address = function.address()) {
    return reinterpret_cast<decltype(&av_strerror)>(address)(errnum, errbuf, errbuf_size);
  }
  if (errbuf && errbuf_size > 0) std::snprintf(errbuf, errbuf_size, "FFmpeg is not available (error %d)", errnum);
  return 0;
}

// libswresample
BMA_FFMPEG_FORWARD(swresample, swr_alloc_set_opts2,
                   (struct SwrContext * *ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
                    int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt,
                    int in_sample_rate, int log_offset, void* log_ctx),
                   (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate,
                    log_offset, log_ctx))
BMA_FFMPEG_FORWARD(swresample, swr_convert,
                   (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
                   (s, out, out_count, in, in_count))
BMA_FFMPEG_FORWARD(swresample, swr_free, (struct SwrContext * *s), (s))
BMA_FFMPEG_FORWARD(swresample, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples))
BMA_FFMPEG_FORWARD(swresample, swr_init, (struct SwrContext * s), (s))

// libswscale
BMA_FFMPEG_FORWARD(swscale, sws_freeContext, (struct SwsContext * swsContext), (swsContext))
BMA_FFMPEG_FORWARD(swscale, sws_getCachedContext,
                   (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                    enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                    const double* param),
                   (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
BMA_FFMPEG_FORWARD(swscale, sws_getContext,
                   (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,
                    int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
                   (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
BMA_FFMPEG_FORWARD(swscale, sws_scale,
                   (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                    int srcSliceH, uint8_t* const dst[], const int dstStride[]),
                   (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))

// libavcodec
BMA_FFMPEG_FORWARD(avcodec, av_packet_alloc, (void), ())
BMA_FFMPEG_FORWARD(avcodec, av_packet_free, (AVPacket * *pkt), (pkt))
BMA_FFMPEG_FORWARD(avcodec, av_packet_move_ref, (AVPacket * dst, AVPacket* src), (dst, src))
BMA_FFMPEG_FORWARD(avcodec, av_packet_rescale_ts, (AVPacket * pkt, AVRational tb_src, AVRational tb_dst),
                   (pkt, tb_src, tb_dst))
BMA_FFMPEG_FORWARD(avcodec, av_packet_unref, (AVPacket * pkt), (pkt))
BMA_FFMPEG_FORWARD(avcodec, avcodec_alloc_context3, (const AVCodec* codec), (codec))
BMA_FFMPEG_FORWARD(avcodec, avcodec_descriptor_get, (enum AVCodecID id), (id))
BMA_FFMPEG_FORWARD(avcodec, avcodec_find_decoder, (enum AVCodecID id), (id))
BMA_FFMPEG_FORWARD(avcodec, avcodec_find_encoder, (enum AVCodecID id), (id))
BMA_FFMPEG_FORWARD(avcodec, avcodec_find_encoder_by_name, (const char* name), (name))
BMA_FFMPEG_FORWARD(avcodec, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
BMA_FFMPEG_FORWARD(avcodec, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
BMA_FFMPEG_FORWARD(avcodec, avcodec_get_class, (void), ())
BMA_FFMPEG_FORWARD(avcodec, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
                   (avctx, codec, options))
BMA_FFMPEG_FORWARD(avcodec, avcodec_parameters_copy, (AVCodecParameters * dst, const AVCodecParameters* src),
                   (dst, src))
BMA_FFMPEG_FORWARD(avcodec, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext* codec),
                   (par, codec))
BMA_FFMPEG_FORWARD(avcodec, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
                   (codec, par))
BMA_FFMPEG_FORWARD(avcodec, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
BMA_FFMPEG_FORWARD(avcodec, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt), (avctx, avpkt))
BMA_FFMPEG_FORWARD(avcodec, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame), (avctx, frame))
BMA_FFMPEG_FORWARD(avcodec, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))

// Never null, as FFmpeg's own is not: callers make text of it.
__attribute__((visibility("hidden"))) const char* avcodec_get_name(enum AVCodecID id) {
  static constinit Function function{Part::avcodec, "avcodec_get_name"};
  if (void* address = function.address()) return reinterpret_cast<decltype(&avcodec_get_name)>(address)(id);
  return "unknown_codec";
}

// libavformat
BMA_FFMPEG_FORWARD(avformat, av_find_best_stream,
                   (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                    const AVCodec** decoder_ret, int flags),
                   (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
BMA_FFMPEG_FORWARD(avformat, av_guess_format, (const char* short_name, const char* filename, const char* mime_type),
                   (short_name, filename, mime_type))
BMA_FFMPEG_FORWARD(avformat, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
BMA_FFMPEG_FORWARD(avformat, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
BMA_FFMPEG_FORWARD(avformat, av_stream_get_side_data,
                   (const AVStream* stream, enum AVPacketSideDataType type, size_t* size), (stream, type, size))
BMA_FFMPEG_FORWARD(avformat, av_write_trailer, (AVFormatContext * s), (s))
BMA_FFMPEG_FORWARD(avformat, avformat_alloc_context, (void), ())
BMA_FFMPEG_FORWARD(avformat, avformat_alloc_output_context2,
                   (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* format_name,
                    const char* filename),
                   (ctx, oformat, format_name, filename))
BMA_FFMPEG_FORWARD(avformat, avformat_close_input, (AVFormatContext * *s), (s))
BMA_FFMPEG_FORWARD(avformat, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
BMA_FFMPEG_FORWARD(avformat, avformat_free_context, (AVFormatContext * s), (s))
BMA_FFMPEG_FORWARD(avformat, avformat_get_class, (void), ())
BMA_FFMPEG_FORWARD(avformat, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))
BMA_FFMPEG_FORWARD(avformat, avformat_open_input,
                   (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
                   (ps, url, fmt, options))
BMA_FFMPEG_FORWARD(avformat, avformat_query_codec,
                   (const AVOutputFormat* ofmt, enum AVCodecID codec_id, int std_compliance),
                   (ofmt, codec_id, std_compliance))
BMA_FFMPEG_FORWARD(avformat, avformat_seek_file,
                   (AVFormatContext * s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags),
                   (s, stream_index, min_ts, ts, max_ts, flags))
BMA_FFMPEG_FORWARD(avformat, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options))
BMA_FFMPEG_FORWARD(avformat, avio_closep, (AVIOContext * *s), (s))
BMA_FFMPEG_FORWARD(avformat, avio_feof, (AVIOContext * s), (s))
BMA_FFMPEG_FORWARD(avformat, avio_flush, (AVIOContext * s), (s))
BMA_FFMPEG_FORWARD(avformat, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags))
BMA_FFMPEG_FORWARD(avformat, avio_open2,
                   (AVIOContext * *s, const char* url, int flags, const AVIOInterruptCB* int_cb,
                    AVDictionary** options),
                   (s, url, flags, int_cb, options))

#pragma GCC diagnostic pop
