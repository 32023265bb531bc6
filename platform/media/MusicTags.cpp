/*
 * Opens an audio file with FFmpeg and reduces it to the few values the library keeps. `read` walks
 * the streams once, looking for the first usable audio stream and for a cover picture. Each text
 * then goes through `tag`, which chooses between the container's value and the stream's, and
 * `cleaned`, which trims it and makes it UTF-8. Failing to open or probe the file gives an absent
 * result, while a missing tag leaves only its own field unset.
 */
#include "platform/media/MusicTags.h"
#include "platform/foundation/Text.h"
#include "platform/media/FFmpegHandles.h"

#include "platform/media/FFmpegHelpers.h"
#include "platform/media/FFmpegLog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <system_error>

namespace media {

namespace {

using ffmpeg::Input;

// The lead byte's high bits tell how many continuation bytes must follow; 4 marks a byte that
// cannot lead. The bytes C3 A9 pass as one character, while a lone E9 announces two more and
// fails.
bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = lead < 0x80             ? 0
                   : (lead & 0xE0) == 0xC0 ? 1
                   : (lead & 0xF0) == 0xE0 ? 2
                   : (lead & 0xF8) == 0xF0 ? 3
                                           : 4;
    // The remaining size counts the lead byte too, hence `>=`: a two-byte lead at the very end
    // gives 1 >= 1 and is refused before the loop reads past the text.
    if (extra == 4 || extra >= text.size() - i) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Old ID3v1 tags and some taggers store Latin-1; FFmpeg hands those bytes on unchanged.
std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough: E9 becomes
      // C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The encoding is decided for the whole text: a single invalid sequence makes all of it count as
// Latin-1.
std::optional<std::string> cleaned(const char* raw) {
  if (!raw) return std::nullopt;
  std::string_view text(raw);
  text = foundation::trim(text, " \t\r\n");
  if (text.empty()) return std::nullopt;
  return isValidUtf8(text) ? std::string(text) : latin1ToUtf8(text);
}

// Tags live on the container for most formats and on the audio stream for Ogg.
const char* tag(const AVFormatContext* input, const AVStream* audio, const char* key) {
  // An empty value counts as missing, so it does not hide a filled one on the stream.
  if (auto entry = av_dict_get(input->metadata, key, nullptr, 0); entry && *entry->value) return entry->value;
  if (auto entry = av_dict_get(audio->metadata, key, nullptr, 0); entry && *entry->value) return entry->value;
  return nullptr;
}

// "7", "07" and "7/12" all mean track 7.
int parseTrackNumber(const char* raw) {
  if (!raw) return 0;
  std::string_view text(raw);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int number = 0;
  // Parsing stops at the first character that is no digit, which drops "/12". Text without a
  // leading number, an overflow, zero and negative numbers all end as 0.
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
  return parsed.ec == std::errc() && number > 0 ? number : 0;
}

}  // namespace

std::optional<MusicTags> MusicTags::read(const std::filesystem::path& file) {
  std::error_code error;
  // A FIFO or device under the music folder would block the open for ever.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  FFmpegLog::install();
  const auto url = ffmpeg::fileUrl(file);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  Input input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;

  const AVStream* audio = nullptr;
  MusicTags tags;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* stream = raw->streams[i];
    // The loop goes on after the audio stream is found, because the picture's stream may come
    // later.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      if (stream->attached_pic.size > 0) tags.hasArtwork = true;
    } else if (!audio && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->sample_rate > 0) {
      // An empty or cut-off file still yields a stream, guessed from the name, with no format.
      audio = stream;
    }
  }
  if (!audio) return std::nullopt;

  tags.title = cleaned(tag(raw, audio, "title"));
  tags.albumTitle = cleaned(tag(raw, audio, "album"));
  tags.artist = cleaned(tag(raw, audio, "artist"));
  tags.albumArtist = cleaned(tag(raw, audio, "album_artist"));
  tags.genre = cleaned(tag(raw, audio, "genre"));
  tags.trackNumber = parseTrackNumber(tag(raw, audio, "track"));
  if (const double length = ffmpeg::lengthSeconds(raw); std::isfinite(length) && length > 0) {
    tags.duration = length;
  } else if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0) {
    // Stream durations count in units of the time base: 441000 units of 1/44100 are 10 seconds.
    tags.duration = static_cast<double>(audio->duration) * av_q2d(audio->time_base);
  }
  return tags;
}

}  // namespace media
