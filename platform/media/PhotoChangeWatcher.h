#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace media {

// Watches folder trees (inotify) and reports that something in them changed: a file added,
// removed, renamed or rewritten, a folder made or removed. Bursts are coalesced: the report comes
// once the trees have been quiet for a moment. Folders made later are watched too; hidden entries
// (".name", editors' temporary files) are ignored.
//
// `onChange` runs on the watcher's own thread; it must not destroy the watcher.
class PhotoChangeWatcher {
 public:
  using Log = std::function<void(const std::string& line)>;

  enum class Setup {
    // The constructor walks the trees and watches every folder before it returns.
    walkTrees,
    // The caller walks the trees anyway (a listing): it hands over each folder before reading it,
    // or each root that is missing, and ends with `setupDone()`. Until then the trees count as
    // partly watched. Counting starts at 0, so a listing read during the setup holds as of
    // generation 0: any change in a folder already watched moves the count.
    byCaller,
  };

  // Starts watching at once. When inotify is unavailable the watcher stays silent (logged).
  PhotoChangeWatcher(std::vector<std::filesystem::path> roots, std::function<void()> onChange, Log log,
                     Setup setup = Setup::walkTrees);
  ~PhotoChangeWatcher();  // stops the thread and waits for it

  // With Setup::byCaller, from any thread: watch `folder` (to be called before its entries are
  // read, so that nothing made in it later is missed); a folder reached twice (links) is watched
  // once.
  void watchFolder(const std::filesystem::path& folder, bool root);
  // A root that is not there (yet): its parent tells when it appears.
  void rootMissing(const std::filesystem::path& root);
  void setupDone();
  // Waits until the caller's setup is done (at once for Setup::walkTrees).
  void waitUntilSetUp() const;

  // A count that moves whenever something in the trees may have changed, including changes not
  // yet reported (the kernel queues an event before the call that made the change returns, and
  // this looks at that queue). Absent while a change is being taken in, and always when some
  // folder is not watched (inotify unavailable or its limits reached): then nothing read from the
  // trees may be reused. Any thread.
  std::optional<uint64_t> generation() const;
  PhotoChangeWatcher(const PhotoChangeWatcher&) = delete;
  PhotoChangeWatcher& operator=(const PhotoChangeWatcher&) = delete;

 private:
  struct State;
  void run();

  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace media
