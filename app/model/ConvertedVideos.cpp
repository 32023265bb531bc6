/*
 * Keeps one shared entry per key, either converting or finished, and lets preparations share it
 * through tickets. A preparation calls `hold`, then `obtain`, and `letGo` when it ends. An entry
 * owns its waiting tickets while a ticket points back weakly, so the two form no ownership cycle.
 * The end of a conversion is posted to the main queue, where `ended` updates the table and then
 * tells the waiters.
 */
#include "app/model/ConvertedVideos.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

struct ConvertedVideos::Entry {
  Key key;
  fs::path file;
  bool finished = false;  // guarded by the table's lock
  // Main queue from here on.
  Conversion conversion;  // while under way
  // While this is not empty the conversion is kept from `stopIfUnwanted`.
  std::vector<TicketPtr> waiters;
  uint64_t lastUse = 0;
  // Out of the table (stopped, failed or cleared): its end only tidies up.
  bool dropped = false;
};

class ConvertedVideos::Ticket {
 public:
  explicit Ticket(Key wanted) : key(std::move(wanted)) {}

  const Key key;
  // Main queue: the conversion under way that the ticket waits for, and what it is told at its end.
  std::weak_ptr<Entry> entry;
  Completion completion;
};

namespace {

void removeFile(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// A slash in an id would otherwise name a subfolder: "a/b" becomes "a___b".
std::string fileNameOf(const std::string& id) {
  std::string name;
  for (char c : id) {
    if (c == '/') {
      name += "___";
    } else {
      name += c;
    }
  }
  return name;
}

}  // namespace

ConvertedVideos& ConvertedVideos::shared() {
  static auto* table = new ConvertedVideos();  // lives for the process; `clear` empties it
  return *table;
}

ConvertedVideos::ConvertedVideos(size_t keptFiles) : keptFiles_(keptFiles) {}

ConvertedVideos::~ConvertedVideos() {
  clear();
}

ConvertedVideos::TicketPtr ConvertedVideos::hold(const Key& key) {
  auto ticket = std::make_shared<Ticket>(key);
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  // A finished entry needs no waiter; `obtain` looks it up again, as it may be gone by then.
  if (found != entries_.end() && !found->second->finished) {
    found->second->waiters.push_back(ticket);
    ticket->entry = found->second;
  }
  return ticket;
}

ConvertedVideos::Use ConvertedVideos::obtain(const TicketPtr& ticket, const Start& start, Completion completion) {
  // Already waiting since `hold`, so only the completion is missing.
  if (auto entry = ticket->entry.lock(); entry && !entry->dropped) {
    ticket->completion = std::move(completion);
    return Use::joined;
  }
  ticket->entry.reset();
  EntryPtr made;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(ticket->key);
    if (found != entries_.end()) {
      const auto& entry = found->second;
      if (!entry->finished) {
        entry->waiters.push_back(ticket);
        ticket->entry = entry;
        ticket->completion = std::move(completion);
        return Use::joined;
      }
      std::error_code error;
      if (fs::is_regular_file(entry->file, error)) {
        entry->lastUse = ++uses_;
        return Use::reused;
      }
      // Deleted behind the table's back: made anew below.
      entry->dropped = true;
      // Erasing ends the `entry` reference, so the mark has to be set before it.
      entries_.erase(found);
    }
    made = std::make_shared<Entry>();
    made->key = ticket->key;
    made->file = outputFor(ticket->key);
    // The entry enters the table with its first waiter, so it never looks unwanted while it
    // starts.
    made->waiters.push_back(ticket);
    entries_.emplace(made->key, made);
  }
  ticket->entry = made;
  ticket->completion = std::move(completion);
  // The end is always posted: `start` may report it before returning.
  made->conversion = start(made->file, [this, made](bool success) {
    // Posting also lets the assignment of `conversion` finish first; an end handled inside `start`
    // would clear it and then see it filled again. The captured `made` keeps the entry alive after
    // it has left the table.
    dispatch::main().async([this, made, success] {
      if (made->dropped) {
        made->conversion = {};
        removeFile(made->file);
        return;
      }
      ended(made, success);
    });
  });
  return Use::started;
}

void ConvertedVideos::letGo(const TicketPtr& ticket) {
  if (!ticket) return;
  ticket->completion = nullptr;
  auto entry = ticket->entry.lock();
  ticket->entry.reset();
  if (entry) {
    std::erase(entry->waiters, ticket);
    if (!entry->dropped && !entry->finished && entry->waiters.empty()) {
      // Not at once: a page that prepares the item again in this turn keeps the conversion.
      dispatch::main().async([this, entry] { stopIfUnwanted(entry); });
    }
  }
}

