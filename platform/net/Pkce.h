#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// Proof Key for Code Exchange (RFC 7636) with the "S256" method. Pure functions; any thread.
struct Pkce {
  // A fresh code verifier: 64 characters of the unreserved set, from 48 bytes of the system's
  // secure random source. Absent when that source fails.
  static std::optional<std::string> makeVerifier();

  // BASE64URL(SHA-256(verifier)) without padding. Absent for a verifier outside RFC 7636's
  // 43 to 128 unreserved characters.
  static std::optional<std::string> challenge(std::string_view verifier);

  // Base64url without padding, as JOSE and PKCE use it.
  static std::string base64Url(std::string_view bytes);
};

}  // namespace net
