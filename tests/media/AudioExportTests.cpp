/*
 * Exports songs made with ffmpeg, either by copying the audio into a container or by decoding it
 * to LPCM, and checks the result, the failure reasons and that no partial file stays behind. Each
 * test hands AudioExport a completion that runs on the export's thread and records into a Finish;
 * the test blocks in Finish::wait() and reads the outcome afterwards. Cancelling is tried before
 * the start, during the run and through destruction. The full-disk test runs in a forked child
 * with its own small file system and passes its verdict back as an exit code.
 */
#include "platform/media/AudioExport.h"

#include "platform/media/MediaProbe.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using media::AudioExport;
using testsupport::runFfmpeg;
using Status = AudioExport::Status;

constexpr auto kExportTimeLimit = peerlimits::kPlaying;

// What the completion saw, recorded on the export's thread.
class Finish {
 public:
  // Captures this Finish and the exporter by reference, so both must live until the completion has
  // run; tests call wait() before leaving the scope. record() comes before done(), so a waiter
  // that wakes finds all fields filled in.
  AudioExport::Completion recorder(AudioExport& exporter) {
    return [this, &exporter] {
      record(exporter);
      done();
    };
  }
  // What the exporter reports now, from the thread of its completion.
  void record(const AudioExport& exporter) {
    std::lock_guard lock(mutex_);
    status_ = exporter.status();
    progress_ = exporter.progress();
    error_ = exporter.error();
    thread_ = std::this_thread::get_id();
  }
  // The count changes under the lock that wait() holds while testing it, so a wake-up cannot slip
  // in between that test and the sleep.
  void done() {
    std::lock_guard lock(mutex_);
    ++calls_;
    changed_.notify_all();
  }
  // Bounded wait for the first call.
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a completion that ran before the wait began and ignores spurious
    // wake-ups; false means the time limit passed without a call.
    return changed_.wait_for(lock, kExportTimeLimit, [this] { return calls_ > 0; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  Status status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  float progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::optional<std::string> error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  Status status_ = Status::unknown;
  // Starts outside the 0 to 1 range, so a progress that was not recorded cannot be mistaken for a
  // real one.
  float progress_ = -1;
  std::optional<std::string> error_;
  std::thread::id thread_;
};

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// A file shorter than length gives a shorter string, so callers check the size before indexing.
std::string head(const fs::path& file, size_t length) { return testsupport::readFile(file).substr(0, length); }

class AudioExportTest : public ::testing::Test {
 protected:
  AudioExportTest() {
    // Returns a maker for a three-second tone. With an empty argument no codec is named, and
    // ffmpeg picks its default for the file's extension. ASSERT_TRUE needs a function returning
    // void, so it can be used in these lambdas but not directly in the constructor.
    auto tone = [](const std::string& codecArguments) {
      return [codecArguments](const fs::path& file) {
        std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=frequency=440:duration=3"};
        if (!codecArguments.empty()) {
          arguments.push_back("-c:a");
          arguments.push_back(codecArguments);
        }
        arguments.push_back(file.string());
        ASSERT_TRUE(runFfmpeg(arguments)) << file;
      };
    };
    media_.add("song.mp3", tone(""));
    media_.add("song.m4a", tone(""));
    media_.add("song.mp4", tone(""));
    media_.add("song.wav", tone(""));
    media_.add("song.aif", tone(""));
    media_.add("song.flac", tone(""));
    media_.add("song.opus", [](const fs::path& file) {
      ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "1", file.string()}));
    });
    // AAC audio under an mp3 name: the export has to judge the content, because the extension
    // would let it through.
    media_.add("aac-in.mp3", [this](const fs::path& file) {
      fs::copy_file(media_("song.m4a"), file);
    });
    // Two minutes at 8000 samples per second make a longer job for the cancel tests while the file
    // stays below 2 MB.
    media_.add("long.wav", [](const fs::path& file) {
      ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-ar", "8000", file.string()}));
    });
    media_.add("silent-video.mp4", [](const fs::path& file) {
      ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-an", "-pix_fmt",
                             "yuv420p", file.string()}));
    });
    // faststart moves the index to the front of the file. Cut in half, it still opens but its
    // audio ends early, whereas cut.m4a has its index at the end and loses it. The two cases
    // therefore fail with different reasons.
    media_.add("faststart.mp4", [](const fs::path& file) {
      ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-movflags", "+faststart",
                             file.string()}));
    });
    media_.add("text.mp3", [](const fs::path& file) { testsupport::writeFile(file, std::string(4096, 'x')); });
    auto cutInHalf = [this](const std::string& whole) {
      return [this, whole](const fs::path& file) {
        fs::copy_file(media_(whole), file);
        fs::resize_file(file, fs::file_size(file) / 2);
      };
    };
    media_.add("cut.mp3", cutInHalf("song.mp3"));
    media_.add("cut.m4a", cutInHalf("song.m4a"));
    media_.add("cut-faststart.mp4", cutInHalf("faststart.mp4"));
    fs::create_directories(out_.path());
  }

  testsupport::MediaFolder media_;
  testsupport::TempDir out_;
};

