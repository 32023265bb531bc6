#include "platform/media/AudioSessionEvents.h"

#include "platform/media/AudioSession.h"

namespace media {

std::shared_ptr<void> AudioSessionEvents::sessionObject() {
  // One owner for the process with a deleter that does nothing: the session is a singleton, and
  // observers that filter by object hold it weakly, so the pointer must stay owned.
  static const std::shared_ptr<void> object(&AudioSession::shared(), [](void*) {});
  return object;
}

void AudioSessionEvents::postInterruption(InterruptionType type, int options) {
  foundation::UserInfo info;
  info[interruptionTypeKey] = int(type);
  if (options >= 0) info[interruptionOptionKey] = options;
  foundation::NotificationCenter::defaultCenter().post(interruptionNotification, sessionObject(), std::move(info));
}

}  // namespace media
