/*
 * Controls media playback on a cast receiver through its session: requests go out as JSON on the
 * media namespace, and status messages come in through handleMessage(), which keeps the latest one
 * and tells the listeners. play(), pause(), stop() and seek() all go through command(), which
 * needs the media session id from that status. While a load is unanswered, commands wait in
 * afterLoad_; they run when the last pending load is answered or the session ends. Each status is
 * stamped with the main queue's clock, so that the position can be estimated between reports.
 */
#include "platform/cast/RemoteMediaClient.h"

#include "platform/cast/CastLog.h"
#include "platform/dispatch/MainQueue.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace cast {

namespace {

using nlohmann::json;

const char* streamTypeText(StreamType type) {
  switch (type) {
    case StreamType::none: return "NONE";
    case StreamType::buffered: return "BUFFERED";
    case StreamType::live: return "LIVE";
  }
  return "BUFFERED";
}

StreamType streamTypeFrom(const std::string& text) {
  if (text == "LIVE") return StreamType::live;
  if (text == "NONE") return StreamType::none;
  return StreamType::buffered;
}

json toJson(const MediaInformation& media) {
  json object{{"contentId", media.contentId},
              {"streamType", streamTypeText(media.streamType)},
              {"contentType", media.contentType}};
  // Zero or less means unknown, so the field is left out rather than sent as a length of 0. The
  // image sizes below follow the same rule.
  if (media.streamDuration > 0) object["duration"] = media.streamDuration;
  if (media.metadata) {
    json metadata{{"metadataType", static_cast<int>(media.metadata->type)}};
    for (const auto& [key, value] : media.metadata->strings) metadata[key] = value;
    if (!media.metadata->images.empty()) {
      json images = json::array();
      for (const auto& image : media.metadata->images) {
        json entry{{"url", image.url}};
        if (image.width > 0) entry["width"] = image.width;
        if (image.height > 0) entry["height"] = image.height;
        images.push_back(std::move(entry));
      }
      metadata["images"] = std::move(images);
    }
    object["metadata"] = std::move(metadata);
  }
  return object;
}

// Reads a field only when its JSON type suits T, so get() does not throw on what a receiver sends:
// a "width" of "640" in quotes gives the fallback. Any JSON number serves a numeric T, so 12 reads
// as 12.0 for a double. find() on a value that is not an object finds nothing, which gives the
// fallback too.
template <typename T>
T valueOr(const json& object, const char* key, T fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return found->is_string() ? found->get<std::string>() : fallback;
  } else if constexpr (std::is_same_v<T, bool>) {
    return found->is_boolean() ? found->get<bool>() : fallback;
  } else {
    return found->is_number() ? found->get<T>() : fallback;
  }
}

// Receivers describe media in the same shape senders load it; unknown or malformed fields fall
// back to defaults rather than failing the status.
std::optional<MediaInformation> mediaFrom(const json& object) {
  if (!object.is_object()) return std::nullopt;
  MediaInformation media;
  media.contentId = valueOr<std::string>(object, "contentId", "");
  media.streamType = streamTypeFrom(valueOr<std::string>(object, "streamType", "BUFFERED"));
  media.contentType = valueOr<std::string>(object, "contentType", "");
  media.streamDuration = valueOr<double>(object, "duration", 0);
  if (auto metadata = object.find("metadata"); metadata != object.end() && metadata->is_object()) {
    MediaMetadata result;
    const int type = valueOr<int>(*metadata, "metadataType", 0);
    // Checked before the cast, as the receiver may send any number: 3 becomes musicTrack, 7
    // becomes generic.
    result.type = type >= 0 && type <= 4 ? static_cast<MetadataType>(type) : MetadataType::generic;
    for (const auto& [key, value] : metadata->items()) {
      if (key != "metadataType" && value.is_string()) result.strings[key] = value.get<std::string>();
    }
    if (auto images = metadata->find("images"); images != metadata->end() && images->is_array()) {
      for (const auto& image : *images) {
        if (!image.is_object()) continue;
        result.images.push_back(
            {valueOr<std::string>(image, "url", ""), valueOr<int>(image, "width", 0), valueOr<int>(image, "height", 0)});
      }
    }
    media.metadata = std::move(result);
  }
  return media;
}