TEST_F(AudioExportTest, FormatsByExtensionIgnoringCase) {
  EXPECT_EQ(AudioExport::formatForExtension("MP3"), AudioExport::Format::mp3);
  EXPECT_EQ(AudioExport::formatForExtension("m4a"), AudioExport::Format::m4a);
  EXPECT_EQ(AudioExport::formatForExtension("Mp4"), AudioExport::Format::mp4);
  EXPECT_EQ(AudioExport::formatForExtension("wav"), AudioExport::Format::wav);
  EXPECT_EQ(AudioExport::formatForExtension("aif"), AudioExport::Format::aiff);
  // "mp" and the empty string check that a mere beginning of a known extension is not accepted.
  for (const char* other : {"flac", "ogg", "opus", "", "mp"}) {
    EXPECT_FALSE(AudioExport::formatForExtension(other)) << other;
  }
}

TEST_F(AudioExportTest, CopiesTheAudioUnchangedIntoTheContainer) {
  struct Case {
    const char* input;
    const char* output;
    AudioExport::Format format;
  };
  const Case cases[] = {
      {"song.mp3", "id=1.mp3", AudioExport::Format::mp3}, {"song.m4a", "id=2.m4a", AudioExport::Format::m4a},
      {"song.mp4", "id=3.mp4", AudioExport::Format::mp4}, {"song.wav", "id=4.wav", AudioExport::Format::wav},
      {"song.aif", "id=5.aif", AudioExport::Format::aiff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto input = media_(c.input);
    // Each input gets its own folder, so the listing below shows the files of this export alone.
    auto folder = out_ / c.input;
    fs::create_directories(folder);
    auto destination = folder / c.output;
    // The completion may release its exporter, as owners that keep it only while it runs do.
    auto exporter = std::make_unique<AudioExport>(input, destination, c.format);
    Finish finish;
    ASSERT_TRUE(exporter->start([&exporter, &finish] {
      // The order matters: the exporter must be read before it is released, and done() comes last
      // because it lets the test go on and leave the scope that holds these locals.
      finish.record(*exporter);
      // Runs the destructor on the export's own thread, so it must not wait for that same thread
      // to end.
      exporter.reset();
      finish.done();
    }));
    ASSERT_TRUE(finish.wait());
    EXPECT_EQ(finish.calls(), 1);
    EXPECT_NE(finish.thread(), std::this_thread::get_id());
    EXPECT_EQ(finish.status(), Status::completed) << finish.error().value_or("");
    EXPECT_FLOAT_EQ(finish.progress(), 1.0f);
    EXPECT_FALSE(finish.error());

    auto in = media::probe(input);
    auto out = media::probe(destination);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(out->audioCodec, in->audioCodec);
    // A tolerance is needed because containers round the length and codecs add padding.
    EXPECT_NEAR(out->duration, in->duration, 0.1);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{c.output}) << "no temporary file is left";
  }
  // The input's ID3 tag and Xing frame are dropped: the copy starts with an audio frame.
  EXPECT_EQ(head(media_("song.mp3"), 3), "ID3");
  auto frame = head(out_ / "song.mp3" / "id=1.mp3", 2);
  ASSERT_EQ(frame.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0xFF);
  // An MPEG audio frame starts with eleven set bits: all of the first byte and the top three of
  // the second. A second byte of 0xFB, for example, gives 0xFB & 0xE0 = 0xE0.
  EXPECT_EQ(static_cast<unsigned char>(frame[1]) & 0xE0, 0xE0);
}

