#include "platform/media/PlayerEngine.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/AudioSession.h"
#include "platform/media/FFmpegHandles.h"
#include "platform/media/FFmpegHelpers.h"
#include "platform/media/FFmpegLog.h"
#include "platform/media/HeapTrim.h"
#include "platform/media/NullAudioOutput.h"
#include "platform/media/PictureBuffer.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace media {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr size_t kQueuedPacketsEnough = PlayerEngine::queuedPacketsEnough;
constexpr size_t kQueuedBytesMax = PlayerEngine::queuedBytesMax;
// Sound is written in pieces of this many frames (about 21 ms at 48 kHz), so a pause and the
// clock react within that.
constexpr size_t kAudioChunkFrames = 1024;
// A frame later than this behind the clock is not converted (the picture catches up instead).
constexpr double kLateFrameSeconds = 0.15;
// Between updates the sound clock runs on the wall clock, but never further than this past the
// last sound handed over (an output that stopped taking sound stops the clock).
constexpr double kClockRunAhead = 0.25;
// A queue empty for this long while playing reports the load state stalled.
constexpr double kStallAfterSeconds = 0.3;
// The longest wait in one piece: every wait re-checks stop, seek and pause after it.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// The player's own lines go where FFmpeg's do (under "ffmpeg"), straight to the log: a player that
// is only being set up loads no FFmpeg for them, and one without FFmpeg still says why it failed.
void logLine(foundation::LogLevel level, const std::string& text) {
  foundation::writeLog(level, "ffmpeg", "player: " + text);
}

