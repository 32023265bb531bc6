/*
 * Makes the two values of a PKCE exchange: a random verifier and the challenge derived from it.
 * Both end in base64Url(), whose output alphabet lies within the characters challenge() accepts,
 * so a verifier made here passes its checks.
 */
#include "platform/net/Pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace net {

namespace {

// A multiple of 3, so the encoding has no short group at its end: 48 / 3 * 4 = 64, within the
// limits below.
constexpr size_t kVerifierEntropyBytes = 48;  // encodes to 64 characters
constexpr size_t kMinVerifierLength = 43;
constexpr size_t kMaxVerifierLength = 128;

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string Pkce::base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite its
  // neighbours' bits in the group.
  auto byteAt = [&bytes](size_t index) { return static_cast<unsigned char>(bytes[index]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (byteAt(i) << 16) | (byteAt(i + 1) << 8) | byteAt(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // A lone byte gives two characters, the missing bits being zero: 0x4D splits into 19 and 16,
  // "TQ".
  if (rest == 1) {
    uint32_t n = byteAt(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    uint32_t n = (byteAt(i) << 16) | (byteAt(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> Pkce::makeVerifier() {
  std::array<unsigned char, kVerifierEntropyBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
  return base64Url(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

std::optional<std::string> Pkce::challenge(std::string_view verifier) {
  if (verifier.size() < kMinVerifierLength || verifier.size() > kMaxVerifierLength) return std::nullopt;
  for (char c : verifier) {
    if (!isUnreserved(c)) return std::nullopt;
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  // Encodes the raw 32 digest bytes, not their hexadecimal text, which gives 43 characters.
  return base64Url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace net
