/*
 * Copies a track of the music library to a new file, or decodes it to LPCM. Both import calls lead
 * to start, which checks its input, picks a format and runs one export session; an Error it
 * returns means that nothing is running. The session is shared under mutex_ with cancelImport,
 * status, progress and error, and is released once the completion has returned. Results must
 * therefore be read inside the completion.
 */
#include "app/model/MusicLibraryImport.h"

#include "app/services/AdvancedLogger.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/media/MusicLibrary.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

constexpr int kUnknownErrorCode = -65536;
constexpr int kFileExistsErrorCode = -48;
constexpr std::string_view kLibraryScheme = "ipod-library";
// In lower case, because the extension is lowered before the search: "MP3" is accepted.
constexpr std::string_view kAcceptedExtensions[] = {"mp3", "aif", "m4a", "mp4", "wav"};

MusicLibraryImport::Error makeError(std::string_view name, std::string reason) {
  return {std::string(name), std::move(reason)};
}

}  // namespace

// Names other than these two give 0, so a code of 0 does not mean success.
int MusicLibraryImport::Error::code() const {
  if (name == kUnknownError) return kUnknownErrorCode;
  if (name == kFileExistsError) return kFileExistsErrorCode;
  return 0;
}

MusicLibraryImport::MusicLibraryImport() : MusicLibraryImport(media::MusicLibrary::shared()) {}

MusicLibraryImport::MusicLibraryImport(media::MusicLibrary& library) : library_(library) {}

MusicLibraryImport::~MusicLibraryImport() = default;

// Looks only at scheme and extension; whether the library has the track is found out in start.
bool MusicLibraryImport::validIpodLibraryURL(const std::optional<foundation::Url>& url) {
  if (!url || !foundation::hasScheme(url->absoluteString(), kLibraryScheme)) return false;
  auto extension = foundation::toLowerAscii(url->pathExtension());
  return std::find(std::begin(kAcceptedExtensions), std::end(kAcceptedExtensions), extension) !=
         std::end(kAcceptedExtensions);
}

std::optional<MusicLibraryImport::Error> MusicLibraryImport::importAsset(const std::optional<foundation::Url>& assetURL,
                                                                         const std::filesystem::path& destination,
                                                                         Completion completion) {
  return start(assetURL, destination, false, std::move(completion));
}

// The flag skips the scheme and extension check and fixes the output format.
std::optional<MusicLibraryImport::Error> MusicLibraryImport::importAssetAsLpcm(
    const std::optional<foundation::Url>& assetURL, const std::filesystem::path& destination, Completion completion) {
  return start(assetURL, destination, true, std::move(completion));
}

// Returns nothing when the export is running. The checks up to the format leave the importer
// unused, so after such an error it can be called again.
std::optional<MusicLibraryImport::Error> MusicLibraryImport::start(const std::optional<foundation::Url>& assetURL,
                                                                   const std::filesystem::path& destination, bool lpcm,
                                                                   Completion completion) {
  // Comes first, as the lines below dereference assetURL.
  if (!assetURL || destination.empty()) return makeError(kInvalidArgument, "nil url");
  // Decoding reads every format of the library; a copy only those whose container it writes.
  if (!lpcm && !validIpodLibraryURL(assetURL)) {
    return makeError(kInvalidArgument, "Invalid iPod Library URL: " + assetURL->absoluteString());
  }
  std::error_code ignored;
  // The link itself is examined, so even a dangling symbolic link counts as an existing file. A
  // path whose state cannot be read is refused as well.
  if (std::filesystem::symlink_status(destination, ignored).type() != std::filesystem::file_type::not_found) {
    return makeError(kFileExistsError,
                     "File already exists at url: " + foundation::Url::fileUrl(destination).absoluteString());
  }
  auto file = library_.fileForAssetUrl(assetURL->absoluteString());
  // The error_code overload yields false instead of throwing when the file cannot be examined.
  if (!file || !std::filesystem::is_regular_file(*file, ignored)) {
    return makeError(kUnknownError, "Couldn't create AVURLAsset with url: " + assetURL->absoluteString());
  }
  auto format = lpcm ? std::optional(media::AudioExport::Format::lpcm)
                     : media::AudioExport::formatForExtension(assetURL->pathExtension());
  if (!format) return makeError(kUnknownError, "Couldn't create AVAssetExportSession");

  auto session = std::make_shared<media::AudioExport>(*file, destination, *format);
  {
    // The session is published before it starts, so cancelImport can reach it from the first
    // moment. The lock ends with this block, because the end callback takes the same mutex.
    std::lock_guard lock(mutex_);
    // Nothing here clears started_, not even a refused start: from this point on, another import
    // needs a new importer.
    if (started_) return makeError(kInvalidArgument, "import already started");
    started_ = true;
    exportSession_ = session;
  }
  advancedLogger.info("destURL = {}", foundation::Url::fileUrl(destination).absoluteString());
  // The callback holds the importer until the copy has ended, as callers may drop it before.
  auto self = shared_from_this();
  bool running = session->start([self, completion = std::move(completion)] {
    // Runs without the lock, since the completion may call status or error, which take it, and
    // before the reset, so that they still find the session.
    if (completion) completion(self);
    std::lock_guard lock(self->mutex_);
    // Also breaks the circle in which the callback holds the importer and the importer holds the
    // session.
    self->exportSession_.reset();
  });
  if (running) return std::nullopt;

  {
    std::lock_guard lock(mutex_);
    // The local `session` keeps the object alive, so its error can still be read below.
    exportSession_.reset();
  }
  if (auto reason = session->error()) return makeError(kUnknownError, std::move(*reason));
  // The other refusal: a file took the destination since the check above.
  return makeError(kFileExistsError,
                   "File already exists at url: " + foundation::Url::fileUrl(destination).absoluteString());
}

// Hands out a shared copy, so the caller can use the session without the lock even if the end
// callback drops the member meanwhile.
std::shared_ptr<media::AudioExport> MusicLibraryImport::session() const {
  std::lock_guard lock(mutex_);
  return exportSession_;
}

void MusicLibraryImport::cancelImport() {
  if (auto running = session()) running->cancel();
}

// Without a session, both before the start and after the completion, the answer is `failed`, even
// if the copy succeeded.
MusicLibraryImport::Status MusicLibraryImport::status() const {
  auto running = session();
  return running ? running->status() : Status::failed;
}

// Falls back to 0 once the session is released, so it does not stay at its last value.
float MusicLibraryImport::progress() const {
  auto running = session();
  return running ? running->progress() : 0.0f;
}

// Only the session's own reason is reported, under kUnknownError and thus with code -65536; what
// start refused is found in its return value alone.
std::optional<MusicLibraryImport::Error> MusicLibraryImport::error() const {
  auto running = session();
  if (!running) return std::nullopt;
  auto reason = running->error();
  if (!reason) return std::nullopt;
  return makeError(kUnknownError, std::move(*reason));
}