// A renderer that refuses a song's type still takes LPCM: the song is decoded, from formats no
// container copy could carry too, to bare 16-bit big-endian stereo samples at 44.1 kHz, the whole
// song long, and the file appears only complete.
TEST_F(AudioExportTest, DecodesAnySongToLpcm) {
  for (const char* input : {"song.mp3", "song.m4a", "song.flac", "song.opus", "song.wav"}) {
    SCOPED_TRACE(input);
    auto folder = out_ / (std::string(input) + ".lpcm");
    fs::create_directories(folder);
    auto destination = folder / "id=9.pcm";
    AudioExport exporter(media_(input), destination, AudioExport::Format::lpcm);
    Finish finish;
    ASSERT_TRUE(exporter.start(finish.recorder(exporter)));
    ASSERT_TRUE(finish.wait());
    EXPECT_EQ(finish.status(), Status::completed) << finish.error().value_or("");
    EXPECT_FLOAT_EQ(finish.progress(), 1.0f);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"id=9.pcm"}) << "no temporary file is left";
    // 3 s of 44100 frames of two 16-bit samples, give or take the codecs' padding.
    const double seconds = static_cast<double>(fs::file_size(destination)) / (AudioExport::kLpcmRate * 4.0);
    EXPECT_NEAR(seconds, 3.0, 0.1);
    // Read back as big-endian stereo at 44.1 kHz, the tone is there (a byte-swapped one is noise).
    auto back = out_ / (std::string(input) + ".wav");
    // Bare samples have no header, so rate, channels and byte order must be given to ffmpeg. The
    // WAV goes beside the export folder, not into it.
    ASSERT_TRUE(runFfmpeg({"-f", "s16be", "-ar", "44100", "-ac", "2", "-i", destination.string(), back.string()}));
    auto read = media::probe(back);
    ASSERT_TRUE(read);
    EXPECT_NEAR(read->duration, 3.0, 0.1);
    const std::string bytes = testsupport::readFile(destination);
    // The tone's first samples rise slowly from zero: big-endian high bytes stay small.
    ASSERT_GT(bytes.size(), 400u);
    int loud = 0;
    // Looks at the first byte of 20 samples, which is ten stereo frames. A sample of 300 is
    // 0x012C: big-endian puts 0x01 first, little-endian 0x2C. The signed cast makes the high byte
    // of a small negative sample, 0xFF, count as -1 and not 255.
    for (size_t at = 0; at < 40; at += 2) loud += std::abs(static_cast<int8_t>(bytes[at])) > 100 ? 1 : 0;
    EXPECT_EQ(loud, 0) << "samples written little-endian";
  }
}

TEST_F(AudioExportTest, BadInputFailsWithAReasonAndLeavesNoFile) {
  struct Case {
    const char* input;
    AudioExport::Format format;
    const char* reason;
  };
  const Case cases[] = {
      {"cut.mp3", AudioExport::Format::mp3, "truncated"},
      {"cut.m4a", AudioExport::Format::m4a, "not a readable media file"},
      {"cut-faststart.mp4", AudioExport::Format::mp4, "truncated"},
      {"silent-video.mp4", AudioExport::Format::mp4, "no audio track"},
      {"text.mp3", AudioExport::Format::mp3, "not a readable media file"},
      {"missing.wav", AudioExport::Format::wav, "no such file"},
      {"aac-in.mp3", AudioExport::Format::mp3, "aac audio cannot be stored as mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The destination has no extension, so the format argument alone says what to write.
    AudioExport exporter(media_(c.input), out_ / "song", c.format);
    Finish finish;
    ASSERT_TRUE(exporter.start(finish.recorder(exporter)));
    ASSERT_TRUE(finish.wait());
    EXPECT_EQ(finish.status(), Status::failed);
    ASSERT_TRUE(finish.error());
    EXPECT_NE(finish.error()->find(c.reason), std::string::npos) << *finish.error();
    // All cases share this folder, so it must be empty after each one, or the next check would
    // fail too.
    EXPECT_TRUE(namesIn(out_.path()).empty());
  }
}

TEST_F(AudioExportTest, NeverReplacesAFileAndStartsOnce) {
  auto destination = out_ / "id=1.wav";
  testsupport::writeFile(destination, "earlier export");
  AudioExport exporter(media_("song.wav"), destination, AudioExport::Format::wav);
  Finish finish;
  // A refused start leaves the exporter unused: the status stays unknown, the completion is not
  // called, and the same object can start once the file is gone.
  EXPECT_FALSE(exporter.start(finish.recorder(exporter)));
  EXPECT_EQ(exporter.status(), Status::unknown);
  EXPECT_EQ(testsupport::readFile(destination), "earlier export");

  fs::remove(destination);
  ASSERT_TRUE(exporter.start(finish.recorder(exporter)));
  EXPECT_FALSE(exporter.start(finish.recorder(exporter))) << "a second start";
  ASSERT_TRUE(finish.wait());
  EXPECT_EQ(finish.status(), Status::completed);
  // One call in total shows that neither of the two refused starts ran its completion.
  EXPECT_EQ(finish.calls(), 1);
}

TEST_F(AudioExportTest, CancelledExportNeverCompletesTheFile) {
  {
    SCOPED_TRACE("cancelled before it starts");
    AudioExport exporter(media_("song.wav"), out_ / "a.wav", AudioExport::Format::wav);
    // A cancel before the start is remembered. start() still returns true, and the completion
    // reports cancelled without an error.
    exporter.cancel();
    Finish finish;
    ASSERT_TRUE(exporter.start(finish.recorder(exporter)));
    ASSERT_TRUE(finish.wait());
    EXPECT_EQ(finish.status(), Status::cancelled);
    EXPECT_FALSE(finish.error());
    EXPECT_TRUE(namesIn(out_.path()).empty());
  }
  {
    SCOPED_TRACE("cancelled while it runs, from another thread");
    auto destination = out_ / "b.wav";
    AudioExport exporter(media_("long.wav"), destination, AudioExport::Format::wav);
    Finish finish;
    ASSERT_TRUE(exporter.start(finish.recorder(exporter)));
    // The join makes sure that cancel() has returned before the file is looked for. The export may
    // already have finished by then, so both outcomes are allowed, but status and file must agree.
    std::thread([&exporter] { exporter.cancel(); }).join();
    // Once cancel returned the outcome is settled, whatever the completion says later.
    bool complete = fs::exists(destination);
    ASSERT_TRUE(finish.wait());
    EXPECT_EQ(finish.status(), complete ? Status::completed : Status::cancelled);
    // Checked again after the completion: a file that was absent when cancel() returned must not
    // appear later.
    EXPECT_EQ(fs::exists(destination), complete);
    EXPECT_EQ(namesIn(out_.path()).size(), complete ? 1u : 0u);
  }
  {
    SCOPED_TRACE("released while it runs");
    auto folder = out_ / "released";
    fs::create_directories(folder);
    auto exporter = std::make_unique<AudioExport>(media_("long.wav"), folder / "c.wav", AudioExport::Format::wav);
    // A plain bool is enough, because it is read after reset() has waited for the thread that sets
    // it.
    bool called = false;
    ASSERT_TRUE(exporter->start([&called] { called = true; }));
    exporter.reset();  // cancels and waits for the thread
    auto left = namesIn(folder);
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"c.wav"}) << left.front();
    EXPECT_TRUE(called) << "the completion still ran once";
  }
}

