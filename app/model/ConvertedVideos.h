#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/services/SettingTypes.h"

// The videos converted for renderers in this run: one file per item and conversion settings. A
// later preparation of the same item with the same settings, by any page and for any renderer,
// uses the finished file again or joins the conversion under way, instead of converting once more
// (a ten-minute video takes minutes). Changed settings make a file of their own. The files live in
// "<documents>/videos" and go with the run (`clear`, at launch and at termination).
//
// A conversion that failed is forgotten (the next preparation converts anew) and a file is handed
// out only once its conversion has finished. A conversion that no preparation waits for any more
// stops at the end of the main queue's current turn: a page that prepares the same item again at
// once (cancel, then prepare) keeps it. At most `kKeptFiles` finished files are kept; the least
// recently used goes first.
//
// Threads: everything but `finishedFile` runs on the main queue, and completions arrive there.
// `finishedFile` is called on the HTTP server's connection queue; one lock guards the table.
class ConvertedVideos {
 public:
  // What the converted file depends on.
  struct Key {
    std::string item;  // the item's id
    // The source file and its version (size, time of change): a file rewritten under the same
    // name is converted anew.
    std::string source;
    Quality quality = Quality::high;  // frame size, bit rate and profile
    int orientation = 0;              // the turn of the picture
    bool timelapse = false;           // converted without sound

    friend auto operator<=>(const Key&, const Key&) = default;
  };

  // A conversion started for the table: how to stop it and how far it is (0 to 1); both may be
  // called from any thread.
  struct Conversion {
    std::function<void()> cancel;
    std::function<double()> progress;
  };
  // Starts converting into `output` and calls `ended` exactly once, on any thread (also before
  // returning), with whether `output` is now complete.
  using Start = std::function<Conversion(const std::filesystem::path& output, std::function<void(bool)> ended)>;
  // Whether the file is ready; main queue.
  using Completion = std::function<void(bool success)>;

  // How `obtain` met a preparation's wish.
  enum class Use {
    reused,   // the finished file: no conversion, no completion
    joined,   // a conversion under way: its end comes through the completion
    started,  // a new conversion: its end comes through the completion
  };

  // One preparation's hold on the table: taken when the preparation starts, so that a conversion
  // under way for it is not stopped while the preparation is still looking at its source.
  class Ticket;
  using TicketPtr = std::shared_ptr<Ticket>;

  // Finished files kept at once: a few videos watched in a sitting, each at a setting or two.
  static constexpr size_t kKeptFiles = 6;

  static ConvertedVideos& shared();
  explicit ConvertedVideos(size_t keptFiles = kKeptFiles);
  ~ConvertedVideos();
  ConvertedVideos(const ConvertedVideos&) = delete;
  ConvertedVideos& operator=(const ConvertedVideos&) = delete;

  // A hold for `key`; a conversion under way for it counts the hold as waiting from now on.
  TicketPtr hold(const Key& key);
  // The finished file, a conversion under way (joined), or a new one made by `start` into a file
  // of its own. `completion` runs once for joined and started conversions, unless the ticket is
  // let go first.
  Use obtain(const TicketPtr& ticket, const Start& start, Completion completion);
  // The preparation ends: it waits no more, and hears nothing more.
  void letGo(const TicketPtr& ticket);
  // How far the conversion the ticket waits for is; absent when it waits for none.
  std::optional<double> progress(const TicketPtr& ticket) const;

  // The finished file for `key`, when there is one and it is still on disk. Any thread.
  std::optional<std::filesystem::path> finishedFile(const Key& key) const;
  // Stops every conversion under way and deletes every file; waiting preparations hear nothing.
  void clear();
  // Conversions under way and finished files.
  size_t size() const;

 private:
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;

  // The conversion of `entry` ended; main queue.
  void ended(const EntryPtr& entry, bool success);
  void stopIfUnwanted(const EntryPtr& entry);
  void keepWithinBound();
  std::filesystem::path outputFor(const Key& key);

  const size_t keptFiles_;
  mutable std::mutex mutex_;  // guards entries_ and each entry's state and file
  std::map<Key, EntryPtr> entries_;
  uint64_t uses_ = 0;     // main queue: orders the finished files by their last use
  uint64_t outputs_ = 0;  // main queue: numbers the output files of the run
};
