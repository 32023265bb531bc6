/*
 * Plays items on one cast receiver through the session manager. setItem adopts the session already
 * open with this receiver or starts a new one, and prepare loads at once or leaves preparing_ set
 * until the session reports in. After the load, the state and position follow the media client's
 * status, which a timer requests while something plays. Commands reach the receiver only through
 * activeSession, so a renderer whose session is no longer the current one cannot disturb another's
 * playback. generation_ separates the answer to an old load from the present one.
 */
#include "app/streaming/CastRenderer.h"

#include "app/streaming/RendererReporter.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/SSDPExplorer.h"
#include "app/streaming/VideoContainer.h"
#include "platform/cast/Context.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

// The adjacent literals join into one comma-separated string, so each line except the last has to
// end in a comma.
constexpr const char* kProtocolInfo =
    "http-get:*:video/mp4:*,http-get:*:video/vnd.apple.mpegURL:*,http-get:*:application/vnd.apple.mpegURL:*,"
    "http-get:*:audio/mp3:*,http-get:*:audio/aac:*,http-get:*:audio/mpeg:*,http-get:*:audio/vnd.apple.mpegURL:*,"
    "http-get:*:image/jpg:*,http-get:*:image/jpeg:*,http-get:*:image/png:*,http-get:*:video/quicktime:*";

// No item is neither playable nor a picture, so callers can pass item_ unchecked.
bool isVideoOrAudio(const BAMediaItemPtr& item) {
  return item && (item->type() == BAItemType::videoItem || item->type() == BAItemType::audioItem);
}

bool isImage(const BAMediaItemPtr& item) {
  return item && item->type() == BAItemType::imageItem;
}

}  // namespace

// A null device is replaced by an empty one, because the methods below use device_ without
// checking it. A null manager stands for the shared one, which sessions() looks up at each call.
CastRenderer::CastRenderer(cast::DevicePtr device, cast::SessionManager* sessionManager)
    : device_(device ? std::move(device) : std::make_shared<const cast::Device>()), sessionManager_(sessionManager) {}

CastRenderer::~CastRenderer() = default;

std::optional<std::string> CastRenderer::host() const {
  if (device_->address.empty()) return std::nullopt;
  return device_->address;
}

std::optional<std::string> CastRenderer::localAddress() const {
  // The network that reaches the receiver, so that the URLs it is handed lead back here.
  if (auto toward = SSDPExplorer::localAddress(host())) return toward;
  // With no route to the receiver, ask again without naming a target.
  return SSDPExplorer::localAddress(std::nullopt);
}

std::optional<std::string> CastRenderer::icon() const {
  if (device_->icons.empty()) return std::nullopt;
  // The receiver names its icon itself; only plain web URLs are handed on to the screens.
  auto url = foundation::Url::parse(device_->icons.front().url);
  if (!url || !foundation::isWebAddress(url->absoluteString())) return std::nullopt;
  return url->absoluteString();
}

std::string CastRenderer::protocolInfo() const {
  return kProtocolInfo;
}

std::string CastRenderer::describe() const {
  // The object's address tells apart the log lines of two renderers that share a name.
  return fmt::format("<CastRenderer: {}>", fmt::ptr(this));
}

cast::SessionManager& CastRenderer::sessions() const {
  return sessionManager_ ? *sessionManager_ : cast::Context::shared().sessionManager();
}

cast::SessionPtr CastRenderer::activeSession() const {
  auto session = session_.lock();
  // Held weakly and compared with the manager's current session: once another renderer has started
  // its own, this gives null even if the old session object still exists.
  if (!session || session != sessions().currentSession()) return nullptr;
  return session;
}

std::shared_ptr<cast::RemoteMediaClient> CastRenderer::activeClient() const {
  auto session = activeSession();
  return session ? session->remoteMediaClient() : nullptr;
}

bool CastRenderer::isOwnSession(const cast::SessionPtr& session) const {
  // Does not ask for the current session as activeSession does, so a report about a session the
  // manager has already let go of is still recognised.
  return session && session == session_.lock();
}

