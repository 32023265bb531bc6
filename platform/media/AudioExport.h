#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace media {

// Copies the audio track of a file into a new file of a given container without decoding it (a
// remux, FFmpeg's stream copy), or decodes it to LPCM, on a thread of its own, with progress and
// cancel.
//
// The destination appears only complete: the copy is written under a hidden temporary name in the
// destination's folder and renamed into place when it is whole, so a server serving the
// destination never sees half a file. A failed or cancelled export leaves no file behind. An input
// without an audio track, one that cannot be read to its end (a truncated or damaged file), a
// codec the container cannot hold and a write error (a full disk) all end as `failed`, with a
// readable `error`.
//
// `status`, `progress`, `error` and `cancel` may be called from any thread at any time.
class AudioExport {
 public:
  // Raw values as the app stores and compares them.
  enum class Status { unknown = 0, waiting = 1, exporting = 2, completed = 3, failed = 4, cancelled = 5 };

  // Containers of the copy. `mp3` is the bare MP3 stream (frames only, no tags, no header frame).
  // `lpcm` is no copy: the audio is decoded and written as DLNA's LPCM, bare 16-bit big-endian
  // samples, stereo at 44.1 kHz (`kLpcmRate`, `kLpcmChannels`), from any format FFmpeg reads.
  enum class Format { mp3, m4a, mp4, wav, aiff, lpcm };
  static constexpr int kLpcmRate = 44100;
  static constexpr int kLpcmChannels = 2;

  // Runs exactly once, on the export's own thread, when the export has ended; `status`, `progress`
  // and `error` then already hold the outcome. It may release the AudioExport.
  using Completion = std::function<void()>;

  // By file extension, ignoring case: "mp3", "m4a", "mp4", "wav", "aif"/"aiff"; absent for others.
  static std::optional<Format> formatForExtension(std::string_view extension);

  AudioExport(std::filesystem::path input, std::filesystem::path destination, Format format);
  // Cancels a running export and waits for its thread, unless called from that thread (from the
  // completion), in which case the thread finishes on its own.
  ~AudioExport();
  AudioExport(const AudioExport&) = delete;
  AudioExport& operator=(const AudioExport&) = delete;

  // Starts the export. Refused (false, no completion ever, nothing written) when it was started
  // before or when a file already exists at the destination: an export never replaces a file.
  // False as well, with status `failed`, when the system cannot give it a thread.
  bool start(Completion completion);

  // Stops the export as soon as it can. When `cancel` returns the outcome is settled: either the
  // destination was already complete (status `completed`), or the export ends `cancelled` and the
  // destination is never written. A cancel before `start` makes the export end cancelled at once.
  void cancel();

  Status status() const;
  // 0 to 1: the share of the input's duration copied so far; 1 once completed.
  float progress() const;
  // Why the export failed; absent otherwise.
  std::optional<std::string> error() const;

  const std::filesystem::path& destination() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace media
