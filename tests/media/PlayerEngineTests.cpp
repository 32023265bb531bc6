#include "platform/media/PlayerEngine.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/NullAudioOutput.h"
#include "tests/media/GuardedPictures.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using media::PlayerEngine;
using State = PlayerEngine::State;
using EventType = PlayerEngine::EventType;

// Real engine threads are waited for with these bounds; clips are two seconds long.
constexpr double kPrepareLimit = peerlimits::seconds(peerlimits::kState);
constexpr double kPlayLimit = peerlimits::seconds(peerlimits::kPlaying);
// A frame more than 0.15 s behind the clock is skipped, as it must be on a slow machine. The first
// is shown at once; how many of the other 49 are shown depends only on how busy the machine is (37
// plain at a load of 25 on 8 cores, 23 to 38 under ThreadSanitizer, 7 and 2 at a load of about 30
// beside two builds), so the test asks that the picture is shown and that every frame is shown or
// left out late. How fast frames are made is the decode benchmark's figure.
constexpr size_t kFramesShownAtLeast = 1;
constexpr uint64_t kClipFrames = 50;

testsupport::MediaFolder& media() {
  static auto* folder = [] {
    auto* made = new testsupport::MediaFolder();
    auto add = [made](const std::string& name, std::vector<std::string> arguments) {
      made->addFfmpeg(name, std::move(arguments));
    };
    auto clip = [](std::vector<std::string> codecs, const std::string& size = "160x90") {
      std::vector<std::string> all = {"-f",        "lavfi",    "-i",     "testsrc=size=" + size + ":rate=25:duration=2",
                                      "-f",        "lavfi",    "-i",     "sine=frequency=440:duration=2",
                                      "-shortest", "-pix_fmt", "yuv420p"};
      all.insert(all.end(), codecs.begin(), codecs.end());
      return all;
    };
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    add("h264.mp4", clip({"-c:v", "libx264", "-c:a", "aac"}));
    // Far longer than the engine reads ahead.
    add("long.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=20", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=20", "-shortest", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac"});
    add("long-silent.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=20", "-pix_fmt", "yuv420p", "-c:v", "libx264"});
    add("hevc.mp4", clip({"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1", "-c:a", "aac"}));
    add("vp9.webm", clip({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}));
    add("eac3.mkv", clip({"-c:v", "libx264", "-c:a", "eac3"}));
    add("dts.mkv", clip({"-c:v", "libx264", "-c:a", "dca", "-strict", "-2", "-ar", "48000"}));
    auto audio = [&](std::vector<std::string> codec) {
      auto all = tone;
      all.insert(all.end(), codec.begin(), codec.end());
      return all;
    };
    // As cameras record: Motion JPEG in a QuickTime file, its pictures in JPEG's full range.
    add("mjpeg.mov",
        {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=2", "-c:v", "mjpeg", "-pix_fmt", "yuvj422p"});
    add("tone.mp3", audio({"-c:a", "libmp3lame"}));
    add("tone.flac", audio({"-c:a", "flac"}));
    made->add("turned.mp4", [made](const fs::path& file) {
      EXPECT_TRUE(testsupport::runFfmpeg(
          {"-i", (*made)("h264.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", file.string()}));
    });
    // Without its index (written last in an MP4), the file cannot be opened.
    made->add("truncated.mp4", [made](const fs::path& file) {
      const auto whole = testsupport::readFile((*made)("h264.mp4"));
      testsupport::writeFile(file, whole.substr(0, whole.size() / 2));
    });
    made->add("corrupt.mp4", [](const fs::path& file) {
      std::string noise(64 * 1024, '\0');
      uint32_t state = 12345;
      for (auto& byte : noise) byte = char((state = state * 1103515245 + 12345) >> 16);
      testsupport::writeFile(file, noise);
    });
    // A live playlist: no end mark, so its length is unknown.
    made->add("live/index.m3u8", [](const fs::path& file) {
      fs::create_directories(file.parent_path());
      EXPECT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=4", "-c:v",
                                          "libx264", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_flags",
                                          "omit_endlist", file.string()}));
    });
    return made;
  }();
  return *folder;
}

