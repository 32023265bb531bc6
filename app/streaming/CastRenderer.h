#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/AsyncTimer.h"
#include "app/model/BARenderControl.h"
#include "app/streaming/RendererReporter.h"
#include "platform/cast/Device.h"
#include "platform/cast/RemoteMediaClient.h"
#include "platform/cast/SessionManager.h"
#include "platform/foundation/Url.h"

// A cast receiver as a playback target: starts (or reuses) a session with the receiver, loads the
// media information the item builds for it (local items are served by this computer's HTTP
// server), and follows the media status the receiver reports; while it plays the status is asked
// for every second. Posts "RendererPlaying" and "RendererStoppped" (object: the renderer) on the
// default centre, on the thread of the change.
//
// Main thread only: the screens call it there, the cast layer calls the listener members on the
// main queue and the status timer fires there. The delegate is held weakly and is called on a
// later turn of the main queue, never inside the call that caused the report.
//
// Only the session this renderer started (or reused) on its own receiver counts: session events
// and media statuses of other sessions are ignored. When that session fails to start, ends while
// the item is still loading, or is ended by the receiver or the network (lost heartbeat, closed
// connection, application stopped elsewhere), the renderer reports interrupted rather than
// waiting for a status that cannot come; so does a load the receiver never answers. A session
// the sender ended on purpose (another receiver chosen) leaves the state as it was.
//
// Always made with std::make_shared: the cast layer holds the renderer weakly as a listener.
class CastRenderer : public BARenderControl,
                     public cast::SessionManagerListener,
                     public cast::RemoteMediaClientListener,
                     public std::enable_shared_from_this<CastRenderer> {
 public:
  static constexpr double kStatusInterval = 1.0;
  static constexpr const char* kNamePrefix = "ChromeCast - ";

  // `sessionManager` drives the receiver; null means the shared cast context's, looked up when it
  // is first needed (so that making a renderer never starts the cast context).
  explicit CastRenderer(cast::DevicePtr device, cast::SessionManager* sessionManager = nullptr);
  ~CastRenderer() override;

  const cast::DevicePtr& device() const { return device_; }

  // BADevice.
  std::string id() const override { return device_->deviceId; }
  std::string name() const override { return kNamePrefix + device_->friendlyName.value_or(""); }
  std::optional<std::string> manufacture() const override { return "Google Inc."; }
  std::optional<std::string> modelName() const override { return device_->modelName; }
  std::optional<std::string> modelNumber() const override { return device_->deviceVersion; }
  std::optional<std::string> host() const override;
  // This computer's first usable interface address; absent when there is none.
  std::optional<std::string> localAddress() const override;
  // The first icon's URL; absent without icons or when it is not an http(s) URL.
  std::optional<std::string> icon() const override;
  bool isReady() const override { return true; }

  // BARenderControl.
  bool isLocal() const override { return false; }
  double position() const override { return position_; }
  // Stores a changed position and reports it to the delegate on a later turn of the main queue.
  void setPosition(double seconds);
  graphics::Size resolution() const override { return {}; }
  BARenderState state() const override { return state_; }
  // Stores a changed state, posts the notification that goes with it at once and reports it to the
  // delegate (code -1) on a later turn of the main queue.
  void setState(BARenderState state);
  std::string protocolInfo() const override;
  std::shared_ptr<BARenderDelegate> delegate() const override { return reporter_.delegate(); }
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) override { reporter_.setDelegate(delegate); }
  BAMediaItemPtr item() const override { return item_; }

  // Plays the item with a copy of `option` set to 720p output; the caller's option is unchanged.
  void setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) override;
  // Without this renderer's session, play, pause and seek set interrupted; else the receiver is
  // told and the state follows from the status it reports next.
  void play() override;
  // Posts "RendererStoppped" once more after the state change: twice when it was playing.
  void stop() override;
  void pause() override;
  // The completion is never called.
  void seek(double seconds, std::function<void()> completion) override;
  // A remote receiver shows no video here; there is no view toolkit to make a container from yet.
  std::shared_ptr<ui::View> view(graphics::Rect frame) override;
  // 0...100 of the receiver's own volume; above 100 is full, 0 and below is silent. Nothing
  // without a session.
  void setVolume(int volume) override;
  // The receiver's last reported volume; 0 without a session.
  int volume() override;
  int maxVolume() override { return 100; }
  void setMute(bool mute) override;
  bool mute() override;

  const PreviewOptionPtr& option() const { return option_; }
  bool isPreparing() const { return preparing_; }
  bool isPolling() const { return timer_.isRunning(); }

  // "http://<localAddress, or localhost>:<local HTTP server port>/".
  foundation::Url localBaseUrl() const;

  // cast::SessionManagerListener, on the main queue.
  void didStartSession(cast::SessionManager& manager, const cast::SessionPtr& session) override;
  void didResumeSession(cast::SessionManager& manager, const cast::SessionPtr& session) override;
  void didFailToStartSession(cast::SessionManager& manager, const cast::SessionPtr& session,
                             const cast::Error& error) override;
  void didEndSession(cast::SessionManager& manager, const cast::SessionPtr& session,
                     const std::optional<cast::Error>& error) override;

  // cast::RemoteMediaClientListener, on the main queue.
  void didUpdateMediaStatus(cast::RemoteMediaClient& client, const std::optional<cast::MediaStatus>& status) override;

 private:
  cast::SessionManager& sessions() const;
  // The session this renderer uses when it is still the manager's current one; null otherwise.
  cast::SessionPtr activeSession() const;
  std::shared_ptr<cast::RemoteMediaClient> activeClient() const;
  bool isOwnSession(const cast::SessionPtr& session) const;
  void listenTo(const cast::SessionPtr& session);

  void prepare(const BAMediaItemPtr& item, const PreviewOptionPtr& option);
  void load(const PreviewOptionPtr& option);
  void sessionReady(const cast::SessionPtr& session);
  void startStatusTimer();
  void stopTimer() { timer_.stop(); }
  std::string describe() const;

  cast::DevicePtr device_;
  std::shared_ptr<ui::View> container_;  // the video view, made on first request
  cast::SessionManager* sessionManager_;
  std::weak_ptr<cast::Session> session_;
  RendererReporter reporter_;
  BAMediaItemPtr item_;
  PreviewOptionPtr option_;
  BARenderState state_ = BARenderState::stopped;
  double position_ = 0;
  bool preparing_ = false;
  // Counts setItem and stop calls, so that the answer to an earlier load cannot end a later one.
  uint64_t generation_ = 0;
  AsyncTimer timer_;
};

// One television found both by SSDP and by the cast library: the receiver's cast id appears,
// case-sensitively, in the UPnP device's uuid once every hyphen is gone. An empty cast id is part
// of every text and so names no television.
bool isSameTelevision(std::string_view castId, std::string_view upnpUuid);

// The first cast renderer of DataModel's devices that is the same television as the UPnP device
// of `uuid`; null when there is none. Main thread only, like the registry.
std::shared_ptr<CastRenderer> castRendererMatching(std::string_view uuid);

using CastRendererPtr = std::shared_ptr<CastRenderer>;
