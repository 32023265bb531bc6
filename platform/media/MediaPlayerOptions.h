#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace media {

// The options a MediaPlayerController is made with, by key, in three groups: FFmpeg format
// (demuxer and protocol) options, FFmpeg codec options, and player options ("an" = 1 plays
// without sound, "vn" = 1 without picture, "start-on-prepared"). Keys FFmpeg or the player do not
// know are dropped with a log line when the controller prepares. A plain value; any thread.
class MediaPlayerOptions {
 public:
  using Value = std::variant<int64_t, std::string>;
  enum class Category { format, codec, player };

  // The options every controller starts from (none today: FFmpeg's defaults stand).
  static MediaPlayerOptions defaultOptions();

  void setOptionValue(Category category, const std::string& key, const std::string& value);
  void setOptionIntValue(Category category, const std::string& key, int64_t value);
  void setFormatOptionValue(const std::string& key, const std::string& value) { setOptionValue(Category::format, key, value); }
  void setFormatOptionIntValue(const std::string& key, int64_t value) { setOptionIntValue(Category::format, key, value); }
  void setCodecOptionValue(const std::string& key, const std::string& value) { setOptionValue(Category::codec, key, value); }
  void setCodecOptionIntValue(const std::string& key, int64_t value) { setOptionIntValue(Category::codec, key, value); }
  void setPlayerOptionValue(const std::string& key, const std::string& value) { setOptionValue(Category::player, key, value); }
  void setPlayerOptionIntValue(const std::string& key, int64_t value) { setOptionIntValue(Category::player, key, value); }

  const std::map<std::string, Value>& options(Category category) const;

 private:
  std::map<std::string, Value>& group(Category category);

  std::map<std::string, Value> format_;
  std::map<std::string, Value> codec_;
  std::map<std::string, Value> player_;
};

}  // namespace media