// A full disk, made real: a 64 KiB tmpfs in a private mount namespace of a child process, which
// reports through its exit code.
enum ChildResult { kPassed = 0, kNoMount = 10, kStartRefused, kTimedOut, kNotFailed, kWrongReason, kFileLeft };

// Runs in the forked child, where a failed gtest check would not reach the parent, so each problem
// becomes a return code.
int exportOntoFullDisk(const fs::path& input, const fs::path& folder) {
  // The steps depend on their order: first an own mount namespace, then private propagation for
  // the whole tree, and the tmpfs last. Without the second step the mount could spread to the
  // parent's namespace. The small disk disappears with the namespace when the child exits.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
    return kNoMount;
  }
  AudioExport exporter(input, folder / "id=1.wav", AudioExport::Format::wav);
  Finish finish;
  if (!exporter.start(finish.recorder(exporter))) return kStartRefused;
  if (!finish.wait()) return kTimedOut;
  if (finish.status() != Status::failed) return kNotFailed;
  if (!finish.error() || finish.error()->find("No space left") == std::string::npos) return kWrongReason;
  if (!namesIn(folder).empty()) return kFileLeft;
  return kPassed;
}

TEST_F(AudioExportTest, FullDiskFailsAndLeavesNoFile) {
  auto input = media_("song.wav");  // 264 KB: four times what the disk holds
  auto folder = out_ / "small-disk";
  fs::create_directories(folder);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child does not clean up the temporary
  // folders that the parent still uses.
  if (child == 0) ::_exit(exportOntoFullDisk(input, folder));

  // A pidfd becomes readable when the process ends, which gives the wait a time limit that waitpid
  // lacks. If the call is not available, the wait inside the child is the remaining bound.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    // On a timeout or a poll error the child is killed, so the waitpid below returns instead of
    // hanging.
    if (::poll(&ready, 1, std::chrono::milliseconds(kExportTimeLimit).count()) <= 0) ::kill(child, SIGKILL);
    ::close(pidfd);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False when a signal ended the child; the exit code has a meaning only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed";
  if (WEXITSTATUS(status) == kNoMount) {
    GTEST_SKIP() << "needs root and a private mount namespace (unshare CLONE_NEWNS) to mount a small tmpfs";
  }
  EXPECT_EQ(WEXITSTATUS(status), kPassed)
      << "11 start refused, 12 timed out, 13 did not fail, 14 no 'No space left' reason, 15 file left";
}

}  // namespace
