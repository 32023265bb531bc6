/*
 * Exports a file's audio on a thread of its own, either by copying the encoded packets into
 * another container or by decoding them to raw 16-bit big-endian samples. start() launches
 * State::run, which picks remux or decodeToLpcm; both open the source with openInput, write a
 * hidden file beside the destination and let commit give it its real name. The AudioExport object
 * and the thread share one State: atomics carry status, progress and the cancel request, and a
 * mutex guards the rest. An export starts at most once, and a cancelled or failed one leaves
 * nothing under the destination's name.
 */
#include "platform/media/AudioExport.h"
#include "platform/foundation/Text.h"
#include "platform/media/FFmpegHandles.h"

#include "platform/media/FFmpegHelpers.h"
#include "platform/media/FFmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace media {

namespace fs = std::filesystem;

namespace {

using ffmpeg::Input;
using ffmpeg::Output;
using ffmpeg::Packet;

// A copy that stops this far short of the duration its input announces lost its end: the file was
// cut off. The slack covers encoder padding and containers that round their durations.
constexpr double kTruncationSlackSeconds = 0.5;
constexpr double kTruncationSlackShare = 0.02;

const char* muxerName(AudioExport::Format format) {
  switch (format) {
    case AudioExport::Format::mp3:
      return "mp3";
    case AudioExport::Format::m4a:
      // FFmpeg's name for its writer of .m4a files.
      return "ipod";
    case AudioExport::Format::mp4:
      return "mp4";
    case AudioExport::Format::wav:
      return "wav";
    case AudioExport::Format::aiff:
      return "aiff";
    case AudioExport::Format::lpcm:
      return "s16be";
  }
  return "mp3";
}

// Looks at the name itself without following a link, so a dangling symbolic link counts as
// occupied. So does a name that cannot be examined, because an error gives a type other than
// not_found.
bool occupied(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// The copy's hidden name beside the destination, made exclusively; removed unless kept.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& destination) {
    // For song.mp3 the name is .song.mp3. and six characters that mkstemp fills in. Being in the
    // same directory keeps the later rename within one file system. An empty path_ afterwards
    // means that the file could not be made, with the reason in error_.
    auto pattern = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      error_ = errno;
      return;
    }
    ::close(fd);
    path_ = pattern;
  }
  ~TemporaryFile() {
    if (path_.empty() || kept_) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const fs::path& path() const { return path_; }
  int error() const { return error_; }
  // Called once the file has moved to its final name, so that the destructor no longer touches the
  // hidden one.
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int error_ = 0;
  bool kept_ = false;
};