// Collects an engine's events as the main queue delivers them.
struct Recorder {
  std::vector<PlayerEngine::Event> events;
  size_t count(EventType type) const {
    size_t n = 0;
    for (const auto& event : events) n += event.type == type;
    return n;
  }
  bool has(EventType type) const { return count(type) > 0; }
};

std::shared_ptr<PlayerEngine> makeEngine(const std::string& url, Recorder& recorder,
                                         PlayerEngine::Options options = {}) {
  auto engine = PlayerEngine::make(url, std::move(options));
  engine->setEventHandler([&recorder](const PlayerEngine::Event& event) { recorder.events.push_back(event); });
  return engine;
}

// Lets real time pass while the main queue delivers events.
void waitReal(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  dispatch::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; }, seconds + 1);
}

// A loopback port that nothing listens on.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

size_t openDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class PlayerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    media::AudioOutput::setFactory(
        [](const media::AudioOutput::Format& format) { return std::make_unique<media::NullAudioOutput>(format); });
    foundation::setLogHandler([this](foundation::LogLevel, std::string_view tag, std::string_view line) {
      if (tag != "ffmpeg") return;
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    foundation::setLogHandler(nullptr);
    media::AudioOutput::setFactory(nullptr);
  }
  bool logged(const std::string& text) {
    std::lock_guard lock(logMutex_);
    for (const auto& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex logMutex_;
  std::vector<std::string> log_;
};

struct FormatCase {
  std::string file;
  double width, height;
  std::optional<std::string> video, audio;
};

std::ostream& operator<<(std::ostream& out, const FormatCase& row) {
  return out << row.file;
}

class PlayerEngineFormatTest : public PlayerEngineTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PlayerEngineFormatTest, PreparesAndPlaysToItsEndOnce) {
  const FormatCase& row = GetParam();
  Recorder recorder;
  auto engine = makeEngine(media()(row.file).string(), recorder);
  engine->prepare();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::prepared); }, kPrepareLimit));
  EXPECT_NEAR(engine->duration(), 2.0, 0.15);
  EXPECT_EQ(engine->naturalSize(), (graphics::Size{row.width, row.height}));
  EXPECT_EQ(engine->videoCodec(), row.video);
  EXPECT_EQ(engine->audioCodec(), row.audio);

  engine->play();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::completed); }, kPlayLimit))
      << "state " << int(engine->state());
  EXPECT_EQ(engine->state(), State::completed);
  EXPECT_NEAR(engine->position(), 2.0, 0.25);
  if (row.video) {
    const auto frame = engine->currentFrame();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.pixelSize(), (graphics::Size{row.width, row.height}));
  }
  waitReal(0.2);
  EXPECT_EQ(recorder.count(EventType::completed), 1u);
  EXPECT_FALSE(recorder.has(EventType::failed));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlayerEngineFormatTest,
    ::testing::Values(FormatCase{"h264.mp4", 160, 90, "h264", "aac"}, FormatCase{"hevc.mp4", 160, 90, "hevc", "aac"},
                      FormatCase{"vp9.webm", 160, 90, "vp9", "opus"}, FormatCase{"eac3.mkv", 160, 90, "h264", "eac3"},
                      FormatCase{"dts.mkv", 160, 90, "h264", "dts"}, FormatCase{"tone.mp3", 0, 0, std::nullopt, "mp3"},
                      FormatCase{"tone.flac", 0, 0, std::nullopt, "flac"},
                      // Stored landscape with a quarter turn: shown upright.
                      FormatCase{"turned.mp4", 90, 160, "h264", "aac"}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (auto& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST_F(PlayerEngineTest, PauseHoldsThePositionAndSeekLandsNearTheTarget) {
  Recorder recorder;
  auto engine = makeEngine(media()("h264.mp4").string(), recorder);
  engine->prepare();
  engine->play();  // before prepared: starts once ready
  ASSERT_TRUE(dispatch::main().runUntil([&] { return engine->position() > 0.4; }, kPrepareLimit));
  EXPECT_EQ(engine->state(), State::playing);

  engine->pause();
  const double paused = engine->position();
  waitReal(0.3);
  EXPECT_NEAR(engine->position(), paused, 0.03);
  EXPECT_EQ(engine->state(), State::paused);

  const uint64_t id = engine->seek(1.5);
  ASSERT_TRUE(dispatch::main().runUntil(
      [&] {
        for (const auto& event : recorder.events) {
          if (event.type == EventType::seekCompleted && event.seekId == id) return true;
        }
        return false;
      },
      kPrepareLimit));
  EXPECT_NEAR(engine->position(), 1.5, 0.1);
  EXPECT_EQ(engine->state(), State::paused);

  engine->play();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::completed); }, kPlayLimit));
  EXPECT_NEAR(engine->position(), 2.0, 0.25);
}

