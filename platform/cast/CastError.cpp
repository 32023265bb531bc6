/*
 * Turns an error code into its enumerator's name, a static string that needs no freeing; a value
 * outside the enumeration gives "unknown".
 */
#include "platform/cast/CastError.h"

namespace cast {

const char* toString(ErrorCode code) {
  switch (code) {
    case ErrorCode::network: return "network";
    case ErrorCode::timeout: return "timeout";
    case ErrorCode::protocol: return "protocol";
    case ErrorCode::launchFailed: return "launchFailed";
    case ErrorCode::heartbeatLost: return "heartbeatLost";
    case ErrorCode::applicationStopped: return "applicationStopped";
    case ErrorCode::requestFailed: return "requestFailed";
    case ErrorCode::invalidState: return "invalidState";
    case ErrorCode::cancelled: return "cancelled";
  }
  return "unknown";
}

}  // namespace cast