// Moves the finished copy to its name without replacing a file that appeared there meanwhile.
int renameNoReplace(const fs::path& from, const fs::path& to) {
  // The check for an existing name and the rename are one step here, so no file can slip in
  // between. The function returns 0 or the errno value, which commit compares with EEXIST.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// FFmpeg calls this during blocking reads and writes and gives them up when it returns 1. That is
// how a cancel reaches a thread that is waiting for a slow disk. The pointer leads to the State's
// cancelRequested, which outlives the contexts that use it.
int interrupted(void* opaque) {
  return static_cast<const std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

// How an export ended; the error text is set only when it failed.
struct Outcome {
  AudioExport::Status status;
  std::optional<std::string> error;
};

Outcome failed(std::string reason) {
  return {AudioExport::Status::failed, std::move(reason)};
}

}  // namespace

// Everything the thread needs, owned jointly by it and the AudioExport, so that either may end
// first.
struct AudioExport::State {
  State(fs::path input, fs::path destination, Format format)
      : input(std::move(input)), destination(std::move(destination)), format(format) {}

  std::optional<Outcome> openInput(Input& in);
  Outcome remux();
  Outcome decodeToLpcm();
  Outcome commit(TemporaryFile& temporary);
  void run();

  // These three never change after construction and are read without the lock.
  const fs::path input;
  const fs::path destination;
  const Format format;
  // Atomics, so that status() and progress() can be asked at any moment without waiting for a
  // commit.
  std::atomic<Status> status{Status::unknown};
  std::atomic<float> progress{0};
  std::atomic<bool> cancelRequested{false};
  Completion completion;  // set by start before the thread exists, then the thread's alone

  // Guards `error` and `started`, and makes the rename and a cancel exclude each other.
  mutable std::mutex mutex;
  std::optional<std::string> error;
  bool started = false;
};

// Opens the input for reading, cancellable; a failure or a cancel comes back as the outcome.
std::optional<Outcome> AudioExport::State::openInput(Input& in) {
  const std::string name = input.filename().string();
  std::error_code fileError;
  // Turns away directories and devices as well as missing files before FFmpeg sees them.
  if (!fs::is_regular_file(input, fileError)) return failed(name + ": no such file");

  if (!FFmpegLog::install()) return failed(name + ": FFmpeg is not available");
  // Allocated by hand rather than by avformat_open_input, because the interrupt callback has to be
  // in place before opening, which already reads from the file.
  AVFormatContext* rawInput = avformat_alloc_context();
  if (!rawInput) return failed("out of memory");
  rawInput->interrupt_callback = {interrupted, &cancelRequested};
  const auto inputUrl = ffmpeg::fileUrl(input);
  int result = avformat_open_input(&rawInput, inputUrl.c_str(), nullptr, nullptr);  // frees rawInput itself
  in.reset(result < 0 ? nullptr : rawInput);
  // Asked before the result is judged: an interrupted open also returns an error, and would
  // otherwise be reported as an unreadable file.
  if (cancelRequested) return Outcome{Status::cancelled, std::nullopt};
  if (result < 0) return failed(name + ": not a readable media file (" + ffmpeg::errorText(result) + ")");
  // A failure here without a cancel does not stop the export; the search for an audio stream that
  // follows decides whether enough was found.
  if (avformat_find_stream_info(in.get(), nullptr) < 0 && cancelRequested) return Outcome{Status::cancelled, std::nullopt};
  return std::nullopt;
}

// Moves the encoded packets unchanged into the new container, so nothing is lost in quality and no
// decoder is needed. Only one audio stream is copied; pictures and other streams are left out.
Outcome AudioExport::State::remux() {
  const auto cancelled = Outcome{Status::cancelled, std::nullopt};
  const std::string name = input.filename().string();
  Input in;
  if (auto stopped = openInput(in)) return *stopped;
  int result = 0;

  int audioIndex = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audioIndex < 0) return failed(name + ": no audio track");
  const AVStream* source = in->streams[audioIndex];
  const AVCodecDescriptor* codec = avcodec_descriptor_get(source->codecpar->codec_id);
  const std::string codecName = codec ? codec->name : "unknown";

  const AVOutputFormat* muxer = av_guess_format(muxerName(format), nullptr, nullptr);
  if (!muxer) return failed(std::string("no ") + muxerName(format) + " writer in this FFmpeg");
  // Only a definite no (0) stops here. A negative answer means that the muxer cannot tell, and
  // writing the header then decides.
  if (avformat_query_codec(muxer, source->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
    return failed(name + ": " + codecName + " audio cannot be stored as " + muxerName(format));
  }

  // Declared before the output context, so on an early return it is destroyed after it, and the
  // muxer is gone by the time the hidden file is removed.
  TemporaryFile temporary(destination);
  if (temporary.path().empty()) {
    return failed("cannot write in " + destination.parent_path().string() + ": " + std::strerror(temporary.error()));
  }

  AVFormatContext* rawOutput = nullptr;
  if (avformat_alloc_output_context2(&rawOutput, muxer, nullptr, nullptr) < 0 || !rawOutput) {
    return failed("out of memory");
  }
  Output out(rawOutput);
  out->interrupt_callback = {interrupted, &cancelRequested};
  AVStream* target = avformat_new_stream(out.get(), nullptr);
  if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) return failed("out of memory");
  // The tag names the codec in the source's container; the new container picks its own.
  target->codecpar->codec_tag = 0;
  // Only a suggestion: writing the header may choose another time base, which is why each packet
  // is rescaled below.
  target->time_base = source->time_base;

  AVDictionary* rawOptions = nullptr;
  if (format == Format::mp3) {
    // The copy is the bare stream of MP3 frames, as renderers are served it: no ID3 tag and no
    // Xing/Info header frame in front. A direct remux gives these frames without the detour
    // through an intermediate movie whose media data would have to be cut out.
    av_dict_set(&rawOptions, "id3v2_version", "0", 0);
    av_dict_set(&rawOptions, "write_xing", "0", 0);
  } else {
    // Takes over the container's tags, such as title and artist, as far as the new format can hold
    // them.
    av_dict_copy(&out->metadata, in->metadata, 0);
  }
  ffmpeg::Dictionary options(rawOptions);

  const auto outputUrl = ffmpeg::fileUrl(temporary.path());
  result = avio_open2(&out->pb, outputUrl.c_str(), AVIO_FLAG_WRITE, &out->interrupt_callback, nullptr);
  if (result < 0) return failed("cannot write " + temporary.path().string() + ": " + ffmpeg::errorText(result));
  // avformat_write_header replaces the dictionary with one of the options it did not use. The
  // handle therefore gives up its pointer first and takes the new one afterwards, so that neither
  // is freed twice or leaked.
  rawOptions = options.release();
  result = avformat_write_header(out.get(), &rawOptions);
  options.reset(rawOptions);
  if (cancelRequested) return cancelled;
  if (result < 0) return failed(name + ": " + codecName + " audio cannot be stored as " + muxerName(format));

  // Durations estimated from the bit rate are guesses; only announced ones can reveal a cut.
  const double timeBase = av_q2d(source->time_base);
  double expected = 0;
  // The stream's own duration comes first, in units of its time base: 441000 at 1/44100 is 10 s.
  // The container's, in AV_TIME_BASE units, stands in when the stream has none. With neither,
  // progress stays at 0 until the commit.
  if (source->duration != AV_NOPTS_VALUE && source->duration > 0) {
    expected = static_cast<double>(source->duration) * timeBase;
  } else if (in->duration != AV_NOPTS_VALUE && in->duration > 0) {
    expected = static_cast<double>(in->duration) / AV_TIME_BASE;
  }
  const bool durationAnnounced = expected > 0 && in->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
  // A stream may start at a time other than zero, so its start is subtracted before times are
  // compared with the duration.
  const int64_t origin = source->start_time != AV_NOPTS_VALUE ? source->start_time : 0;
  double reached = 0;

  Packet packet(av_packet_alloc());
  if (!packet) return failed("out of memory");
  for (;;) {
    // Checked before the read and again after it, since the read may have ended because of a
    // cancel and would then look like an error.
    if (cancelRequested) return cancelled;
    result = av_read_frame(in.get(), packet.get());
    if (cancelRequested) return cancelled;
    if (result == AVERROR_EOF) break;
    if (result < 0) return failed(name + ": unreadable (" + ffmpeg::errorText(result) + ")");
    if (packet->stream_index != audioIndex) {
      // The same packet is used for each read, so the data of a skipped one has to be released
      // first.
      av_packet_unref(packet.get());
      continue;
    }
    // Demuxers set this flag on a packet they could not read whole. One such packet fails the
    // export, rather than leaving a gap in the copy.
    if (packet->flags & AV_PKT_FLAG_CORRUPT) return failed(name + ": damaged or truncated audio data");
    int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp != AV_NOPTS_VALUE) {
      // The end of the packet, not its start: stamp 441000 with duration 1024 at 1/44100 reaches
      // 10.02 s. The maximum keeps progress from going back when stamps are out of order. A packet
      // without a stamp is still copied but does not move it.
      reached = std::max(reached, static_cast<double>(stamp - origin + packet->duration) * timeBase);
      if (expected > 0) progress = static_cast<float>(std::clamp(reached / expected, 0.0, 1.0));
    }
    // From here the packet belongs to the new file: it gets the output's stream index, an unknown
    // byte position, and times in the output's units. A stamp of 1000 at 1/1000 becomes 44100 at
    // 1/44100.
    packet->stream_index = target->index;
    packet->pos = -1;
    av_packet_rescale_ts(packet.get(), source->time_base, target->time_base);
    result = av_interleaved_write_frame(out.get(), packet.get());  // takes the packet's data
    // Output is buffered, so a failed write may show only in the I/O context's error, possibly
    // packets later. An error after a cancel is most likely the interruption itself and counts as
    // cancelled.
    if (result < 0 || out->pb->error < 0) {
      if (cancelRequested) return cancelled;
      return failed("writing " + destination.filename().string() + ": " +
                    ffmpeg::errorText(result < 0 ? result : out->pb->error));
    }
  }
  // For an announced 100 s the slack is 0.5 + 2 = 2.5 s: a copy that reaches 97 s fails, one that
  // reaches 98 s passes.
  if (durationAnnounced && reached + kTruncationSlackSeconds + kTruncationSlackShare * expected < expected) {
    char text[96];
    std::snprintf(text, sizeof text, ": truncated, the audio ends after %.1f s of %.1f s", reached, expected);
    return failed(name + text);
  }

  // The trailer may hold the container's index, and closing flushes the last buffered bytes, so a
  // full disk can show first in any of these steps. All must succeed before commit gives the file
  // its name; otherwise an incomplete copy would look finished.
  result = av_write_trailer(out.get());
  if (result >= 0 && out->pb->error < 0) result = out->pb->error;
  if (result >= 0) result = avio_closep(&out->pb);
  if (cancelRequested) return cancelled;
  if (result < 0) return failed("writing " + destination.filename().string() + ": " + ffmpeg::errorText(result));
  return commit(temporary);
}