bool knownOption(const AVClass* cls, const std::string& key) {
  return av_opt_find(&cls, key.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

ffmpeg::Dictionary dictionaryOf(const std::map<std::string, std::string>& options, const AVClass* cls,
                                const char* kind) {
  AVDictionary* dictionary = nullptr;
  for (const auto& [key, value] : options) {
    if (!knownOption(cls, key)) {
      logLine(foundation::LogLevel::warning, "ignoring unknown " + std::string(kind) + " option \"" + key + "\"");
      continue;
    }
    av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
  }
  return ffmpeg::Dictionary(dictionary);
}

// FFmpeg's name for what we were given: plain paths and file URLs (decoded to their path) name a
// local file; other URLs go to FFmpeg as they are.
std::string ffmpegUrl(const std::string& url) {
  if (foundation::hasScheme(url, "file")) {
    if (auto parsed = foundation::Url::parse(url); parsed && parsed->isFileUrl()) {
      return ffmpeg::fileUrl(parsed->filePath());
    }
    return url;
  }
  if (url.find("://") != std::string::npos) return url;
  return ffmpeg::fileUrl(url);
}

std::optional<std::string> descriptorName(const AVStream* stream) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
  if (!descriptor) return std::nullopt;
  return std::string(descriptor->name);
}

double nowSeconds() {
  return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

}  // namespace

struct PlayerEngine::Impl {
  struct Entry {
    ffmpeg::Packet packet;  // null for a marker
    bool flush = false;     // a seek happened: drop decoder state, skip to `target`
    bool end = false;       // no more packets
    double target = 0;
    uint64_t seekId = 0;
  };
  struct Queue {
    std::deque<Entry> entries;
    size_t bytes = 0;
  };

  std::string url;
  Options options;
  std::weak_ptr<PlayerEngine> self;

  // Guards everything below that more than one thread touches, except where noted.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> abort{false};
  std::atomic<int64_t> deadlineNs{0};  // network reads give up after it (0: none)
  bool started = false;
  bool playing = false;
  bool playRequested = false;
  std::optional<double> seekTarget;
  uint64_t requestedSeekId = 0;
  std::atomic<uint64_t> serial{0};  // grows with every seek request; decoders drop older work
  Queue audioQueue;
  Queue videoQueue;
  bool audioEnded = false;
  bool videoEnded = false;
  bool completedReported = false;
  std::optional<Error> error;
  // Set by the demux thread before `prepared`; read-only afterwards.
  bool hasAudio = false;
  bool hasVideo = false;
  graphics::Size naturalSize;
  std::optional<std::string> videoCodec;
  std::optional<std::string> audioCodec;

  // Demux thread (created before the decoders start, released after they are joined).
  ffmpeg::Input input;
  int audioIndex = -1;
  int videoIndex = -1;
  double startTime = 0;
  int rotation = 0;
  ffmpeg::CodecContext audioDecoder;
  ffmpeg::CodecContext videoDecoder;
  std::unique_ptr<AudioOutput> output;  // audio thread after start

  // The playback clock.
  mutable std::mutex clockMutex;
  double clockBase = 0;
  double clockAnchor = 0;  // wall seconds when clockBase was true
  bool clockRunning = false;
  bool clockCapped = false;  // sound drives it: run ahead at most kClockRunAhead

  std::atomic<int> decoderThreads{0};

  // Pictures: the video thread fills `back`, swaps it with `front` under frameMutex.
  mutable std::mutex frameMutex;
  PictureBuffer front;
  PictureBuffer back;
  PictureBuffer rotated;
  // What the three hold, as the video thread (the only one that resizes them while it runs) last
  // counted it: holding() reads this rather than buffers that thread may be resizing.
  std::atomic<size_t> pictureBytes{0};
  void countPictures() { pictureBytes.store(front.capacity() + back.capacity() + rotated.capacity()); }
  int frontWidth = 0;
  int frontHeight = 0;
  uint64_t imageSerial = 0;
  graphics::Image image;

  std::atomic<bool> seekCompletionPending{false};
  std::atomic<uint64_t> pendingSeekId{0};

  double clockNow() const {
    std::lock_guard lock(clockMutex);
    if (!clockRunning) return clockBase;
    double elapsed = nowSeconds() - clockAnchor;
    if (clockCapped) elapsed = std::min(elapsed, kClockRunAhead);
    return clockBase + std::max(0.0, elapsed);
  }
  void setClock(double value, std::optional<bool> capped = std::nullopt) {
    std::lock_guard lock(clockMutex);
    clockBase = value;
    clockAnchor = nowSeconds();
    if (capped) clockCapped = *capped;
  }
  // The sound thread's progress: where the sound handed over is heard now. Left out while the
  // clock stands, so that the piece the sound thread was writing when a pause came does not move a
  // paused position (a thread that was late moves it by up to kClockRunAhead); the first piece
  // after a resume sets it.
  void followSound(double value) {
    std::lock_guard lock(clockMutex);
    if (!clockRunning) return;
    clockBase = value;
    clockAnchor = nowSeconds();
  }
  void runClock(bool run) {
    std::lock_guard lock(clockMutex);
    if (run == clockRunning) return;
    if (!run) {
      double elapsed = nowSeconds() - clockAnchor;
      if (clockCapped) elapsed = std::min(elapsed, kClockRunAhead);
      clockBase += std::max(0.0, elapsed);
    }
    clockAnchor = nowSeconds();
    clockRunning = run;
  }

  static int interrupted(void* opaque) {
    auto* impl = static_cast<Impl*>(opaque);
    if (impl->abort.load()) return 1;
    const int64_t deadline = impl->deadlineNs.load();
    return deadline != 0 && SteadyClock::now().time_since_epoch().count() > deadline;
  }
  void armDeadline(double seconds) {
    deadlineNs.store(
        (SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds)))
            .time_since_epoch()
            .count());
  }

  // Waits for the next entry; absent when stopping. Reports stalls while it waits.
  std::optional<Entry> pop(Queue& queue, const bool& ended, PlayerEngine& engine) {
    std::unique_lock lock(mutex);
    const auto waitStart = SteadyClock::now();
    bool reportedStall = false;
    while (queue.entries.empty() && !abort.load()) {
      changed.wait_for(lock, kWaitSlice);
      if (!reportedStall && playing && !ended && queue.entries.empty() &&
          SteadyClock::now() - waitStart > std::chrono::duration<double>(kStallAfterSeconds)) {
        reportedStall = true;
        lock.unlock();
        engine.setLoadState(LoadState::stalled);
        lock.lock();
      }
    }
    if (abort.load()) return std::nullopt;
    Entry entry = std::move(queue.entries.front());
    queue.entries.pop_front();
    if (entry.packet) queue.bytes -= size_t(entry.packet->size);
    changed.notify_all();
    lock.unlock();
    if (reportedStall) engine.setLoadState(LoadState::playable);
    return entry;
  }

  // Waits while paused; false when stopping or when a seek made the current work stale.
  bool waitWhilePaused(uint64_t mySerial) {
    std::unique_lock lock(mutex);
    while (!playing && !abort.load() && serial.load() == mySerial) changed.wait_for(lock, kWaitSlice);
    return !abort.load() && serial.load() == mySerial;
  }

  // Waits until the clock reaches `pts` while playing; false when stopping or stale.
  bool waitForClock(double pts, uint64_t mySerial) {
    if (!options.realTime) return !abort.load() && serial.load() == mySerial;
    while (true) {
      if (!waitWhilePaused(mySerial)) return false;
      const double delay = pts - clockNow();
      if (delay <= 0) return true;
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::min(std::chrono::duration<double>(delay), std::chrono::duration<double>(kWaitSlice)));
      if (abort.load() || serial.load() != mySerial) return false;
    }
  }

  void reportSeekDone(PlayerEngine& engine) {
    if (seekCompletionPending.exchange(false)) {
      engine.post({EventType::seekCompleted, engine.state(), engine.loadState(), pendingSeekId.load()});
    }
  }
};