PlayerState playerStateFrom(const std::string& text) {
  if (text == "IDLE") return PlayerState::idle;
  if (text == "PLAYING") return PlayerState::playing;
  if (text == "PAUSED") return PlayerState::paused;
  if (text == "BUFFERING") return PlayerState::buffering;
  if (text == "LOADING") return PlayerState::loading;
  return PlayerState::unknown;
}

IdleReason idleReasonFrom(const std::string& text) {
  if (text == "FINISHED") return IdleReason::finished;
  if (text == "CANCELLED") return IdleReason::cancelled;
  if (text == "INTERRUPTED") return IdleReason::interrupted;
  if (text == "ERROR") return IdleReason::error;
  return IdleReason::none;
}

}  // namespace

// Held weakly because the session owns this client; a strong pointer would make a cycle that keeps
// both alive.
RemoteMediaClient::RemoteMediaClient(std::weak_ptr<Session> session) : session_(std::move(session)) {}

RemoteMediaClient::~RemoteMediaClient() = default;

void RemoteMediaClient::addListener(const std::shared_ptr<RemoteMediaClientListener>& listener) {
  listeners_.add(listener);
}

void RemoteMediaClient::removeListener(const std::shared_ptr<RemoteMediaClientListener>& listener) {
  listeners_.remove(listener.get());
}

// Advances the last reported position by the time since it arrived, but only while playing. A
// report of 30 s at rate 1.5 reads 36 four seconds later, or 35 if the media lasts 35 s. Without a
// known duration there is no upper limit, and without a status the answer is 0.
double RemoteMediaClient::approximateStreamPosition() const {
  if (!status_) return 0;
  double position = status_->streamPosition;
  if (status_->playerState == PlayerState::playing)
    position += (dispatch::main().now() - statusTime_) * status_->playbackRate;
  const auto& media = status_->mediaInformation;
  if (media && media->streamDuration > 0) position = std::min(position, media->streamDuration);
  return position;
}

void RemoteMediaClient::loadMedia(const MediaInformation& media, const LoadOptions& options, Completion completion) {
  auto session = session_.lock();
  if (!session || session->connectionState() != Session::State::connected)
    return Session::complete(completion, Error{ErrorCode::invalidState, "not connected"});
  json payload{{"type", "LOAD"},
               {"sessionId", session->sessionId()},
               {"media", toJson(media)},
               {"autoplay", options.autoplay},
               {"currentTime", std::max(0.0, options.playPosition)}};
  ++pendingLoads_;
  std::weak_ptr<Session> weakSession = session_;
  session->sendRequest(ns::kMedia, session->transportId(), std::move(payload),
                       [this, weakSession, completion](const json*, const std::optional<Error>& error) {
                         // The session owns this client; a handler that runs has both.
                         if (weakSession.expired()) return;
                         // A failed load lowers the count too; otherwise the waiting commands
                         // would not be released.
                         --pendingLoads_;
                         Session::complete(completion, error);
                         // Checked after the completion, which may itself have started another
                         // load; the queue then stays for that load's reply.
                         if (pendingLoads_ > 0) return;
                         // Emptied before the commands run, since one of them may lead to a new
                         // load and so queue the rest again; they must not land in the list being
                         // walked.
                         auto waiting = std::move(afterLoad_);
                         afterLoad_.clear();
                         for (auto& run : waiting) run();
                       });
}

void RemoteMediaClient::play(Completion completion) { command("PLAY", json::object(), std::move(completion)); }

void RemoteMediaClient::pause(Completion completion) { command("PAUSE", json::object(), std::move(completion)); }

void RemoteMediaClient::stop(Completion completion) { command("STOP", json::object(), std::move(completion)); }

void RemoteMediaClient::seek(const SeekOptions& options, Completion completion) {
  json fields;
  if (options.relative) {
    fields["relativeTime"] = options.interval;
  } else {
    fields["currentTime"] = std::max(0.0, options.interval);
  }
  if (options.resumeState == SeekOptions::ResumeState::play) fields["resumeState"] = "PLAYBACK_START";
  if (options.resumeState == SeekOptions::ResumeState::pause) fields["resumeState"] = "PLAYBACK_PAUSE";
  command("SEEK", fields, std::move(completion));
}