// Decodes the audio, converts it to kLpcmChannels channels of 16-bit samples at kLpcmRate, and
// writes them bare, with no header. Data flows from packet to decoder to resampler to file, and
// each stage may hold some back, so all are emptied in that order at the end.
Outcome AudioExport::State::decodeToLpcm() {
  const auto cancelled = Outcome{Status::cancelled, std::nullopt};
  const std::string name = input.filename().string();
  Input in;
  if (auto stopped = openInput(in)) return *stopped;
  int result = 0;
  const AVCodec* decoder = nullptr;
  // Also looks for a decoder, so a stream that this FFmpeg cannot decode is not chosen.
  int audioIndex = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (audioIndex < 0 || !decoder) return failed(name + ": no audio track this FFmpeg decodes");
  const AVStream* source = in->streams[audioIndex];

  ffmpeg::CodecContext decoding(avcodec_alloc_context3(decoder));
  if (!decoding || avcodec_parameters_to_context(decoding.get(), source->codecpar) < 0) return failed("out of memory");
  if ((result = avcodec_open2(decoding.get(), decoder, nullptr)) < 0) {
    return failed(name + ": cannot decode (" + ffmpeg::errorText(result) + ")");
  }
  AVChannelLayout inLayout{};
  // Some sources give only a number of channels and not which speakers they are for. The resampler
  // needs a real layout, so the usual one for that number is taken, with at least one channel.
  if (decoding->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&inLayout, std::max(1, decoding->ch_layout.nb_channels));
  } else if (av_channel_layout_copy(&inLayout, &decoding->ch_layout) < 0) {
    return failed("out of memory");
  }
  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, kLpcmChannels);
  SwrContext* rawResampler = nullptr;
  result = swr_alloc_set_opts2(&rawResampler, &outLayout, AV_SAMPLE_FMT_S16, kLpcmRate, &inLayout,
                               decoding->sample_fmt, decoding->sample_rate, 0, nullptr);
  // The resampler has its own copies of the layouts, so both are released before the result is
  // judged, which covers the failing path too.
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  ffmpeg::Resampler resampler(rawResampler);
  if (result < 0 || !resampler || swr_init(resampler.get()) < 0) return failed(name + ": cannot resample its audio");

  TemporaryFile temporary(destination);
  if (temporary.path().empty()) {
    return failed("cannot write in " + destination.parent_path().string() + ": " + std::strerror(temporary.error()));
  }
  // Declared after the temporary file, so an early return closes it before the hidden file is
  // removed.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temporary.path().c_str(), "wb"), &std::fclose);
  if (!file) return failed("cannot write " + temporary.path().string() + ": " + std::strerror(errno));

  // The duration serves only to show progress here.
  const double timeBase = av_q2d(source->time_base);
  double expected = 0;
  if (source->duration != AV_NOPTS_VALUE && source->duration > 0) {
    expected = static_cast<double>(source->duration) * timeBase;
  } else if (in->duration != AV_NOPTS_VALUE && in->duration > 0) {
    expected = static_cast<double>(in->duration) / AV_TIME_BASE;
  }
  std::vector<uint8_t> samples;
  // Converts what the resampler gives for `frame` (null: what it still holds) and appends it.
  auto write = [&](const AVFrame* frame) -> bool {
    // An upper limit for the samples per channel that this call can give, including those held
    // from earlier frames. The buffer is sized by it, at two bytes for each sample of each
    // channel.
    const int room = swr_get_out_samples(resampler.get(), frame ? frame->nb_samples : 0);
    if (room <= 0) return true;
    samples.resize(static_cast<size_t>(room) * kLpcmChannels * 2);
    // The output format is interleaved, so one pointer serves all channels.
    uint8_t* out = samples.data();
    const int made = swr_convert(resampler.get(), &out, room, frame ? const_cast<const uint8_t**>(frame->extended_data)
                                                                     : nullptr,
                                 frame ? frame->nb_samples : 0);
    if (made < 0) return false;
    // Usually less than the room asked for; only what was really made is written.
    const size_t bytes = static_cast<size_t>(made) * kLpcmChannels * 2;
    // LPCM is big-endian; the resampler writes the machine's order.
    for (size_t at = 0; at + 1 < bytes; at += 2) std::swap(samples[at], samples[at + 1]);
    return std::fwrite(samples.data(), 1, bytes, file.get()) == bytes;
  };
  ffmpeg::Packet packet(av_packet_alloc());
  ffmpeg::Frame frame(av_frame_alloc());
  if (!packet || !frame) return failed("out of memory");
  const int64_t origin = source->start_time != AV_NOPTS_VALUE ? source->start_time : 0;
  // Drains the decoder's frames into the file; false on a write or conversion error.
  auto drain = [&]() -> std::optional<Outcome> {
    for (;;) {
      const int got = avcodec_receive_frame(decoding.get(), frame.get());
      // A packet may yield no frame, one or several. EAGAIN means that the decoder wants more
      // input, and EOF that it has given its last frame; neither is an error.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return std::nullopt;
      if (got < 0) return failed(name + ": damaged audio data (" + ffmpeg::errorText(got) + ")");
      if (frame->pts != AV_NOPTS_VALUE && expected > 0) {
        const double reached = static_cast<double>(frame->pts - origin) * timeBase;
        progress = static_cast<float>(std::clamp(reached / expected, 0.0, 1.0));
      }
      // The result is kept so that the frame is released on both paths before returning.
      const bool written = write(frame.get());
      av_frame_unref(frame.get());
      if (!written) return failed("writing " + destination.filename().string() + ": " + std::strerror(errno));
    }
  };
  for (;;) {
    if (cancelRequested) return cancelled;
    result = av_read_frame(in.get(), packet.get());
    if (cancelRequested) return cancelled;
    if (result == AVERROR_EOF) break;
    if (result < 0) return failed(name + ": unreadable (" + ffmpeg::errorText(result) + ")");
    if (packet->stream_index != audioIndex) {
      av_packet_unref(packet.get());
      continue;
    }
    result = avcodec_send_packet(decoding.get(), packet.get());
    // The decoder keeps its own reference to the data, so the packet can be released at once and
    // used for the next read.
    av_packet_unref(packet.get());
    if (result < 0 && result != AVERROR(EAGAIN)) return failed(name + ": damaged audio data");
    if (auto outcome = drain()) return *outcome;
  }
  // A null packet tells the decoder that the input has ended, so that it gives up the frames it
  // was holding. They must pass through the resampler before the resampler is emptied, or the end
  // of the audio would be missing or out of order.
  avcodec_send_packet(decoding.get(), nullptr);
  if (auto outcome = drain()) return *outcome;
  if (!write(nullptr)) return failed("writing " + destination.filename().string() + ": " + std::strerror(errno));
  // Closed by hand because the last buffered bytes are written here and may fail. Releasing the
  // pointer first keeps the deleter from closing the file again.
  if (std::fclose(file.release()) != 0) {
    return failed("writing " + destination.filename().string() + ": " + std::strerror(errno));
  }
  if (cancelRequested) return cancelled;
  return commit(temporary);
}