void CastRenderer::listenTo(const cast::SessionPtr& session) {
  auto client = session ? session->remoteMediaClient() : nullptr;
  if (!client) return;
  auto self = shared_from_this();
  // setItem and sessionReady can both come here with the same client; removing first keeps it to
  // one registration, and so one call per status.
  client->removeListener(self);
  client->addListener(self);
}

// State and position.

void CastRenderer::setPosition(double seconds) {
  if (seconds == position_) return;
  position_ = seconds;
  RendererReporter::positionLater(weak_from_this(), seconds);
}

void CastRenderer::setState(BARenderState state) {
  if (state == state_) return;
  state_ = state;
  // lock() gives null when no shared_ptr owns the renderer, where shared_from_this() would throw.
  RendererReporter::postPlayingOrStopped(weak_from_this().lock(), state);
  RendererReporter::stateLater(weak_from_this(), state);
}

// Starting an item.

void CastRenderer::setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) {
  advancedLogger.info("{} setItem. {}", describe(), name());
  stopTimer();
  // The screen keeps its own option: receivers get 720p whatever the screen chose.
  auto ownOption = option ? std::make_shared<PreviewOption>(*option) : std::make_shared<PreviewOption>();
  ownOption->outResolution = TVResolution::HD;
  // A session still starting for the previous item must not load it any more, and a late timeout
  // of its load must not touch the new one.
  preparing_ = false;
  ++generation_;

  auto self = shared_from_this();
  auto& manager = sessions();
  auto current = manager.currentSession();
  bool started = true;
  // Registered before startSession, so that no report of the new session is missed, and removed
  // first so that it is registered once.
  manager.removeListener(self);
  manager.addListener(self);
  // Moving to the next item on the same receiver keeps the session; only the listener is renewed.
  if (current && current->device() && current->device()->isSameDevice(*device_)) {
    session_ = current;
    listenTo(current);
  } else {
    if (current) manager.endSession(true);
    started = manager.startSession(device_);
    // Stored right away, because the session reports are accepted only for the session held here.
    session_ = started ? manager.currentSession() : nullptr;
  }

  item_ = item;
  option_ = ownOption;
  position_ = 0;
  // Set directly, without a report. If the previous item was still loading, setState(loading) in
  // prepare would otherwise see no change and the screen would hear nothing about the new item.
  state_ = BARenderState::stopped;
  // Also called when no session could be started, so the delegate gets loading first and then
  // interrupted.
  prepare(item_, option_);
  if (!started) {
    // A receiver without an address: no session will ever report back.
    advancedLogger.info("{} no session with {}", describe(), name());
    preparing_ = false;
    setState(BARenderState::interrupted);
  }
}

void CastRenderer::prepare(const BAMediaItemPtr& item, const PreviewOptionPtr& option) {
  setState(BARenderState::loading);
  auto session = activeSession();
  // A session that exists but is still connecting cannot take a load yet.
  if (!session || session->connectionState() != cast::Session::State::connected) {
    // The load follows when the session reports that it started.
    preparing_ = true;
    return;
  }
  if (item_ && item && item_->id() == item->id()) load(option);
}

void CastRenderer::sessionReady(const cast::SessionPtr& session) {
  listenTo(session);
  // Only a waiting item is loaded: a session that resumes during playback gets its listener back
  // without starting the item again.
  if (preparing_) load(option_);
  preparing_ = false;
}

void CastRenderer::didStartSession(cast::SessionManager&, const cast::SessionPtr& session) {
  // Each CastRenderer that has been given an item listens to the manager, so reports about the
  // sessions of others arrive here as well.
  if (!isOwnSession(session)) return;
  sessionReady(session);
}

void CastRenderer::didResumeSession(cast::SessionManager&, const cast::SessionPtr& session) {
  if (!isOwnSession(session)) return;
  // A resumed session has a media client of its own, which must report to us too.
  sessionReady(session);
}

void CastRenderer::didFailToStartSession(cast::SessionManager&, const cast::SessionPtr& session,
                                         const cast::Error& error) {
  if (!isOwnSession(session)) return;
  advancedLogger.info("{} session failed to start: {}. {}", describe(), cast::toString(error.code), name());
  preparing_ = false;
  stopTimer();
  setState(BARenderState::interrupted);
}