std::optional<double> ConvertedVideos::progress(const TicketPtr& ticket) const {
  auto entry = ticket ? ticket->entry.lock() : nullptr;
  // `progress` is empty until `start` has returned and again after the end.
  if (!entry || entry->dropped || !entry->conversion.progress) return std::nullopt;
  return std::clamp(entry->conversion.progress(), 0.0, 1.0);
}

void ConvertedVideos::stopIfUnwanted(const EntryPtr& entry) {
  // Checked again because a `hold` later in the same turn may have added a waiter since `letGo`
  // posted this.
  if (entry->dropped || entry->finished || !entry->waiters.empty()) return;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(entry->key);
    // The key may already belong to a newer entry, which has to stay.
    if (found != entries_.end() && found->second == entry) entries_.erase(found);
  }
  entry->dropped = true;
  // Its end comes later, as a failure, and removes whatever it left.
  if (entry->conversion.cancel) entry->conversion.cancel();
}

void ConvertedVideos::ended(const EntryPtr& entry, bool success) {
  entry->conversion = {};
  {
    std::lock_guard lock(mutex_);
    if (success) {
      // Set under the lock because `finishedFile` reads it from another thread.
      entry->finished = true;
      entry->lastUse = ++uses_;
    } else {
      auto found = entries_.find(entry->key);
      if (found != entries_.end() && found->second == entry) entries_.erase(found);
      entry->dropped = true;
    }
  }
  if (!success) removeFile(entry->file);
  std::vector<Completion> completions;
  // The completions are moved out before any runs, since one may call back into the table and
  // change tickets or waiters.
  for (const auto& ticket : std::exchange(entry->waiters, {})) {
    ticket->entry.reset();
    if (ticket->completion) completions.push_back(std::exchange(ticket->completion, nullptr));
  }
  // The new file has the highest `lastUse`, so it is the last to go: with six kept and uses 1 to
  // 7, the file of use 1 is deleted.
  if (success) keepWithinBound();
  // Runs without the lock, which is not recursive and which `obtain` or `hold` would take again.
  for (const auto& completion : completions) completion(success);
}

void ConvertedVideos::keepWithinBound() {
  std::vector<fs::path> gone;
  {
    std::lock_guard lock(mutex_);
    // Each pass recounts and drops one file; conversions under way do not count towards the bound.
    for (;;) {
      size_t finished = 0;
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->second->finished) continue;
        ++finished;
        if (oldest == entries_.end() || it->second->lastUse < oldest->second->lastUse) oldest = it;
      }
      if (finished <= keptFiles_) break;
      oldest->second->dropped = true;
      gone.push_back(oldest->second->file);
      entries_.erase(oldest);
    }
  }
  // Deleted after the lock is released, so that disk work does not hold up `finishedFile`.
  for (const auto& file : gone) removeFile(file);
}

std::optional<fs::path> ConvertedVideos::finishedFile(const Key& key) const {
  fs::path file;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end() || !found->second->finished) return std::nullopt;
    // The path is copied so that the disk check can run without the lock.
    file = found->second->file;
  }
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return file;
}

void ConvertedVideos::clear() {
  std::map<Key, EntryPtr> dropped;
  {
    std::lock_guard lock(mutex_);
    // Empties the table in one step; the entries are then wound down outside the lock.
    dropped.swap(entries_);
  }
  for (const auto& [key, entry] : dropped) {
    entry->dropped = true;
    for (const auto& ticket : std::exchange(entry->waiters, {})) {
      ticket->entry.reset();
      ticket->completion = nullptr;
    }
    if (entry->finished) {
      removeFile(entry->file);
    } else if (entry->conversion.cancel) {
      // The partial file is removed when the cancelled conversion reports its end.
      entry->conversion.cancel();
    }
  }
}

size_t ConvertedVideos::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

fs::path ConvertedVideos::outputFor(const Key& key) {
  const auto folder = foundation::AppFolders::documents() / "videos";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // The number gives every output its own name, such as "a___b.3.mp4", so the late removal of a
  // dropped conversion's file cannot hit its successor's for the same key.
  return folder / (fileNameOf(key.item) + "." + std::to_string(++outputs_) + ".mp4");
}