// The one place where a finished copy gets its name. cancel() takes the same mutex, so a cancel
// comes either before the check, and no file appears, or after the rename, and the export counts
// as completed.
Outcome AudioExport::State::commit(TemporaryFile& temporary) {
  std::lock_guard lock(mutex);
  if (cancelRequested) return {Status::cancelled, std::nullopt};
  if (int error = renameNoReplace(temporary.path(), destination); error != 0) {
    if (error == EEXIST) return failed(destination.string() + ": a file appeared there during the export");
    return failed("cannot name " + destination.string() + ": " + std::strerror(error));
  }
  temporary.keep();
  // Settled under the lock: a cancel that follows finds the export complete.
  progress = 1;
  status = Status::completed;
  return {Status::completed, std::nullopt};
}

// The thread's whole work. The error is stored before the status, so that whoever sees failed also
// finds the reason.
void AudioExport::State::run() {
  status = Status::exporting;
  Outcome outcome = format == Format::lpcm ? decodeToLpcm() : remux();
  {
    std::lock_guard lock(mutex);
    error = outcome.error;
  }
  status = outcome.status;
  // Moved out so that what the callback captured is let go when this function ends and not kept by
  // the State. It is called last and without the lock, so it may ask the export for its status or
  // error, or even destroy it.
  auto finished = std::move(completion);
  completion = nullptr;
  if (finished) finished();
}

