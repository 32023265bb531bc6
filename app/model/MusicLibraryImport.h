#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Url.h"
#include "platform/media/AudioExport.h"

namespace media {
class MusicLibrary;
}

// Copies one song of the music library, named by its "ipod-library" URL, into a plain file that
// the local HTTP server can serve. The song's audio is copied as it is (no re-encoding) into the
// container of its extension: mp3 gives the bare MP3 stream, m4a, mp4, wav and aif their own
// containers. Other formats of the library (flac, ogg, opus, ...) are not accepted.
//
// Make it with std::make_shared; one importer serves one song and is started once. `importAsset`
// refuses bad input at once, with a returned error and no callback; otherwise the callback runs
// exactly once, on the export's own thread (callers hop to their queue), with the importer.
// `status`, `progress`, `error` and `cancelImport` may be called from any thread.
class MusicLibraryImport : public std::enable_shared_from_this<MusicLibraryImport> {
 public:
  using Status = media::AudioExport::Status;
  using Completion = std::function<void(const std::shared_ptr<MusicLibraryImport>& importer)>;

  static constexpr std::string_view kErrorDomain = "MusicLibraryImportErrorDomain";
  static constexpr std::string_view kInvalidArgument = "InvalidArgumentError";
  static constexpr std::string_view kUnknownError = "ImportUnknownError";
  static constexpr std::string_view kFileExistsError = "ImportFileExistsError";

  struct Error {
    std::string name;    // one of the k...Error names above
    std::string reason;  // readable, shown to the user and logged
    // By the name: ImportUnknownError -65536, ImportFileExistsError -48, any other 0.
    int code() const;
  };

  // Songs are looked up in the app's music library.
  MusicLibraryImport();
  explicit MusicLibraryImport(media::MusicLibrary& library);
  ~MusicLibraryImport();
  MusicLibraryImport(const MusicLibraryImport&) = delete;
  MusicLibraryImport& operator=(const MusicLibraryImport&) = delete;

  // Starts copying the song of `assetURL` to `destination`. Refused, with the error returned and
  // nothing written: an absent URL or an empty destination, a URL `validIpodLibraryURL` rejects, a
  // file already at the destination (the caller removes it first), a song the library does not
  // have, or an importer that was started before. Called on any thread.
  std::optional<Error> importAsset(const std::optional<foundation::Url>& assetURL,
                                   const std::filesystem::path& destination, Completion completion);
  // The same for any song of the library in a format FFmpeg decodes, written as LPCM (bare 16-bit
  // big-endian samples, stereo, 44.1 kHz): what every DLNA audio renderer must take.
  std::optional<Error> importAssetAsLpcm(const std::optional<foundation::Url>& assetURL,
                                         const std::filesystem::path& destination, Completion completion);
  // Stops the running copy; nothing before the start or after the end. A copy that was already
  // complete stays completed; otherwise it ends cancelled and the destination is never written.
  void cancelImport();

  // `failed` before the start and after the callback; the copy's state in between (its final one
  // inside the callback).
  Status status() const;
  // 0 to 1 while copying; 0 before the start and after the callback.
  float progress() const;
  // Why the copy failed, while it is held (inside the callback); absent otherwise.
  std::optional<Error> error() const;

  // Scheme "ipod-library" and extension "mp3", "aif", "m4a", "mp4" or "wav", both in any case.
  static bool validIpodLibraryURL(const std::optional<foundation::Url>& url);

 private:
  std::shared_ptr<media::AudioExport> session() const;
  std::optional<Error> start(const std::optional<foundation::Url>& assetURL, const std::filesystem::path& destination,
                             bool lpcm, Completion completion);

  media::MusicLibrary& library_;
  mutable std::mutex mutex_;  // guards exportSession_ and started_
  std::shared_ptr<media::AudioExport> exportSession_;
  bool started_ = false;
};