bool PlayerEngine::applyPlayerOption(Options& options, const std::string& key, int64_t value) {
  if (key == "an")
    options.noAudio = value != 0;
  else if (key == "vn")
    options.noVideo = value != 0;
  else if (key == "start-on-prepared")
    options.autoplay = value != 0;
  else {
    logLine(foundation::LogLevel::warning, "ignoring unknown player option \"" + key + "\"");
    return false;
  }
  return true;
}

std::shared_ptr<PlayerEngine> PlayerEngine::make(std::string url, Options options) {
  std::shared_ptr<PlayerEngine> engine(new PlayerEngine(std::move(url), std::move(options)));
  engine->impl_->self = engine;
  return engine;
}

PlayerEngine::PlayerEngine(std::string url, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->url = std::move(url);
  impl_->options = std::move(options);
}

PlayerEngine::~PlayerEngine() {
  impl_->abort.store(true);
  impl_->changed.notify_all();
  if (demuxThread_.joinable()) demuxThread_.join();
  if (audioThread_.joinable()) audioThread_.join();
  if (videoThread_.joinable()) videoThread_.join();
  // Everything the playback used goes here; then the allocator gives it back.
  impl_.reset();
  trimHeap();
}

void PlayerEngine::setEventHandler(EventHandler handler) {
  handler_ = std::move(handler);
}

void PlayerEngine::post(Event event) {
  dispatch::main().async([weak = impl_->self, event] {
    auto self = weak.lock();
    if (!self || !self->handler_) return;
    // A copy: the handler may shut the engine down, which clears the stored one while it runs.
    const auto handler = self->handler_;
    handler(event);
  });
}

void PlayerEngine::setState(State state) {
  State previous = state_.load();
  while (true) {
    // Stopped and failed are final: nothing late from a thread may leave them.
    if (previous == state || previous == State::stopped || previous == State::failed) return;
    if (state_.compare_exchange_weak(previous, state)) break;
  }
  post({EventType::stateChanged, state, loadState()});
}

void PlayerEngine::setLoadState(LoadState state) {
  if (loadState_.exchange(state) == state) return;
  post({EventType::loadStateChanged, this->state(), state});
}

void PlayerEngine::fail(int code, const std::string& message) {
  {
    std::lock_guard lock(impl_->mutex);
    const State now = state_.load();
    if (now == State::stopped || now == State::failed) return;
    impl_->error = Error{code, message};
    impl_->playing = false;
  }
  logLine(foundation::LogLevel::error, message + " (" + impl_->url + ")");
  impl_->runClock(false);
  setState(State::failed);
  post({EventType::failed, State::failed, loadState()});
  impl_->abort.store(true);
  impl_->changed.notify_all();
}

std::optional<PlayerEngine::Error> PlayerEngine::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

double PlayerEngine::position() const {
  const double value = impl_->clockNow();
  const double known = duration();
  if (std::isfinite(known) && known > 0) return std::clamp(value, 0.0, known);
  return std::max(0.0, value);
}

graphics::Size PlayerEngine::naturalSize() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->naturalSize;
}
std::optional<std::string> PlayerEngine::videoCodec() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->videoCodec;
}
std::optional<std::string> PlayerEngine::audioCodec() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->audioCodec;
}
bool PlayerEngine::hasAudio() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hasAudio;
}
bool PlayerEngine::hasVideo() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hasVideo;
}

graphics::Image PlayerEngine::currentFrame() {
  std::lock_guard lock(impl_->frameMutex);
  const uint64_t shown = framesShown_.load();
  if (shown != impl_->imageSerial && impl_->frontWidth > 0) {
    auto image =
        graphics::Image::fromRGBA(impl_->frontWidth, impl_->frontHeight, impl_->front.rows(), impl_->front.stride());
    if (image) impl_->image = *image;
    impl_->imageSerial = shown;
  }
  return impl_->image;
}