// A sound output that the test can hold in a write, as a system that does not run the sound
// thread for a while would; the clock runs on ahead of the sound meanwhile.
class HeldAudioOutput : public media::NullAudioOutput {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool holding = false;     // a write waits at the closed gate
    bool askedAfter = false;  // the latency was asked after a held write: the clock is set next
    bool heldWrite = false;
  };
  HeldAudioOutput(const Format& format, std::shared_ptr<Gate> gate) : NullAudioOutput(format), gate_(std::move(gate)) {}

  bool write(const int16_t* samples, size_t frames) override {
    {
      std::unique_lock lock(gate_->mutex);
      if (gate_->closed) {
        gate_->holding = gate_->heldWrite = true;
        gate_->changed.notify_all();
        // Bounded, so that a failed test still ends.
        gate_->changed.wait_for(lock, peerlimits::kState, [&] { return !gate_->closed; });
        gate_->holding = false;
      }
    }
    return NullAudioOutput::write(samples, frames);
  }
  double latency() override {
    {
      std::lock_guard lock(gate_->mutex);
      if (gate_->heldWrite && !gate_->closed) {
        gate_->askedAfter = true;
        gate_->changed.notify_all();
      }
    }
    return NullAudioOutput::latency();
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// The sound thread was held in a write while the clock ran on; a pause comes, then the write ends:
// the paused position stays where the pause left it.
TEST_F(PlayerEngineTest, APausedPositionHoldsWhenALateSoundThreadCatchesUp) {
  auto gate = std::make_shared<HeldAudioOutput::Gate>();
  media::AudioOutput::setFactory(
      [gate](const media::AudioOutput::Format& format) { return std::make_unique<HeldAudioOutput>(format, gate); });
  auto wait = [&gate](auto done) {
    std::unique_lock lock(gate->mutex);
    return gate->changed.wait_for(lock, std::chrono::duration<double>(kPrepareLimit), [&] { return done(*gate); });
  };
  auto setClosed = [&gate](bool closed) {
    std::lock_guard lock(gate->mutex);
    gate->closed = closed;
    gate->changed.notify_all();
  };
  Recorder recorder;
  auto engine = makeEngine(media()("h264.mp4").string(), recorder);
  engine->prepare();
  engine->play();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return engine->position() > 0.3; }, kPrepareLimit));

  setClosed(true);
  ASSERT_TRUE(wait([](const HeldAudioOutput::Gate& g) { return g.holding; }));
  waitReal(0.3);  // the clock runs on as far as it may past the sound handed over
  engine->pause();
  const double paused = engine->position();
  setClosed(false);
  ASSERT_TRUE(wait([](const HeldAudioOutput::Gate& g) { return g.askedAfter; }));
  waitReal(0.1);  // the sound thread sets the clock from what it asked, then waits while paused
  EXPECT_NEAR(engine->position(), paused, 0.03);
  EXPECT_EQ(engine->state(), State::paused);
}

