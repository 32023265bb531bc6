#pragma once

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Runs the ffmpeg command-line tool (no shell) with `-nostdin -hide_banner -loglevel error -y`
// in front of `arguments`, its output discarded. True when it exited with 0 within a minute;
// one still running then is killed.
bool runFfmpeg(const std::vector<std::string>& arguments);

// Small media files for tests, made with ffmpeg's test sources; each returns `file` or fails the
// current test (ADD_FAILURE) and returns an empty path.
//   video: testsrc of `size` ("64x48") and `seconds`, with a sine audio track, codecs by extension
//   audio: a sine tone of `seconds`, codec by extension; a song: the same with tags
//   picture: one frame of testsrc of `size`, format by extension (png, jpg, ...)
//   song with cover: a sine tone with `cover` (an image file) stored unchanged as its attached
//     picture (ID3v2.3 APIC for MP3, covr for M4A, a picture block for FLAC)
std::filesystem::path makeVideo(const std::filesystem::path& file, const std::string& size = "64x48",
                                double seconds = 1.0);
std::filesystem::path makeAudio(const std::filesystem::path& file, double seconds = 1.0);
// A sine tone with the given tags ("title=One", "artist=Band", ...) and no others.
std::filesystem::path makeSong(const std::filesystem::path& file, const std::vector<std::string>& tags,
                               double seconds = 1.0);
std::filesystem::path makePicture(const std::filesystem::path& file, const std::string& size);
std::filesystem::path makeSongWithCover(const std::filesystem::path& file, const std::filesystem::path& cover,
                                        double seconds = 1.0);

// A temporary folder whose files are made on first use, each by its recipe, so that a test run
// on its own pays only for the media it needs. A recipe may ask the folder for other files.
// Names without a recipe are plain paths (missing unless the test makes them). Single thread.
// A folder made once for a whole test program is often never destroyed (threads may read its files
// until the end): the folders still there are removed as the program exits.
class MediaFolder {
 public:
  using Recipe = std::function<void(const std::filesystem::path& file)>;

  MediaFolder();
  ~MediaFolder();
  MediaFolder(const MediaFolder&) = delete;
  MediaFolder& operator=(const MediaFolder&) = delete;

  void add(const std::string& name, Recipe recipe) { recipes_[name] = std::move(recipe); }
  // A file that ffmpeg makes from `arguments` followed by the file's path (the test fails when it
  // cannot).
  void addFfmpeg(const std::string& name, std::vector<std::string> arguments);
  // The file's path, made first when it has a recipe and was not made yet.
  std::filesystem::path operator()(const std::string& name);
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::map<std::string, Recipe> recipes_;
  std::set<std::string> made_;
};

}  // namespace testsupport