void PlayerEngine::prepare() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started) return;
    impl_->started = true;
  }
  setState(State::preparing);
  demuxThread_ = std::thread([this] { demuxMain(); });
}

void PlayerEngine::play() {
  const State now = state();
  if (now == State::idle || now == State::preparing) {
    std::lock_guard lock(impl_->mutex);
    impl_->playRequested = true;
    return;
  }
  if (now == State::completed) seek(0);
  if (now != State::ready && now != State::paused && now != State::completed) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->playing = true;
  }
  impl_->runClock(true);
  setState(State::playing);
  impl_->changed.notify_all();
}

void PlayerEngine::pause() {
  const State now = state();
  if (now == State::idle || now == State::preparing) {
    std::lock_guard lock(impl_->mutex);
    impl_->playRequested = false;
    return;
  }
  if (now != State::playing) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->playing = false;
  }
  impl_->runClock(false);
  setState(State::paused);
  impl_->changed.notify_all();
}

void PlayerEngine::stop() {
  setState(State::stopped);
  impl_->abort.store(true);
  impl_->changed.notify_all();
  if (demuxThread_.joinable()) demuxThread_.join();
  if (audioThread_.joinable()) audioThread_.join();
  if (videoThread_.joinable()) videoThread_.join();
  impl_->runClock(false);
  // The threads are gone: nothing reads these any more.
  impl_->output.reset();
  impl_->audioDecoder.reset();
  impl_->videoDecoder.reset();
  impl_->input.reset();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto* queue : {&impl_->audioQueue, &impl_->videoQueue}) {
      queue->entries.clear();
      queue->bytes = 0;
    }
  }
  {
    // The latest picture stays for a view that still shows it; the buffers behind it go.
    std::lock_guard lock(impl_->frameMutex);
    if (impl_->imageSerial != framesShown_.load() && impl_->frontWidth > 0) {
      auto image =
          graphics::Image::fromRGBA(impl_->frontWidth, impl_->frontHeight, impl_->front.rows(), impl_->front.stride());
      if (image) impl_->image = *image;
      impl_->imageSerial = framesShown_.load();
    }
    impl_->front.release();
    impl_->back.release();
    impl_->rotated.release();
    impl_->countPictures();
    impl_->frontWidth = impl_->frontHeight = 0;
  }
  trimHeap();
}

PlayerEngine::Holding PlayerEngine::holding() const {
  Holding held;
  {
    std::lock_guard lock(impl_->mutex);
    auto packets = [](const Impl::Queue& queue) {
      return size_t(std::count_if(queue.entries.begin(), queue.entries.end(),
                                  [](const Impl::Entry& entry) { return entry.packet != nullptr; }));
    };
    held.audioPackets = packets(impl_->audioQueue);
    held.videoPackets = packets(impl_->videoQueue);
    held.packetBytes = impl_->audioQueue.bytes + impl_->videoQueue.bytes;
  }
  held.pictureBytes = impl_->pictureBytes.load();
  held.decoderThreads = impl_->decoderThreads.load();
  return held;
}

uint64_t PlayerEngine::seek(double seconds) {
  if (!std::isfinite(seconds)) seconds = 0;
  const double known = duration();
  seconds = std::max(0.0, seconds);
  if (std::isfinite(known) && known > 0) seconds = std::min(seconds, known);
  uint64_t id;
  {
    std::lock_guard lock(impl_->mutex);
    id = ++impl_->requestedSeekId;
    impl_->seekTarget = seconds;
    impl_->serial.fetch_add(1);
  }
  impl_->setClock(seconds, hasAudio());
  impl_->changed.notify_all();
  return id;
}