TEST_F(PlayerEngineTest, WithoutSoundTheVideoRunsOnTheWallClock) {
  Recorder recorder;
  PlayerEngine::Options options;
  EXPECT_TRUE(PlayerEngine::applyPlayerOption(options, "an", 1));
  EXPECT_FALSE(PlayerEngine::applyPlayerOption(options, "videotoolbox", 1));
  EXPECT_TRUE(logged("videotoolbox"));
  auto engine = makeEngine(media()("eac3.mkv").string(), recorder, options);
  engine->prepare();
  engine->play();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::prepared); }, kPrepareLimit));
  EXPECT_FALSE(engine->hasAudio());
  EXPECT_EQ(engine->audioCodec(), std::nullopt);
  EXPECT_EQ(engine->videoCodec(), "h264");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::completed); }, kPlayLimit));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GT(took, 1.6) << "played faster than real time";
  EXPECT_NEAR(engine->position(), 2.0, 0.25);
  EXPECT_GE(engine->frameCount(), kFramesShownAtLeast);
  EXPECT_EQ(engine->frameCount() + engine->lateFrameCount(), kClipFrames) << "every frame is shown or left out late";
}

TEST_F(PlayerEngineTest, UnknownFormatOptionsAreLoggedAndLeftOut) {
  Recorder recorder;
  PlayerEngine::Options options;
  options.format = {{"probsize", "16384"}, {"probesize", "65536"}, {"auto_convert", "1"}};
  auto engine = makeEngine(media()("h264.mp4").string(), recorder, options);
  engine->prepare();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::prepared); }, kPrepareLimit));
  EXPECT_TRUE(logged("\"probsize\""));
  EXPECT_FALSE(logged("\"probesize\""));
  EXPECT_FALSE(logged("\"auto_convert\""));
}

TEST_F(PlayerEngineTest, ALiveStreamHasAnInfiniteDuration) {
  Recorder recorder;
  auto engine = makeEngine(media()("live/index.m3u8").string(), recorder);
  engine->prepare();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::prepared); }, kPrepareLimit));
  EXPECT_EQ(engine->duration(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(engine->videoCodec(), "h264");
}

TEST_F(PlayerEngineTest, UnplayableSourcesFailWithACodeAndALogLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated file", media()("truncated.mp4").string()},
      {"corrupt file", media()("corrupt.mp4").string()},
      {"missing file", (media().path() / "nothing.mp4").string()},
      {"closed port", "http://127.0.0.1:" + std::to_string(closedPort()) + "/clip.mp4"},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    Recorder recorder;
    auto engine = makeEngine(url, recorder);
    const auto started = std::chrono::steady_clock::now();
    engine->prepare();
    engine->play();
    ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::failed); }, kPrepareLimit));
    // By its own fault, not by the network timeout, however busy the machine is.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              PlayerEngine::Options{}.networkTimeout);
    EXPECT_EQ(engine->state(), State::failed);
    ASSERT_TRUE(engine->error());
    EXPECT_LT(engine->error()->code, 0);
    EXPECT_FALSE(recorder.has(EventType::prepared));
    EXPECT_TRUE(logged(url));
  }
}

TEST_F(PlayerEngineTest, AStreamThatStopsMidwayFails) {
  // A loopback server that promises the whole file, sends a quarter of it, then either goes
  // silent or hangs up.
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "connection closed" : "connection silent");
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_EQ(listen(listener, 4), 0);
    const auto whole = testsupport::readFile(media()("tone.mp3"));
    std::thread server([listener, hangUp, &whole] {
      const int client = accept(listener, nullptr, nullptr);
      if (client < 0) return;
      char request[4096];
      (void)read(client, request, sizeof request);
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(whole.size()) + "\r\n\r\n";
      (void)write(client, head.data(), head.size());
      (void)write(client, whole.data(), whole.size() / 4);
      if (!hangUp) {
        char rest[16];
        (void)read(client, rest, sizeof rest);  // until the player gives up and closes
      }
      close(client);
    });

    Recorder recorder;
    PlayerEngine::Options options;
    options.networkTimeout = 1.0;
    auto engine =
        makeEngine("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/tone.mp3", recorder, options);
    engine->prepare();
    engine->play();
    const bool ended = dispatch::main().runUntil(
        [&] { return recorder.has(EventType::failed) || recorder.has(EventType::completed); }, kPlayLimit);
    engine.reset();
    shutdown(listener, SHUT_RDWR);
    close(listener);
    server.join();
    ASSERT_TRUE(ended) << "neither an end nor a failure";
    EXPECT_TRUE(recorder.has(EventType::failed));
    EXPECT_FALSE(recorder.has(EventType::completed));
    EXPECT_TRUE(logged("failed"));
  }
}

