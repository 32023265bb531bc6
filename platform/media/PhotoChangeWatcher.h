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

  // Starts watching at once. When inotify is unavailable the watcher stays silent (logged).
  PhotoChangeWatcher(std::vector<std::filesystem::path> roots, std::function<void()> onChange, Log log);
  ~PhotoChangeWatcher();  // stops the thread and waits for it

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