// Neither waits for pending loads nor needs a media session id, so it can be used before any
// status is known. The completion learns only the outcome; the status itself is stored by
// handleMessage().
void RemoteMediaClient::requestStatus(Completion completion) {
  auto session = session_.lock();
  if (!session || session->connectionState() != Session::State::connected)
    return Session::complete(completion, Error{ErrorCode::invalidState, "not connected"});
  session->sendRequest(ns::kMedia, session->transportId(), {{"type", "GET_STATUS"}},
                       [completion](const json*, const std::optional<Error>& error) {
                         Session::complete(completion, error);
                       });
}

// The order of the checks matters: a lost connection fails at once even during a load, and the
// media session is looked at only when no load is pending, as the load may be what creates it.
void RemoteMediaClient::command(const char* type, const json& fields, Completion completion) {
  auto session = session_.lock();
  if (!session || session->connectionState() != Session::State::connected)
    return Session::complete(completion, Error{ErrorCode::invalidState, "not connected"});
  if (pendingLoads_ > 0) {
    // The whole call is repeated later, so the checks are made afresh and the id is the one known
    // then. Only the pointer `type` is kept, so it must be a string literal or live as long.
    afterLoad_.push_back([this, type, fields, completion] { command(type, fields, completion); });
    return;
  }
  if (!status_ || status_->mediaSessionId == 0)
    return Session::complete(completion, Error{ErrorCode::invalidState, "no media session"});
  json payload = fields;
  payload["type"] = type;
  payload["mediaSessionId"] = status_->mediaSessionId;
  session->sendRequest(ns::kMedia, session->transportId(), std::move(payload),
                       [completion](const json*, const std::optional<Error>& error) {
                         Session::complete(completion, error);
                       });
}

void RemoteMediaClient::handleMessage(const json& payload) {
  if (valueOr<std::string>(payload, "type", "") != "MEDIA_STATUS") return;
  auto list = payload.find("status");
  if (list == payload.end() || !list->is_array()) {
    detail::log(LogLevel::warning, "RemoteMediaClient", "media status without a status list");
    return;
  }
  // Stays empty when the list is empty or its first entry is not an object; status_ is then
  // cleared and the listeners are told. Entries after the first are ignored.
  std::optional<MediaStatus> next;
  if (!list->empty() && list->front().is_object()) {
    const json& entry = list->front();
    MediaStatus status;
    status.mediaSessionId = valueOr<int64_t>(entry, "mediaSessionId", 0);
    status.playerState = playerStateFrom(valueOr<std::string>(entry, "playerState", ""));
    status.idleReason = idleReasonFrom(valueOr<std::string>(entry, "idleReason", ""));
    status.streamPosition = valueOr<double>(entry, "currentTime", 0);
    status.playbackRate = valueOr<double>(entry, "playbackRate", 1);
    if (auto volume = entry.find("volume"); volume != entry.end() && volume->is_object()) {
      status.volume = valueOr<double>(*volume, "level", 1);
      status.isMuted = valueOr<bool>(*volume, "muted", false);
    }
    // A report without media keeps the media known for the same session id; under another id the
    // old media would describe the wrong stream. A "media" that is present but not an object
    // clears it.
    if (auto media = entry.find("media"); media != entry.end()) {
      status.mediaInformation = mediaFrom(*media);
    } else if (status_ && status_->mediaSessionId == status.mediaSessionId) {
      status.mediaInformation = status_->mediaInformation;
    }
    next = std::move(status);
  }
  status_ = std::move(next);
  // Set together with status_ and before the listeners run, as one may call
  // approximateStreamPosition(), which measures from here.
  statusTime_ = dispatch::main().now();
  listeners_.forEach([&](RemoteMediaClientListener& listener) { listener.didUpdateMediaStatus(*this, status_); });
}

// Runs the waiting commands instead of dropping them, so that their completions get an answer. The
// load count goes to 0 first, as no command should wait for a load reply once the session is over.
void RemoteMediaClient::sessionEnded() {
  pendingLoads_ = 0;
  auto waiting = std::move(afterLoad_);
  afterLoad_.clear();
  // Every waiting command finds the session gone and reports that.
  for (auto& run : waiting) run();
}

}  // namespace cast