TEST_F(PlayerEngineTest, StopAndDestructionWhilePlayingAreClean) {
  {
    SCOPED_TRACE("stop");
    Recorder recorder;
    auto engine = makeEngine(media()("h264.mp4").string(), recorder);
    engine->prepare();
    engine->play();
    ASSERT_TRUE(dispatch::main().runUntil([&] { return engine->position() > 0.3; }, kPrepareLimit));
    engine->stop();
    EXPECT_EQ(engine->state(), State::stopped);
    engine->play();
    dispatch::main().runUntilIdle();
    const auto seen = recorder.events.size();
    waitReal(0.2);
    EXPECT_EQ(engine->state(), State::stopped);
    EXPECT_EQ(recorder.events.size(), seen);
    EXPECT_FALSE(recorder.has(EventType::completed));
  }
  {
    SCOPED_TRACE("destroyed");
    Recorder recorder;
    auto engine = makeEngine(media()("vp9.webm").string(), recorder);
    engine->prepare();
    engine->play();
    ASSERT_TRUE(dispatch::main().runUntil([&] { return engine->frameCount() > 3; }, kPrepareLimit));
    const auto started = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.0);
    dispatch::main().runUntilIdle();  // events still queued find no engine
  }
}

// Paused, the engine reads ahead only until the last of its streams has its bound of packets
// queued, runs a bounded number of decoder threads and keeps one picture shown and one converted;
// a stop gives the queued packets and the picture buffers back, and the latest picture stays.
TEST_F(PlayerEngineTest, WhatItHoldsIsBoundedAndGivenBackAtTheStop) {
  struct Case {
    const char* file;
    bool sound;
  };
  for (const Case& row : {Case{"long.mp4", true}, Case{"long-silent.mp4", false}}) {
    SCOPED_TRACE(row.file);
    Recorder recorder;
    auto engine = makeEngine(media()(row.file).string(), recorder);
    engine->prepare();
    ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::prepared); }, kPrepareLimit));
    auto last = [&](const PlayerEngine::Holding& held) {
      return row.sound ? std::min(held.audioPackets, held.videoPackets) : held.videoPackets;
    };
    // The first picture shows at once; the read-ahead then fills up and stops.
    ASSERT_TRUE(dispatch::main().runUntil(
        [&] { return engine->frameCount() > 0 && last(engine->holding()) >= PlayerEngine::queuedPacketsEnough; },
        kPrepareLimit));
    waitReal(0.3);
    const auto held = engine->holding();
    EXPECT_EQ(last(held), PlayerEngine::queuedPacketsEnough);
    EXPECT_EQ(held.audioPackets > 0, row.sound);
    EXPECT_LE(held.packetBytes, PlayerEngine::queuedBytesMax);
    EXPECT_GE(held.decoderThreads, 1);
    EXPECT_LE(held.decoderThreads, PlayerEngine::maxDecoderThreads);
    // Rows padded for the converter's vectors, and room after the last.
    const size_t picture = 160 * 90 * 4 + media::PictureBuffer::kSlack;
    EXPECT_GE(held.pictureBytes, picture);
    EXPECT_LE(held.pictureBytes, 2 * picture);

    engine->stop();
    const auto stopped = engine->holding();
    EXPECT_EQ(stopped.audioPackets + stopped.videoPackets, 0u);
    EXPECT_EQ(stopped.packetBytes, 0u);
    EXPECT_EQ(stopped.pictureBytes, 0u);
    EXPECT_FALSE(engine->currentFrame().isNull()) << "the latest picture went with the buffers";
  }
}

