#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/cast/ListenerList.h"
#include "platform/cast/MediaInformation.h"
#include "platform/cast/MediaStatus.h"
#include "platform/cast/Session.h"

namespace cast {

class RemoteMediaClient;

struct LoadOptions {
  bool autoplay = true;
  double playPosition = 0;  // seconds; 0 starts at the beginning
};

struct SeekOptions {
  enum class ResumeState { unchanged, play, pause };
  double interval = 0;    // the target position in seconds, or the step when `relative`
  bool relative = false;
  ResumeState resumeState = ResumeState::unchanged;
};

// Called on the main queue.
class RemoteMediaClientListener {
 public:
  virtual ~RemoteMediaClientListener() = default;
  // Each status the receiver sends for this client's session, requested or not; absent when the
  // receiver reports no media session.
  virtual void didUpdateMediaStatus(RemoteMediaClient& client, const std::optional<MediaStatus>& status) = 0;
};

// The media channel of one session: loads media into the receiver application and drives it.
//
// Thread contract: every member is called on the main queue; listeners and completions run
// there. Commands that need a media session (play, pause, stop, seek) wait for a load in flight
// and fail with invalidState when there is none.
class RemoteMediaClient {
 public:
  ~RemoteMediaClient();
  RemoteMediaClient(const RemoteMediaClient&) = delete;
  RemoteMediaClient& operator=(const RemoteMediaClient&) = delete;

  // Held weakly, each once.
  void addListener(const std::shared_ptr<RemoteMediaClientListener>& listener);
  void removeListener(const std::shared_ptr<RemoteMediaClientListener>& listener);

  void loadMedia(const MediaInformation& media, const LoadOptions& options = {}, Completion completion = {});
  void play(Completion completion = {});
  void pause(Completion completion = {});
  void stop(Completion completion = {});
  void seek(const SeekOptions& options, Completion completion = {});
  void requestStatus(Completion completion = {});

  const std::optional<MediaStatus>& mediaStatus() const { return status_; }
  // The stream position now, extrapolated from the last status while playing.
  double approximateStreamPosition() const;
  std::shared_ptr<Session> session() const { return session_.lock(); }

 private:
  friend class Session;

  explicit RemoteMediaClient(std::weak_ptr<Session> session);

  // A MEDIA_STATUS (or an error answer) from the receiver application.
  void handleMessage(const nlohmann::json& payload);
  void sessionEnded();
  void command(const char* type, const nlohmann::json& fields, Completion completion);

  std::weak_ptr<Session> session_;
  detail::ListenerList<RemoteMediaClientListener> listeners_;
  std::optional<MediaStatus> status_;
  double statusTime_ = 0;  // main-queue clock when status_ arrived
  int pendingLoads_ = 0;
  std::vector<std::function<void()>> afterLoad_;  // commands waiting for a load in flight
};

}  // namespace cast
