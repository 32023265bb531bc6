/*
 * Writes and reads form text and builds the Basic authorization value. Encoding works byte by byte
 * on names and values, so a "&" or "=" inside them cannot be taken for a separator. Decoding
 * therefore splits on the raw separators first and undoes the escapes afterwards.
 */
#include "platform/net/FormEncoding.h"

#include <openssl/evp.h>

namespace net {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the character "/".
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string percentEncodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Taken as unsigned because a negative char would shift to a negative index into kHex; byte
    // 0xE9 gives "%E9".
    auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string formUrlEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percentEncodeComponent(name);
    out += '=';
    out += percentEncodeComponent(value);
  }
  return out;
}

FormFields formUrlDecode(std::string_view text) {
  FormFields fields;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // The first "=" splits the pair, so "a=b=c" is "a" with "b=c"; a pair without one is a name
    // with an empty value.
    if (eq == std::string_view::npos) {
      fields.emplace_back(decodeComponent(pair), std::string());
    } else {
      fields.emplace_back(decodeComponent(pair.substr(0, eq)), decodeComponent(pair.substr(eq + 1)));
    }
  }
  return fields;
}

std::string basicAuthorization(std::string_view user, std::string_view password) {
  std::string plain;
  plain.reserve(user.size() + password.size() + 1);
  plain.append(user).append(":").append(password);
  // Base64 turns each started group of 3 bytes into 4 characters: 4 bytes need 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string encoded(4 * ((plain.size() + 2) / 3), '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                               reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return "Basic " + encoded;
}

}  // namespace net
