#pragma once

#include <string>

namespace cast {

// Why a session, a connection or a request did not do what was asked. Expected failures travel
// as these values through listener calls and completions; nothing in this layer throws them.
enum class ErrorCode {
  network,             // connect, TLS or socket failure, or the peer closed the connection
  timeout,             // no answer within the deadline of a request or of a session start
  protocol,            // the peer sent something that breaks the framing or the message format
  launchFailed,        // the receiver refused to launch the application
  heartbeatLost,       // the receiver went silent
  applicationStopped,  // the receiver application ended (stopped by another sender or the user)
  requestFailed,       // the receiver answered a request with an error (LOAD_FAILED, INVALID_REQUEST...)
  invalidState,        // the request needs a media session or a connected session that is not there
  cancelled,           // the session ended before the answer came
};

struct Error {
  ErrorCode code = ErrorCode::network;
  std::string message;  // for the log; never shown as is to the user

  friend bool operator==(const Error&, const Error&) = default;
};

const char* toString(ErrorCode code);

}  // namespace cast
