#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <memory>

namespace media {

// Interruptions of the app's sound by the system (a call, another app taking the output). On
// Linux nothing interrupts, so nothing posts these but tests; players observe them as on a phone.
struct AudioSessionEvents {
  static constexpr const char* interruptionNotification = "AVAudioSessionInterruptionNotification";
  // User info: the type (int, InterruptionType) and, when it ended, the options (int flags).
  static constexpr const char* interruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
  static constexpr const char* interruptionOptionKey = "AVAudioSessionInterruptionOptionKey";
  enum InterruptionType { ended = 0, began = 1 };
  static constexpr int optionShouldResume = 1;

  // The object the notifications are posted with: stands for AudioSession::shared(), owns nothing.
  static std::shared_ptr<void> sessionObject();

  // Posts an interruption on the calling thread. `options` is left out of the user info when
  // negative.
  static void postInterruption(InterruptionType type, int options = -1);
};

}  // namespace media