// Expects the extension without its dot, in upper or lower case: "MP3" gives mp3, ".mp3" gives
// nothing. Raw LPCM has no extension here and has to be asked for by its Format.
std::optional<AudioExport::Format> AudioExport::formatForExtension(std::string_view extension) {
  const std::string lower = foundation::toLowerAscii(extension);
  if (lower == "mp3") return Format::mp3;
  if (lower == "m4a") return Format::m4a;
  if (lower == "mp4") return Format::mp4;
  if (lower == "wav") return Format::wav;
  if (lower == "aif" || lower == "aiff") return Format::aiff;
  return std::nullopt;
}

AudioExport::AudioExport(fs::path input, fs::path destination, Format format)
    : state_(std::make_shared<State>(std::move(input), std::move(destination), format)) {}

AudioExport::~AudioExport() {
  // Requested before the join, which would otherwise wait until the whole export had run.
  cancel();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the thread holds the state and ends right after the completion
  } else {
    thread_.join();
  }
}

bool AudioExport::start(Completion completion) {
  {
    std::lock_guard lock(state_->mutex);
    // Refuses a second start, even after a failure, and a destination that is already taken. A
    // file that appears there later is caught by the rename in commit.
    if (state_->started || occupied(state_->destination)) return false;
    state_->started = true;
    state_->completion = std::move(completion);
    state_->status = Status::waiting;
  }
  try {
    // The thread captures the shared state and not this object, so it can finish even when the
    // AudioExport is destroyed from within the completion.
    thread_ = std::thread([state = state_] { state->run(); });
  } catch (const std::system_error& error) {
    std::lock_guard lock(state_->mutex);
    // The completion is dropped without being called: a false return is the caller's only notice,
    // with the reason in error().
    state_->completion = nullptr;
    state_->error = std::string("cannot start the export: ") + error.what();
    state_->status = Status::failed;
    return false;
  }
  return true;
}

// Only leaves the request and returns; the thread notices it at its next check or blocked read. It
// may wait briefly for a commit in progress, and after that commit it changes nothing.
void AudioExport::cancel() {
  std::lock_guard lock(state_->mutex);
  state_->cancelRequested = true;
}

AudioExport::Status AudioExport::status() const {
  return state_->status;
}

float AudioExport::progress() const {
  return state_->progress;
}

std::optional<std::string> AudioExport::error() const {
  // The text is no atomic, so it is copied under the lock while the thread may be storing it.
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

// The reference points into the shared state and is valid as long as this object lives.
const fs::path& AudioExport::destination() const {
  return state_->destination;
}

}  // namespace media
