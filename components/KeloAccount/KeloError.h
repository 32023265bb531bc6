#pragma once

#include <optional>
#include <string>

#include "components/KeloAccount/KeloAPIError.h"

// Why an account operation failed; every completion of the account client gets one or none.
struct KeloError {
  enum class Kind {
    api,               // the envelope was an error or unusable: see `api`
    httpStatus,        // the service answered with a failing status: `httpStatus`
    transport,         // no usable answer: time-out, no connection, TLS, an answer too large
    webAuth,           // the sign-in page was closed, went unanswered or could not be shown
    authorization,     // the sign-in's answer was refused: wrong state, an error, no code, bad tokens
    signInInProgress,  // another sign-in is still waiting for its page
    notSignedIn,       // the operation needs a loaded profile
    pkceUnavailable,   // no secure random verifier could be made
    clientReleased,    // a newer `configure` replaced the client before the answer came
  };

  Kind kind = Kind::transport;
  std::optional<KeloAPIError> api;
  int httpStatus = 0;
  std::string message;  // a sentence for the user or the log; never holds a token
  // webAuth: the sign-in page could not be shown at all (no browser took it), so the user has
  // to be told; a page closed or left unanswered needs no word.
  bool pageNotShown = false;

  static KeloError fromApi(KeloAPIError error) {
    std::string text = error.description();
    return {Kind::api, std::move(error), 0, std::move(text)};
  }
  static KeloError make(Kind kind, std::string message, int httpStatus = 0) {
    return {kind, std::nullopt, httpStatus, std::move(message)};
  }

  bool isUnauthorized() const { return kind == Kind::httpStatus && httpStatus == 401; }
  const std::string& description() const { return message; }
};