// Each picture is converted into buffers the converter's vectors cannot run past, turned, and shown
// with the rows as they were written.
TEST_F(PlayerEngineTest, PicturesOfEverySizeAreConvertedWithinTheirBuffersAndShownUpright) {
  const auto clips = picturetest::makeClips(media().path(), true);
  ASSERT_FALSE(clips.empty());
  picturetest::GuardedPictures guarded;
  for (const auto& [size, video, expected] : clips) {
    SCOPED_TRACE(size.name());
    graphics::Image frame;
    {
      Recorder recorder;
      auto engine = makeEngine(video.string(), recorder);
      engine->prepare();
      ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::prepared); }, kPrepareLimit));
      engine->play();
      ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::completed); }, kPlayLimit));
      frame = engine->currentFrame();
      engine->stop();
    }
    const auto report = guarded.take();
    const bool sideways = size.turn % 180 != 0;
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.pixelSize(), (graphics::Size{double(sideways ? size.height : size.width),
                                                 double(sideways ? size.width : size.height)}));
    EXPECT_GE(report.made, 1u) << "converted into memory the guard does not watch";
    EXPECT_EQ(report.live, 0u) << "the stop gives the picture buffers back";
    EXPECT_EQ(report.overrun, 0u) << report.overrun << " bytes written past " << report.worst;
    EXPECT_LT(picturetest::meanDifference(expected, frame.rgbaData()), picturetest::kSamePicture);
  }
}

// A picture format that the converter calls deprecated (JPEG's full range, as Motion JPEG and
// some phones store it) is converted with one converter for the whole clip: one warning, not one
// for every frame.
TEST_F(PlayerEngineTest, AFullRangeClipIsConvertedWithOneConverter) {
  Recorder recorder;
  auto engine = makeEngine(media()("mjpeg.mov").string(), recorder);
  engine->prepare();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::prepared); }, kPrepareLimit));
  engine->play();
  ASSERT_TRUE(dispatch::main().runUntil([&] { return recorder.has(EventType::completed); }, kPlayLimit));
  EXPECT_FALSE(engine->currentFrame().isNull());
  std::lock_guard lock(logMutex_);
  size_t warnings = 0;
  for (const auto& line : log_) warnings += line.find("deprecated pixel format") != std::string::npos;
  EXPECT_LE(warnings, 1u) << "the 50 frames were converted by " << warnings << " converters";
}

// The instant the open completes, a stop comes: the engine still closes what it opened.
TEST_F(PlayerEngineTest, AStopAsTheOpenCompletesLeavesNothingOpen) {
  const std::string file = media()("h264.mp4").string();
  const size_t before = openDescriptorCount();
  std::promise<void> opened;
  auto openedSeen = opened.get_future();
  PlayerEngine::Options options;
  // Holds the demux thread at that instant until the stop has been asked for.
  options.openedForTesting = [&opened](const std::atomic<bool>& stopping) {
    opened.set_value();
    const auto limit = std::chrono::steady_clock::now() + peerlimits::kState;
    while (!stopping.load() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  Recorder recorder;
  auto engine = makeEngine(file, recorder, options);
  engine->prepare();
  ASSERT_EQ(openedSeen.wait_for(std::chrono::duration<double>(kPrepareLimit)), std::future_status::ready);
  EXPECT_GT(openDescriptorCount(), before) << "the file is open";
  engine->stop();
  EXPECT_EQ(openDescriptorCount(), before) << "the input closed with the stop";
  dispatch::main().runUntilIdle();
  EXPECT_FALSE(recorder.has(EventType::prepared));
  EXPECT_FALSE(recorder.has(EventType::failed));
  EXPECT_EQ(engine->state(), State::stopped);
}

}  // namespace
