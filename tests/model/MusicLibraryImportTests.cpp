/*
 * Runs the importer against a scratch music library of generated audio and checks how an import
 * can end: refused at once by importAsset, or completed, failed or cancelled through the
 * completion callback. The fixture makes songs on demand and hands out their library URLs, while
 * Seen carries what the callback observed over to the test thread. importAsset returns an error
 * when it refuses and nothing once a copy has started, so a test waits on Seen only after an empty
 * return.
 */
#include "app/model/MusicLibraryImport.h"

#include "platform/media/MediaProbe.h"
#include "platform/media/MusicLibrary.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Status = MusicLibraryImport::Status;

constexpr auto kImportTimeLimit = peerlimits::kPlaying;

std::optional<foundation::Url> url(const std::string& text) { return foundation::Url::parse(text); }

// Bounded wait for a state another thread reaches right after signalling.
bool eventually(const std::function<bool()>& reached) {
  auto deadline = std::chrono::steady_clock::now() + kImportTimeLimit;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Polls because the awaited state comes with no notification; yielding lets the other thread
    // get there.
    std::this_thread::yield();
  }
  return true;
}

// What the importer said inside its callback.
struct Seen {
  // Guards the fields below: the callback writes them on another thread, so a test locks it before
  // reading them.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  Status status = Status::unknown;
  // Lies outside the 0 to 1 the tests expect, so an unwritten value cannot pass for a reported
  // one.
  float progress = -1;
  std::optional<MusicLibraryImport::Error> error;
  std::thread::id thread;

  // The closure keeps a bare pointer to this Seen, which must therefore outlive the callback.
  // Status, progress and error are copied inside the callback because the importer lets go of the
  // copy afterwards and then answers differently.
  MusicLibraryImport::Completion recorder() {
    return [this](const std::shared_ptr<MusicLibraryImport>& importer) {
      std::lock_guard lock(mutex);
      ++calls;
      status = importer->status();
      progress = importer->progress();
      error = importer->error();
      thread = std::this_thread::get_id();
      // Notifying under the lock keeps a woken test from returning, and destroying this object,
      // while notify_all is still running.
      changed.notify_all();
    };
  }
  // The predicate also covers a callback that ran before the wait began. Returns false if none
  // came within the limit.
  bool wait() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kImportTimeLimit, [this] { return calls > 0; });
  }
};

class MusicLibraryImportTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fs::create_directories(root_ / "Music");
    fs::create_directories(root_ / "audios");
    library_.setFolder(root_ / "Music");
  }

  // The library URL of a song of the music folder, made on first use: "tone.mp3" (2 s),
  // "long.wav" (30 s), "tone.flac", and "cut.mp3" (an MP3 cut off half-way).
  std::string assetUrl(const std::string& name) {
    auto file = root_ / "Music" / name;
    if (!fs::exists(file)) {
      if (name == "cut.mp3") {
        testsupport::makeAudio(file, 4.0);
        // Halving the size of a finished 4 s file leaves a normal start, so the damage only shows
        // once copying reaches the cut.
        fs::resize_file(file, fs::file_size(file) / 2);
      } else {
        testsupport::makeAudio(file, name == "long.wav" ? 30.0 : 2.0);
      }
      // The folder was set before this file existed, so the library has to read it again to list
      // the song.
      library_.reload();
    }
    for (const auto& song : library_.songs()) {
      if (song->file.filename() == name) return song->assetUrl;
    }
    // The ASSERT macros need a void function, so this records the failure and returns an empty
    // string.
    ADD_FAILURE() << "the library does not list " << name;
    return {};
  }

  std::shared_ptr<MusicLibraryImport> importer() { return std::make_shared<MusicLibraryImport>(library_); }

  media::MusicLibrary library_;
};