void PlayerEngine::demuxMain() {
  Impl& impl = *impl_;
  if (!FFmpegLog::install()) return fail(AVERROR(ENOSYS), "cannot open: FFmpeg is not available");
  const std::string url = ffmpegUrl(impl.url);

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail(AVERROR(ENOMEM), "cannot allocate the demuxer");
  raw->interrupt_callback = {&Impl::interrupted, &impl};
  auto formatOptions = dictionaryOf(impl.options.format, avformat_get_class(), "format");
  AVDictionary* optionsRaw = formatOptions.release();
  impl.armDeadline(impl.options.networkTimeout);
  int result = avformat_open_input(&raw, url.c_str(), nullptr, &optionsRaw);  // frees raw on failure
  formatOptions.reset(optionsRaw);
  // Owned before anything may return: a stop that comes as the open completes leaves nothing open.
  if (result >= 0) impl.input.reset(raw);
  if (impl.options.openedForTesting) impl.options.openedForTesting(impl.abort);
  if (impl.abort.load()) return;
  if (result < 0) return fail(result, "cannot open: " + ffmpeg::errorText(result));
  impl.armDeadline(impl.options.networkTimeout);
  result = avformat_find_stream_info(raw, nullptr);
  if (impl.abort.load()) return;
  if (result < 0) return fail(result, "cannot read the streams: " + ffmpeg::errorText(result));

  auto openDecoder = [&](int index, bool threads) -> ffmpeg::CodecContext {
    const AVStream* stream = raw->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    context->pkt_timebase = stream->time_base;
    // FFmpeg's own choice would be a thread per core and one more, each holding a picture.
    if (threads) {
      context->thread_count = std::clamp(int(std::thread::hardware_concurrency()), 1, maxDecoderThreads);
    }
    auto codecOptions = dictionaryOf(impl.options.codec, avcodec_get_class(), "codec");
    AVDictionary* codecRaw = codecOptions.release();
    const int opened = avcodec_open2(context.get(), codec, &codecRaw);
    av_dict_free(&codecRaw);
    if (opened < 0) return nullptr;
    if (threads) impl.decoderThreads.store(context->thread_count);
    return context;
  };

  if (!impl.options.noVideo) {
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0 && !(raw->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      impl.videoDecoder = openDecoder(index, true);
      if (impl.videoDecoder)
        impl.videoIndex = index;
      else
        logLine(foundation::LogLevel::warning, "no decoder for the video stream; playing without picture");
    }
  }
  if (!impl.options.noAudio) {
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, impl.videoIndex, nullptr, 0);
    if (index >= 0) {
      impl.audioDecoder = openDecoder(index, false);
      if (impl.audioDecoder)
        impl.audioIndex = index;
      else
        logLine(foundation::LogLevel::warning, "no decoder for the audio stream; playing without sound");
    }
  }
  if (impl.audioIndex < 0 && impl.videoIndex < 0) {
    return fail(errorNoPlayableStream, "no playable audio or video stream");
  }

  impl.startTime = raw->start_time != AV_NOPTS_VALUE ? double(raw->start_time) / AV_TIME_BASE : 0.0;
  duration_.store(raw->duration != AV_NOPTS_VALUE && raw->duration > 0 ? double(raw->duration) / AV_TIME_BASE
                                                                       : kInfinity);
  if (impl.audioIndex >= 0) {
    impl.output = AudioOutput::make({48000, 2}, "BeamoraPRO player");
    if (!impl.options.realTime) impl.output = std::make_unique<NullAudioOutput>(impl.output->format(), false);
  }
  {
    std::lock_guard lock(impl.mutex);
    impl.hasAudio = impl.audioIndex >= 0;
    impl.hasVideo = impl.videoIndex >= 0;
    impl.audioEnded = !impl.hasAudio;
    impl.videoEnded = !impl.hasVideo;
    if (impl.hasVideo) {
      const AVStream* stream = raw->streams[impl.videoIndex];
      impl.rotation = ffmpeg::clockwiseRotation(stream);
      const double width = stream->codecpar->width;
      const double height = stream->codecpar->height;
      impl.naturalSize = impl.rotation % 180 == 0 ? graphics::Size{width, height} : graphics::Size{height, width};
      impl.videoCodec = descriptorName(stream);
    }
    if (impl.hasAudio) impl.audioCodec = descriptorName(raw->streams[impl.audioIndex]);
  }
  impl.setClock(0, impl.audioIndex >= 0);
  if (impl.audioIndex >= 0) audioThread_ = std::thread([this] { audioMain(); });
  if (impl.videoIndex >= 0) videoThread_ = std::thread([this] { videoMain(); });

  setState(State::ready);
  setLoadState(LoadState::playable);
  post({EventType::prepared, State::ready, LoadState::playable});
  bool autoplay;
  {
    std::lock_guard lock(impl.mutex);
    autoplay = impl.options.autoplay || impl.playRequested;
  }
  if (autoplay) {
    dispatch::main().async([weak = impl.self] {
      if (auto self = weak.lock()) self->play();
    });
  }

  ffmpeg::Packet packet(av_packet_alloc());
  bool ended = false;
  while (!impl.abort.load()) {
    std::optional<double> target;
    uint64_t seekId = 0;
    {
      std::unique_lock lock(impl.mutex);
      auto full = [&] {
        if (impl.audioQueue.bytes + impl.videoQueue.bytes > kQueuedBytesMax) return true;
        return (impl.audioIndex < 0 || impl.audioQueue.entries.size() >= kQueuedPacketsEnough) &&
               (impl.videoIndex < 0 || impl.videoQueue.entries.size() >= kQueuedPacketsEnough);
      };
      while (!impl.abort.load() && !impl.seekTarget && (ended || full())) impl.changed.wait_for(lock, kWaitSlice);
      if (impl.abort.load()) break;
      if (impl.seekTarget) {
        target = impl.seekTarget;
        seekId = impl.requestedSeekId;
        impl.seekTarget.reset();
      }
    }
    if (target) {
      const auto timestamp = int64_t((*target + impl.startTime) * AV_TIME_BASE);
      impl.armDeadline(impl.options.networkTimeout);
      const int sought = avformat_seek_file(raw, -1, INT64_MIN, timestamp, timestamp, 0);
      if (sought < 0) logLine(foundation::LogLevel::warning, "seek failed: " + ffmpeg::errorText(sought));
      ended = false;
      {
        std::lock_guard lock(impl.mutex);
        impl.seekCompletionPending.store(true);
        impl.pendingSeekId.store(seekId);
        for (auto* queue : {&impl.audioQueue, &impl.videoQueue}) {
          queue->entries.clear();
          queue->bytes = 0;
          Impl::Entry flush;
          flush.flush = true;
          flush.target = *target;
          flush.seekId = seekId;
          queue->entries.push_back(std::move(flush));
        }
        impl.audioEnded = impl.audioIndex < 0;
        impl.videoEnded = impl.videoIndex < 0;
        impl.completedReported = false;
      }
      if (state() == State::completed) setState(State::paused);
      impl.changed.notify_all();
      continue;
    }

    impl.armDeadline(impl.options.networkTimeout);
    result = av_read_frame(raw, packet.get());
    if (impl.abort.load()) break;
    if (result == AVERROR(EAGAIN)) continue;
    if (result == AVERROR_EOF || (result < 0 && raw->pb && avio_feof(raw->pb) && !raw->pb->error)) {
      ended = true;
      std::lock_guard lock(impl.mutex);
      for (auto* queue : {&impl.audioQueue, &impl.videoQueue}) {
        Impl::Entry end;
        end.end = true;
        queue->entries.push_back(std::move(end));
      }
      impl.changed.notify_all();
      continue;
    }
    if (result < 0) return fail(result, "reading the stream failed: " + ffmpeg::errorText(result));

    Impl::Queue* queue = packet->stream_index == impl.audioIndex   ? &impl.audioQueue
                         : packet->stream_index == impl.videoIndex ? &impl.videoQueue
                                                                   : nullptr;
    if (!queue) {
      av_packet_unref(packet.get());
      continue;
    }
    if (packet->pts != AV_NOPTS_VALUE) {
      const AVStream* stream = raw->streams[packet->stream_index];
      const double pts = double(packet->pts) * av_q2d(stream->time_base) - impl.startTime;
      buffered_.store(std::max(buffered_.load(), pts));
    }
    Impl::Entry entry;
    entry.packet.reset(av_packet_alloc());
    av_packet_move_ref(entry.packet.get(), packet.get());
    std::lock_guard lock(impl.mutex);
    queue->bytes += size_t(entry.packet->size);
    queue->entries.push_back(std::move(entry));
    impl.changed.notify_all();
  }
}