void CastRenderer::didEndSession(cast::SessionManager&, const cast::SessionPtr& session,
                                 const std::optional<cast::Error>& error) {
  if (!isOwnSession(session)) return;
  stopTimer();
  preparing_ = false;
  // After stop() or a failed start the outcome has already been reported, and the end of the
  // session adds nothing.
  if (state_ == BARenderState::stopped || state_ == BARenderState::interrupted) return;
  // Without an error a sender ended the session on purpose and the screen has moved on; with one
  // the receiver is gone and no status will ever arrive. A load still waiting can never finish.
  if (error || state_ == BARenderState::loading) {
    advancedLogger.info("{} session ended: {}. {}", describe(), error ? cast::toString(error->code) : "by the sender",
                        name());
    setState(BARenderState::interrupted);
  }
}

void CastRenderer::load(const PreviewOptionPtr& option) {
  if (!item_) return;
  DataModel::shared().playingItem = item_;
  std::weak_ptr<CastRenderer> weakSelf = weak_from_this();
  // Taken from the item's own data, so the screen has a length before the receiver answers; a
  // picture has none to report.
  if (isVideoOrAudio(item_)) RendererReporter::durationLater(weakSelf, Util::parseDuration(item_->duration()));
  auto media = item_->makeCastMediaInfo(option, localBaseUrl());
  auto client = activeClient();
  // There is nothing to send if the item cannot be described for the receiver or the session was
  // lost meanwhile.
  if (!media || !client) {
    advancedLogger.info("{} nothing to load for {}. {}", describe(), item_->id(), name());
    setState(BARenderState::interrupted);
    return;
  }
  cast::LoadOptions options;
  if (option && option->startPosition > 0) options.playPosition = option->startPosition;
  advancedLogger.info("{} load {}. {}", describe(), media->contentId, name());
  // The generation is captured by value. A load sent under 3 whose timeout arrives after stop()
  // has made it 4 is dropped.
  client->loadMedia(*media, options, [weakSelf, generation = generation_](const std::optional<cast::Error>& error) {
    auto self = weakSelf.lock();
    // A refused load shows in the status that follows and an ended session in didEndSession; only
    // a receiver that never answers would leave the item loading.
    if (!self || !error || error->code != cast::ErrorCode::timeout || generation != self->generation_) return;
    // A status may have arrived before the timeout and moved the state on; then the receiver is
    // there and the timeout means nothing.
    if (self->state_ != BARenderState::loading) return;
    advancedLogger.info("{} the receiver did not answer the load. {}", self->describe(), self->name());
    self->stopTimer();
    self->setState(BARenderState::interrupted);
  });
  client->play();
}

// Media status.

void CastRenderer::didUpdateMediaStatus(cast::RemoteMediaClient& client,
                                        const std::optional<cast::MediaStatus>& status) {
  // The client's session is checked because a client this renderer once listened to may still
  // report.
  if (!status || !isOwnSession(client.session())) return;
  switch (status->playerState) {
    case cast::PlayerState::playing:
    case cast::PlayerState::buffering:
      setState(BARenderState::playing);
      setPosition(std::fabs(status->streamPosition));
      // Started once and left running: starting it again at each status would keep putting off the
      // next request.
      if (!timer_.isRunning()) startStatusTimer();
      break;
    case cast::PlayerState::loading:
      setState(BARenderState::loading);
      stopTimer();
      break;
    // For a picture the state before decides: from loading it becomes playing, from playing it
    // becomes paused. Videos and sounds go straight to paused.
    case cast::PlayerState::paused:
      // A photo "plays" while it is shown; receivers report a shown photo as paused.
      setState(isImage(item_) && state_ != BARenderState::playing ? BARenderState::playing : BARenderState::paused);
      stopTimer();
      break;
    case cast::PlayerState::idle:
      setState(BARenderState::stopped);
      stopTimer();
      break;
    case cast::PlayerState::unknown:
      setState(BARenderState::interrupted);
      stopTimer();
      break;
    default:
      break;
  }
}

