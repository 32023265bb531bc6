#pragma once

#include <cstdint>
#include <string_view>

namespace media {

// A 64-bit FNV-1a hash of `text`, never 0 (0 means "no id" to callers): persistent ids of songs
// and collections are hashes of their paths and names, so that they survive a restart without a
// database.
constexpr uint64_t musicPersistentId(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash == 0 ? 1 : hash;
}

}  // namespace media