void PlayerEngine::markEnded(bool audio) {
  {
    std::lock_guard lock(impl_->mutex);
    (audio ? impl_->audioEnded : impl_->videoEnded) = true;
    // The last stream to end completes the playback, once.
    if (!impl_->audioEnded || !impl_->videoEnded || impl_->completedReported) return;
    impl_->completedReported = true;
    impl_->playing = false;
  }
  impl_->runClock(false);
  setState(State::completed);
  post({EventType::completed, State::completed, loadState()});
}

void PlayerEngine::audioMain() {
  Impl& impl = *impl_;
  AVCodecContext* decoder = impl.audioDecoder.get();
  const AVRational timeBase = impl.input->streams[impl.audioIndex]->time_base;
  const int outRate = impl.output->format().sampleRate;
  const int outChannels = impl.output->format().channels;
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, outChannels);

  ffmpeg::Frame frame(av_frame_alloc());
  ffmpeg::Resampler resampler;
  int resamplerFormat = -1, resamplerRate = 0;
  AVChannelLayout resamplerLayout{};
  std::vector<int16_t> samples;
  uint64_t mySerial = impl.serial.load();
  double dropUntil = -kInfinity;
  double nextPts = 0;
  double writtenEnd = 0;  // stream time at the end of the sound handed to the output

  auto writeFrame = [&]() -> bool {
    double pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                     ? double(frame->best_effort_timestamp) * av_q2d(timeBase) - impl.startTime
                     : nextPts;
    const double length = frame->sample_rate > 0 ? double(frame->nb_samples) / frame->sample_rate : 0;
    nextPts = pts + length;
    if (pts + length < dropUntil) return true;
    dropUntil = -kInfinity;
    impl.reportSeekDone(*this);

    if (!resampler || resamplerFormat != frame->format || resamplerRate != frame->sample_rate ||
        av_channel_layout_compare(&resamplerLayout, &frame->ch_layout) != 0) {
      SwrContext* made = nullptr;
      if (swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_S16, outRate, &frame->ch_layout,
                              AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(made) < 0) {
        swr_free(&made);
        fail(AVERROR(EINVAL), "cannot convert the sound");
        return false;
      }
      resampler.reset(made);
      resamplerFormat = frame->format;
      resamplerRate = frame->sample_rate;
      av_channel_layout_uninit(&resamplerLayout);
      av_channel_layout_copy(&resamplerLayout, &frame->ch_layout);
    }
    const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
    if (capacity <= 0) return true;
    if (samples.size() < size_t(capacity) * outChannels) samples.resize(size_t(capacity) * outChannels);
    auto* out = reinterpret_cast<uint8_t*>(samples.data());
    const int converted = swr_convert(resampler.get(), &out, capacity,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted <= 0) return true;

    // The app's volume and this player's, read per buffer so that a change is heard at once.
    const float gain = AudioSession::shared().outputVolume() * (muted_.load() ? 0.0f : volume_.load());
    if (gain < 0.999f) {
      const auto factor = int32_t(std::clamp(gain, 0.0f, 1.0f) * 32768.0f);
      for (size_t i = 0; i < size_t(converted) * outChannels; ++i) samples[i] = int16_t((samples[i] * factor) >> 15);
    }

    writtenEnd = pts;
    for (int done = 0; done < converted;) {
      if (!impl.waitWhilePaused(mySerial)) return false;
      const int count = std::min(int(kAudioChunkFrames), converted - done);
      if (!impl.output->write(samples.data() + size_t(done) * outChannels, size_t(count))) {
        logLine(foundation::LogLevel::error, "the sound output failed; going on without sound");
        impl.output = std::make_unique<NullAudioOutput>(impl.output->format(), impl.options.realTime);
      }
      done += count;
      writtenEnd += double(count) / outRate;
      if (impl.serial.load() != mySerial) return false;
      impl.followSound(writtenEnd - impl.output->latency());
    }
    return true;
  };

  auto drainDecoder = [&] {
    avcodec_send_packet(decoder, nullptr);
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
      const bool ok = writeFrame();
      av_frame_unref(frame.get());
      if (!ok) break;
    }
    avcodec_flush_buffers(decoder);
  };

  while (auto entry = impl.pop(impl.audioQueue, impl.audioEnded, *this)) {
    if (entry->flush) {
      avcodec_flush_buffers(decoder);
      impl.output->flush();
      mySerial = impl.serial.load();
      dropUntil = entry->target;
      nextPts = entry->target;
      continue;
    }
    if (entry->end) {
      drainDecoder();
      // What the output still holds is heard before the sound counts as ended. A sound server may
      // never report an empty buffer, so the wait is bounded by what it held at the start.
      const auto giveUp = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(impl.output->latency() + 0.1));
      bool stale = false;
      while (SteadyClock::now() < giveUp) {
        if (!impl.waitWhilePaused(mySerial)) {
          stale = true;
          break;
        }
        const double latency = impl.output->latency();
        impl.followSound(writtenEnd - latency);
        if (latency <= 0.002) break;
        std::unique_lock lock(impl.mutex);
        impl.changed.wait_for(lock, kWaitSlice);
      }
      if (stale || impl.abort.load()) continue;
      impl.setClock(writtenEnd, false);
      impl.reportSeekDone(*this);
      markEnded(true);
      continue;
    }
    if (entry->packet->size == 0) continue;
    if (avcodec_send_packet(decoder, entry->packet.get()) < 0) continue;  // a damaged packet: skip it
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
      const bool ok = writeFrame();
      av_frame_unref(frame.get());
      if (!ok) break;
    }
  }
  av_channel_layout_uninit(&resamplerLayout);
  av_channel_layout_uninit(&outLayout);
}

