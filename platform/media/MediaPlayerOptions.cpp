/*
 * Keeps options in three maps, one for each category, and hands them back by category. Setting a
 * key again replaces its value, even when one is text and the other an integer, since the variant
 * holds either.
 */
#include "platform/media/MediaPlayerOptions.h"

namespace media {

MediaPlayerOptions MediaPlayerOptions::defaultOptions() { return {}; }

void MediaPlayerOptions::setOptionValue(Category category, const std::string& key, const std::string& value) {
  group(category)[key] = value;
}

void MediaPlayerOptions::setOptionIntValue(Category category, const std::string& key, int64_t value) {
  group(category)[key] = value;
}

std::map<std::string, MediaPlayerOptions::Value>& MediaPlayerOptions::group(Category category) {
  switch (category) {
    case Category::format: return format_;
    case Category::codec: return codec_;
    case Category::player: break;
  }
  return player_;
}

const std::map<std::string, MediaPlayerOptions::Value>& MediaPlayerOptions::options(Category category) const {
  // The cast only lets the const reader share the switch in group, which changes nothing itself;
  // callers still get a const map.
  return const_cast<MediaPlayerOptions*>(this)->group(category);
}

}  // namespace media