TEST_F(MusicLibraryImportTest, AcceptsLibraryURLsOfTheCopyableFormats) {
  struct Case {
    const char* url;
    bool valid;
  };
  const Case cases[] = {
      {"ipod-library://item/item.mp3?id=1", true},  {"IPOD-Library://item/item.MP3?id=1", true},
      {"ipod-library://item/item.aif?id=1", true},  {"ipod-library://item/item.m4a?id=1", true},
      {"ipod-library://item/item.mp4?id=1", true},  {"ipod-library://item/item.Wav?id=1", true},
      {"ipod-library://item/item.flac?id=1", false}, {"ipod-library://item/item.ogg?id=1", false},
      {"ipod-library://item/item?id=1", false},      {"file:///music/item.mp3", false},
      {"item.mp3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(MusicLibraryImport::validIpodLibraryURL(url(c.url)), c.valid);
  }
  EXPECT_FALSE(MusicLibraryImport::validIpodLibraryURL(std::nullopt));
}

TEST_F(MusicLibraryImportTest, BadInputIsRefusedBeforeAnythingRuns) {
  const auto destination = root_ / "audios" / "id=1.mp3";
  const auto occupied = root_ / "audios" / "taken.mp3";
  testsupport::writeFile(occupied, "earlier");
  const auto occupiedUrl = foundation::Url::fileUrl(occupied).absoluteString();
  const auto flac = assetUrl("tone.flac");
  struct Case {
    const char* name;
    std::optional<foundation::Url> asset;
    fs::path destination;
    std::string errorName;
    int code;
    std::string reason;
  };
  // Each row breaks one condition and keeps the others good. The last has an acceptable scheme and
  // extension, so it gets as far as the lookup and fails there because no song has id 12345.
  const Case cases[] = {
      {"no asset URL", std::nullopt, destination, "InvalidArgumentError", 0, "nil url"},
      {"no destination", url(assetUrl("tone.mp3")), {}, "InvalidArgumentError", 0, "nil url"},
      {"format that cannot be copied", url(flac), destination, "InvalidArgumentError", 0,
       "Invalid iPod Library URL: " + flac},
      {"existing destination", url(assetUrl("tone.mp3")), occupied, "ImportFileExistsError", -48,
       "File already exists at url: " + occupiedUrl},
      {"song not in the library", url("ipod-library://item/item.mp3?id=12345"), destination, "ImportUnknownError",
       -65536, "Couldn't create AVURLAsset with url: ipod-library://item/item.mp3?id=12345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto import = importer();
    bool called = false;
    auto error = import->importAsset(c.asset, c.destination, [&](auto&) { called = true; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name, c.errorName);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(error->reason, c.reason);
    EXPECT_EQ(import->status(), Status::failed);
    // A refusal is only returned: the status reads failed, but error() stays empty and the
    // callback does not run.
    EXPECT_FALSE(import->error());
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(testsupport::readFile(occupied), "earlier");
  }
}

TEST_F(MusicLibraryImportTest, CopiesTheSongAndReportsOnceOnItsOwnThread) {
  // The extension of the URL chooses the container, in any case.
  auto asset = assetUrl("tone.mp3");
  // The changed URL no longer equals the one the library lists, yet the song must still be found.
  asset.replace(asset.find(".mp3"), 4, ".MP3");
  auto destination = root_ / "audios" / "id=1.mp3";
  auto import = importer();
  import->cancelImport();  // nothing to cancel yet
  Seen seen;
  ASSERT_FALSE(import->importAsset(url(asset), destination, seen.recorder()));
  // Must be refused whether or not the first copy has finished by now, as nothing here waits for
  // it. The same recorder is passed, so calls == 1 below also proves that the refused import
  // stayed silent.
  EXPECT_TRUE(import->importAsset(url(asset), root_ / "audios" / "other.mp3", seen.recorder()))
      << "an importer serves one song";
  ASSERT_TRUE(seen.wait());
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.status, Status::completed);
    EXPECT_FLOAT_EQ(seen.progress, 1.0f);
    EXPECT_FALSE(seen.error);
  }
  // Seen wakes the test from inside the callback, slightly before the copy is released, hence the
  // polling. Without a copy the importer reports progress 0 and failed even after a success, so
  // the outcome has to be read in the callback.
  EXPECT_TRUE(eventually([&] { return import->progress() == 0.0f; })) << "the copy is let go after the callback";
  EXPECT_EQ(import->status(), Status::failed);

  auto copy = media::probe(destination);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->audioCodec, "mp3");
  EXPECT_NEAR(copy->duration, 2.0, 0.1);
  auto bytes = testsupport::readFile(destination);
  ASSERT_GE(bytes.size(), 2u);
  // The cast matters where char is signed: 0xFF would read as -1 and never equal 255. An MP3 frame
  // starts with 0xFF, an ID3v2 tag with the letter I.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF) << "bare MP3 frames, no tag in front";
  EXPECT_FALSE(fs::exists(root_ / "audios" / "other.mp3"));
}

TEST_F(MusicLibraryImportTest, FailedOrCancelledCopyLeavesNoFile) {
  {
    SCOPED_TRACE("truncated song");
    auto destination = root_ / "audios" / "cut.mp3";
    auto import = importer();
    Seen seen;
    // The import starts normally; the damage is reported through the callback, not by the return
    // value.
    ASSERT_FALSE(import->importAsset(url(assetUrl("cut.mp3")), destination, seen.recorder()));
    ASSERT_TRUE(seen.wait());
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.status, Status::failed);
    ASSERT_TRUE(seen.error);
    EXPECT_EQ(seen.error->code(), -65536);
    EXPECT_NE(seen.error->reason.find("truncated"), std::string::npos) << seen.error->reason;
    // Checked as soon as the callback has reported, so the partial file must be gone before the
    // importer calls back.
    EXPECT_FALSE(fs::exists(destination));
  }
  {
    SCOPED_TRACE("cancelled from another thread");
    auto destination = root_ / "audios" / "long.wav";
    auto import = importer();
    Seen seen;
    ASSERT_FALSE(import->importAsset(url(assetUrl("long.wav")), destination, seen.recorder()));
    std::thread([import] { import->cancelImport(); }).join();
    bool complete = fs::exists(destination);  // settled once cancelImport returned
    ASSERT_TRUE(seen.wait());
    std::lock_guard lock(seen.mutex);
    // The copy may finish before the cancel arrives, so both outcomes are allowed, but file and
    // status must agree: a file means completed, none means cancelled. Neither counts as an error.
    EXPECT_EQ(seen.status, complete ? Status::completed : Status::cancelled);
    EXPECT_FALSE(seen.error);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_ / "audios")) left.push_back(entry.path().filename().string());
  // long.wav may remain only if its copy beat the cancel; cut.mp3 or any other name fails the
  // check.
  EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"long.wav"}) << "no temporary file is left";
}

}  // namespace
