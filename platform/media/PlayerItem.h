#pragma once

#include "platform/graphics/Geometry.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media {

class PlayerEngine;

// One piece of media to play (a URL asset) and its readiness. It starts loading when made, so a
// source can hand over an item that is already prepared. The end and a failure while playing are
// posted to the default notification centre with the item as object; status observers run on
// the main queue. Call it on the main thread only.
class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
 public:
  enum class Status { unknown, readyToPlay, failed };
  struct Error {
    int code = 0;
    std::string message;
  };

  static constexpr const char* didPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
  static constexpr const char* failedToPlayToEndTimeNotification = "AVPlayerItemFailedToPlayToEndTimeNotification";
  // User info of the failure notification: the error's code (int).
  static constexpr const char* failedToPlayToEndTimeErrorKey = "AVPlayerItemFailedToPlayToEndTimeErrorKey";

  static std::shared_ptr<PlayerItem> make(const std::string& url);
  ~PlayerItem();

  const std::string& url() const { return url_; }
  Status status() const { return status_; }
  std::optional<Error> error() const { return error_; }
  // Seconds: NaN until ready, +infinity for a live stream.
  double duration() const;
  graphics::Size presentationSize() const;
  // The codec descriptor names of its tracks (video first).
  std::vector<std::string> trackCodecNames() const;

  // Called on the main queue with the new status whenever it changes.
  using StatusObserver = std::function<void(Status status)>;
  int addStatusObserver(StatusObserver observer);
  void removeStatusObserver(int token);

  // The player's side of the item.
  PlayerEngine& engine() const { return *engine_; }

 private:
  friend class Player;
  PlayerItem() = default;
  void setStatus(Status status);

  std::string url_;
  std::shared_ptr<PlayerEngine> engine_;
  Status status_ = Status::unknown;
  std::optional<Error> error_;
  bool failedWhilePlaying_ = false;
  std::map<int, StatusObserver> observers_;
  int nextToken_ = 1;
  std::function<void(int eventType, uint64_t seekId)> playerHook_;  // the player that holds it
};

}  // namespace media