void CastRenderer::startStatusTimer() {
  std::weak_ptr<CastRenderer> weakSelf = weak_from_this();
  timer_.start(kStatusInterval, [weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    // The client is looked up at each tick, so once the session is lost the ticks ask nobody. The
    // answer comes in through didUpdateMediaStatus.
    if (auto client = self->activeClient()) client->requestStatus();
  });
}

// Transport controls.

void CastRenderer::play() {
  // The state is not set to playing here; that waits for the receiver's status. Without a session
  // no status would come, so the failure is reported at once.
  auto session = activeSession();
  if (!session) {
    setState(BARenderState::interrupted);
    return;
  }
  if (auto client = session->remoteMediaClient()) client->play();
}

void CastRenderer::pause() {
  auto session = activeSession();
  if (!session) {
    setState(BARenderState::interrupted);
    return;
  }
  if (auto client = session->remoteMediaClient()) client->pause();
}

void CastRenderer::seek(double seconds, std::function<void()>) {
  advancedLogger.info("{} seek to {}. {}", describe(), seconds, name());
  auto session = activeSession();
  if (!session) {
    setState(BARenderState::interrupted);
    return;
  }
  // position_ stays as it is until the next status brings the new one.
  cast::SeekOptions options;
  options.interval = seconds;
  if (auto client = session->remoteMediaClient()) client->seek(options);
}

void CastRenderer::stop() {
  advancedLogger.info("{} stop. {}", describe(), name());
  stopTimer();
  // A session still connecting would otherwise load the item after the stop, and the new
  // generation silences a load still waiting for its answer.
  preparing_ = false;
  ++generation_;
  if (auto client = activeClient()) {
    client->stop();
    // No status arrives after this, so the state is set below instead of by the receiver. The
    // session stays open for the next setItem.
    client->removeListener(shared_from_this());
  }
  setState(BARenderState::stopped);
  // Observers count streaming time from these; they expect one more after every stop.
  RendererReporter::postStopped(weak_from_this().lock());
}

std::shared_ptr<ui::View> CastRenderer::view(graphics::Rect frame) {
  return videoContainer(container_, frame);
}

void CastRenderer::setVolume(int volume) {
  auto session = activeSession();
  if (!session) return;
  // Limited to the range from 0 to 1: 150 gives 1.0, -5 gives 0.0 and 35 gives 0.35.
  float level = volume > 100 ? 1.0f : volume <= 0 ? 0.0f : static_cast<float>(volume) / 100.0f;
  session->setDeviceVolume(level);
}

int CastRenderer::volume() {
  auto session = activeSession();
  if (!session) return 0;
  // Rounded, not cut: the receiver's level is a float, and 0.29 would otherwise read back as 28.
  return static_cast<int>(std::lround(session->currentDeviceVolume() * 100.0));
}

void CastRenderer::setMute(bool mute) {
  if (auto session = activeSession()) session->setDeviceMuted(mute);
}

bool CastRenderer::mute() {
  auto session = activeSession();
  return session && session->currentDeviceMuted();
}

foundation::Url CastRenderer::localBaseUrl() const {
  // Built on the address that faces the receiver, so that it can fetch the item from this
  // computer's server.
  return LocalHTTPServer::shared().baseUrl(localAddress());
}

// The same television seen both ways.

bool isSameTelevision(std::string_view castId, std::string_view upnpUuid) {
  // An empty id is found in any text and would match every television.
  if (castId.empty()) return false;
  std::string plain(upnpUuid);
  // The cast id is looked for without hyphens: "12ab34cd" is found in "uuid:12ab-34cd" once that
  // has become "uuid:12ab34cd". Containment is enough, so a prefix does no harm, but upper and
  // lower case must agree.
  std::erase(plain, '-');
  return plain.find(castId) != std::string::npos;
}

std::shared_ptr<CastRenderer> castRendererMatching(std::string_view uuid) {
  for (const auto& device : DataModel::shared().devices) {
    // Entries of other kinds give null here and are passed over; the first match in list order
    // wins.
    auto cast = std::dynamic_pointer_cast<CastRenderer>(device);
    if (cast && cast->device() && isSameTelevision(cast->device()->deviceId, uuid)) return cast;
  }
  return nullptr;
}