void PlayerEngine::videoMain() {
  Impl& impl = *impl_;
  AVCodecContext* decoder = impl.videoDecoder.get();
  const AVStream* stream = impl.input->streams[impl.videoIndex];
  const AVRational timeBase = stream->time_base;
  const double frameLength = stream->avg_frame_rate.num > 0 ? 1.0 / av_q2d(stream->avg_frame_rate) : 1.0 / 25;
  const int rotation = impl.rotation;

  ffmpeg::Frame frame(av_frame_alloc());
  ffmpeg::Scaler scaler;
  // What the scaler was made for. sws_getCachedContext cannot tell: a context stores a JPEG-range
  // format (MJPEG's yuvj422p) as its plain twin, so it would make a new one, and warn about the
  // deprecated format, for every frame.
  int scaledWidth = 0, scaledHeight = 0, scaledFormat = AV_PIX_FMT_NONE;
  uint64_t mySerial = impl.serial.load();
  double dropUntil = -kInfinity;
  bool showNext = true;  // the first frame after opening or a seek is shown at once, even paused
  double lastPts = 0;

  auto present = [&]() -> bool {
    const double pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                           ? double(frame->best_effort_timestamp) * av_q2d(timeBase) - impl.startTime
                           : lastPts + frameLength;
    lastPts = pts;
    if (pts + frameLength / 2 < dropUntil) return true;
    dropUntil = -kInfinity;
    if (!showNext) {
      if (!impl.waitForClock(pts, mySerial)) return false;
      if (impl.options.realTime && impl.clockNow() - pts > kLateFrameSeconds) {
        framesLate_.fetch_add(1);
        return true;
      }
    }
    showNext = false;

    const int width = frame->width;
    const int height = frame->height;
    if (!scaler || width != scaledWidth || height != scaledHeight || frame->format != scaledFormat) {
      scaler.reset(sws_getContext(width, height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_RGBA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr));
      scaledWidth = width;
      scaledHeight = height;
      scaledFormat = frame->format;
    }
    if (!scaler) return true;
    const bool reserved = impl.back.reserve(PictureFormat::rgba, width, height);
    impl.countPictures();
    if (!reserved) return true;
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, impl.back.planes(), impl.back.strides());
    int shownWidth = width, shownHeight = height;
    if (rotation != 0) {
      const bool turned = turnRgba(impl.back, width, height, rotation, impl.rotated);
      impl.countPictures();
      if (!turned) return true;
      impl.back.swap(impl.rotated);
      if (rotation != 180) std::swap(shownWidth, shownHeight);
    }
    {
      std::lock_guard lock(impl.frameMutex);
      impl.front.swap(impl.back);
      impl.frontWidth = shownWidth;
      impl.frontHeight = shownHeight;
      framesShown_.fetch_add(1);
    }
    impl.reportSeekDone(*this);
    return true;
  };

  auto decodeAll = [&] {
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
      const bool ok = present();
      av_frame_unref(frame.get());
      if (!ok) break;
    }
  };

  while (auto entry = impl.pop(impl.videoQueue, impl.videoEnded, *this)) {
    if (entry->flush) {
      avcodec_flush_buffers(decoder);
      mySerial = impl.serial.load();
      dropUntil = entry->target;
      lastPts = entry->target;
      showNext = true;
      continue;
    }
    if (entry->end) {
      avcodec_send_packet(decoder, nullptr);
      decodeAll();
      avcodec_flush_buffers(decoder);
      // The last picture stays up for its own length before the video counts as ended.
      if (!impl.waitForClock(lastPts + frameLength, mySerial)) continue;
      impl.reportSeekDone(*this);  // a seek past the last frame ends here
      markEnded(false);
      continue;
    }
    if (avcodec_send_packet(decoder, entry->packet.get()) < 0) continue;  // a damaged packet: skip it
    decodeAll();
  }
}

}  // namespace media
