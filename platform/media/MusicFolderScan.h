#pragma once

#include "platform/media/MusicCollection.h"
#include "platform/media/MusicSong.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace media {

// One pass over a music folder: the songs under it and the playlists found there. Runs on the
// calling thread (it blocks: the file system, FFmpeg), with a few helper threads while it reads
// tags; `log` is called on the calling thread only.
class MusicFolderScan {
 public:
  using Log = std::function<void(const std::string& line)>;

  struct Result {
    std::vector<std::shared_ptr<const MusicSong>> songs;            // in walk order
    std::vector<std::shared_ptr<const MusicCollection>> playlists;  // in walk order
  };

  // Folders are entered through symbolic links too, each once (a link back up is not followed
  // again); names starting with "." are left out. Tags come from `cacheFile` for files whose size
  // and modification time are unchanged; the cache is rewritten with what this pass saw. A file
  // that cannot be read, is no audio or vanishes during the pass is left out with a log line (a
  // bounded number of lines per pass); the lines say what happened, `log` says where.
  static Result run(const std::filesystem::path& root, const std::filesystem::path& cacheFile, const Log& log);
};

}  // namespace media
