/*
 * Makes a song from the music library playable on a renderer, in one of three forms: the song's
 * own file when the target accepts its type, a decoded LPCM file when the option asks for it, or
 * else an exported copy. prepare produces the file if needed; servedPath, servedForm and
 * mimeAndProfile then each derive the form from the option and must keep agreeing, or the
 * announced type would not match the bytes. preparation_ holds the current export, and comparing a
 * request with it tells whether a newer one has taken over. LocalMPCollection only offers a cover
 * and has nothing to play.
 */
#include "app/model/LocalMusicItem.h"

#include "app/model/CastMediaInformation.h"
#include "app/model/DIDLWriter.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/MusicLibraryImport.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/ByteSource.h"
#include "platform/foundation/Text.h"
#include "platform/media/FileTypes.h"
#include "platform/media/MusicCollection.h"

#include <string_view>
#include <system_error>
#include <utility>

namespace {

constexpr graphics::Size kAlbumArtSize{160, 160};
constexpr graphics::Size kPreviewSize{640, 640};
constexpr double kAlbumArtQuality = 0.7;
constexpr double kProgressInterval = 1.0;
// The end of an import is reported a little later, on the main queue.
constexpr double kImportEndDelay = 0.1;
// Durations shorter than "h:mm:ss" get "0:" in front for renderers.
constexpr size_t kShortDurationLength = 6;
// Formats whose names people know in another spelling than their extension's.
constexpr std::pair<std::string_view, std::string_view> kFormatNames[] = {
    {"flac", "FLAC"}, {"ogg", "Ogg"}, {"oga", "Ogg"}, {"opus", "Opus"}};

}  // namespace

// The song must not be null. id_ has to be initialised before song_, which moves the pointer away.
LocalMusicItem::LocalMusicItem(std::shared_ptr<const media::MusicSong> song)
    : id_(std::to_string(song->persistentId)), song_(std::move(song)) {}

// Queued closures hold the item weakly, so an export does not keep it alive. Once the item is gone
// they return early and the completion is not called.
LocalMusicItem::~LocalMusicItem() {
  // Nobody is left to be told about the export or to serve its file.
  if (preparation_ && preparation_->transcoder) preparation_->transcoder->cancelImport();
}

// A missing title and an empty one both give the placeholder.
std::string LocalMusicItem::title() const {
  if (song_->title && !song_->title->empty()) return *song_->title;
  return "unname";
}

std::optional<std::string> LocalMusicItem::duration() const { return formatPlaybackTime(song_->playbackDuration); }

// The name is the library URL's query plus its extension: an address ending in "item.m4a?id=42"
// gives "audios/id=42.m4a". Without a query there is nothing to tell songs apart by, so there is
// no path. The disk is not touched here.
std::optional<std::filesystem::path> LocalMusicItem::exportPath() const {
  auto url = foundation::Url::parse(song_->assetUrl);
  if (!url || !url->query() || url->query()->empty()) return std::nullopt;
  return foundation::AppFolders::documents() / "audios" / (std::string(*url->query()) + "." + url->pathExtension());
}

// Differs from the exported copy in its extension, so both can lie in the same folder.
std::optional<std::filesystem::path> LocalMusicItem::lpcmPath() const {
  auto path = exportPath();
  if (!path) return std::nullopt;
  return path->replace_extension("pcm");
}

// Tests LPCM before the own file, in the same order as mimeAndProfile. Album art is not handled
// here; getData deals with it first.
std::optional<std::filesystem::path> LocalMusicItem::servedPath(const PreviewOption& option) const {
  if (option.asLpcm) return lpcmPath();
  return sendsOwnFile(option) ? std::optional(song_->file) : exportPath();
}

// Gets the folder ready for writing and, if asked, deletes the previous copy. Failures of either
// step are not reported; the path is returned all the same.
std::optional<std::filesystem::path> LocalMusicItem::exportURL(bool removeExisting) const {
  auto path = exportPath();
  if (!path) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (removeExisting) std::filesystem::remove(*path, error);
  return path;
}

bool LocalMusicItem::canBeExported() const {
  return MusicLibraryImport::validIpodLibraryURL(foundation::Url::parse(song_->assetUrl));
}

std::string LocalMusicItem::extension() const {
  // The library URL carries the file's extension.
  auto url = foundation::Url::parse(song_->assetUrl);
  return url ? foundation::toLowerAscii(url->pathExtension()) : std::string();
}

std::optional<std::string> LocalMusicItem::ownMimeType() const {
  return media::FileTypes::preferredMimeType(extension());
}

std::optional<std::string> LocalMusicItem::ownTypeFor(const PreviewOption& option) const {
  // Album art is a picture of its own, never the song's file; LPCM is what the target gets instead
  // of it.
  if (option.isAlbumArt || option.asLpcm) return std::nullopt;
  auto mime = ownMimeType();
  if (!mime) return std::nullopt;
  // The result has two uses: its presence means the song's own file is served, which is all
  // sendsOwnFile checks, and its value is the type announced for it.
  return sinkTypeFor(option.protocolInfo, *mime);
}

bool LocalMusicItem::sendsOwnFile(const PreviewOption& option) const {
  return ownTypeFor(option).has_value();
}

// The table goes first, so "ogg" becomes "Ogg"; other extensions are put in capitals, so "mp3"
// becomes "MP3".
std::string LocalMusicItem::formatName() const {
  const auto own = extension();
  for (const auto& [known, name] : kFormatNames) {
    if (own == known) return std::string(name);
  }
  return foundation::toUpperAscii(own);
}

// Measures the exported copy, not the song's own file. prepare also uses it to learn whether an
// export exists.
std::optional<uint64_t> LocalMusicItem::fileSize() const {
  auto path = exportPath();
  if (!path) return std::nullopt;
  std::error_code error;
  auto size = std::filesystem::file_size(*path, error);
  if (error) return std::nullopt;
  return size;
}

std::optional<BAMediaItem::ServedForm> LocalMusicItem::servedForm(const PreviewOption& option) const {
  // A cover requested along with LPCM is still a picture, so it must not be announced as pcm.
  if (option.asLpcm && !option.isAlbumArt) return ServedForm{"pcm", kLpcmType};
  auto type = ownTypeFor(option);
  // Absent for an exported copy and for album art.
  if (!type) return std::nullopt;
  return ServedForm{extension(), *type};
}

std::pair<std::string, std::string> LocalMusicItem::mimeAndProfile(const PreviewOption& option) const {
  if (option.asLpcm) return {kLpcmType, kLpcmProfile};
  if (auto own = ownTypeFor(option)) return {*own, "*"};
  // What is announced is the type of the file actually served: the export keeps the song's format.
  const auto& url = song_->assetUrl;
  auto contains = [&url](const char* text) { return url.find(text) != std::string::npos; };
  // Searches the whole address because a query follows the extension: "item.m4a?id=7" does not end
  // in ".m4a". The search is case-sensitive, so other spellings go on to the lookup by parsed
  // extension.
  if (contains(".mp4") || contains(".m4a")) return {"audio/mp4", "*"};
  if (contains(".wav")) return {"audio/L16", "*"};
  if (contains(".aif")) return {"audio/x-aiff", "*"};
  if (contains(".mp3")) return {"audio/mpeg", "DLNA.ORG_PN=MP3"};
  auto parsed = foundation::Url::parse(url);
  if (auto mime = parsed ? media::FileTypes::preferredMimeType(parsed->pathExtension()) : std::nullopt) {
    return {*mime, "*"};
  }
  // Nothing known about the format: MP3 is announced.
  return {"audio/mpeg", "DLNA.ORG_PN=MP3"};
}

PictureRequest LocalMusicItem::loadThumbnail(graphics::Size size, ImageCompletion completion) {
  if (!completion) return {};
  std::optional<graphics::Image> image;
  if (auto artwork = song_->artwork()) image = artwork->imageWithSize(size);
  // A song without a usable cover gets the stock picture here, whereas loadPreviewImage reports no
  // picture at all.
  completion(image ? image : URLHelper::defaultMusicImage());
  return {};
}

PictureRequest LocalMusicItem::loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion completion) {
  if (!completion) return {};
  auto artwork = song_->artwork();
  completion(artwork ? artwork->imageWithSize(kPreviewSize) : std::nullopt);
  return {};
}

// Takes the first case that fits: LPCM already decoded, own file accepted, export switched off,
// and otherwise a new export. The first three call the completion before returning; a started
// export or a failure to start one answers later from the main queue. Each started request has its
// own Preparation object, which the closures below share.
void LocalMusicItem::prepare(const PreviewOptionPtr& option, PrepareProgress progress,
                             PrepareCompletion completion) {
  const bool lpcm = option && option->asLpcm;
  if (lpcm) {
    std::error_code error;
    auto made = lpcmPath();
    if (made && std::filesystem::is_regular_file(*made, error)) {
      // Decoded before: the same samples again.
      if (auto previous = std::exchange(preparation_, nullptr); previous && previous->transcoder) {
        previous->transcoder->cancelImport();
        previous->transcoder.reset();
      }
      if (completion) completion(true);
      return;
    }
  } else if (option && sendsOwnFile(*option)) {
    // The target reads the song's own file: nothing to export. An export still running for an
    // earlier request stops and completes that request with false.
    if (auto previous = std::exchange(preparation_, nullptr); previous && previous->transcoder) {
      previous->transcoder->cancelImport();
      previous->transcoder.reset();
    }
    if (completion) completion(true);
    return;
  }
  // LPCM is exempt: it is decoded even when transcoding is off. Without an option the code goes on
  // to a new export.
  if (!lpcm && option && option->transcoding == Transcoding::off) {
    // Renderers are served the exported file only: without one the song cannot be served.
    bool exported = fileSize().has_value();
    if (completion) completion(exported);
    return;
  }
  // One preparation per song: a running one is stopped first, so that its copy, settled by the
  // cancel, cannot land on the file this one is about to write. It completes with false.
  auto request = std::make_shared<Preparation>();
  // The new request is in place before the old export is cancelled, so the old one's end sees that
  // it has been replaced and cannot clear the new one.
  if (auto previous = std::exchange(preparation_, request); previous && previous->transcoder) {
    previous->transcoder->cancelImport();
    previous->transcoder.reset();
  }
  auto libraryUrl = foundation::Url::parse(song_->assetUrl);
  // The LPCM lies beside the exported copy, which stays.
  auto destination = !libraryUrl ? std::nullopt : lpcm && exportURL(false) ? lpcmPath() : exportURL(true);
  if (!destination) {
    failPreparation(request, std::move(completion));
    return;
  }
  // Written into the caller's own option, so whoever shares that object sees the change.
  if (option) option->transcoding = Transcoding::on;
  if (progress) {
    // The first report is queued, so it arrives after prepare has returned, and it is dropped if
    // the request has been cancelled by then.
    dispatch::main().async([request, progress] {
      if (!request->cancel.value()) progress(ProgressType::transcoding, 0.0);
    });
  }

  auto importer = std::make_shared<MusicLibraryImport>();
  // Stored before the import starts, so that a cancel can reach it from the beginning.
  request->transcoder = importer;
  std::weak_ptr<LocalMusicItem> weakSelf = weak_from_this();
  // Runs on the export's thread: only the request's flag is read there, the rest hops to the main
  // queue.
  auto ended = [weakSelf, request, completion, name = title()](const std::shared_ptr<MusicLibraryImport>& finished) {
    // Set by cancelPreparation alone; a cancelled request ends silently, while a replaced one
    // still gets its false.
    if (request->cancel.value()) return;
    // Read here and copied, so that the main queue works with the status the export ended with.
    auto status = finished->status();
    if (auto error = finished->error()) advancedLogger.error("export of {} failed: {}", name, error->reason);
    dispatch::main().after(kImportEndDelay, [weakSelf, request, status, completion] {
      auto self = weakSelf.lock();
      // Checked again because a cancel may come, or the item may go away, during the delay.
      if (!self || request->cancel.value()) return;
      // A request that a newer one replaced completes with false and leaves the newer one alone.
      bool current = self->preparation_ == request;
      if (current) self->preparation_.reset();
      // Without a transcoder the request counts as over, which also stops pollImportProgress.
      request->transcoder.reset();
      if (completion) completion(current && status == MusicLibraryImport::Status::completed);
    });
  };
  auto refusal = lpcm ? importer->importAssetAsLpcm(libraryUrl, *destination, std::move(ended))
                      : importer->importAsset(libraryUrl, *destination, std::move(ended));
  // ended got a copy of the completion, not the original, so it can still be handed to
  // failPreparation here.
  if (refusal) {
    advancedLogger.error("cannot export {}: {}", title(), refusal->reason);
    request->transcoder.reset();
    failPreparation(request, std::move(completion));
    return;
  }
  pollImportProgress(request, std::move(progress));
}

// Reports progress by scheduling itself again after each interval. It stops when the request is
// cancelled, replaced or finished, and does not start without a handler.
void LocalMusicItem::pollImportProgress(const PreparationPtr& request, PrepareProgress progress) {
  if (!progress || request->cancel.value() || preparation_ != request || !request->transcoder) return;
  std::weak_ptr<LocalMusicItem> weakSelf = weak_from_this();
  dispatch::main().after(kProgressInterval, [weakSelf, request, progress = std::move(progress)]() mutable {
    auto self = weakSelf.lock();
    if (!self) return;
    // Things may have changed while waiting, so the request is compared again before reporting;
    // the call below then ends the chain by its own first check.
    if (self->preparation_ == request && request->transcoder) {
      progress(ProgressType::transcoding, static_cast<double>(request->transcoder->progress()));
    }
    self->pollImportProgress(request, std::move(progress));
  });
}

// Answers false from the main queue instead of inside prepare, so the caller has returned from its
// call first. A newer request in preparation_ is left untouched.
void LocalMusicItem::failPreparation(const PreparationPtr& request, PrepareCompletion completion) {
  std::weak_ptr<LocalMusicItem> weakSelf = weak_from_this();
  dispatch::main().async([weakSelf, request, completion = std::move(completion)] {
    auto self = weakSelf.lock();
    // A cancelled preparation never completes.
    if (!self || request->cancel.value()) return;
    if (self->preparation_ == request) self->preparation_.reset();
    if (completion) completion(false);
  });
}

// Unlike a replacement by prepare, this leaves the completion uncalled. The flag must be set
// before the import is cancelled, because the end of the import reads it to decide whether to stay
// silent.
void LocalMusicItem::cancelPreparation() {
  auto request = std::exchange(preparation_, nullptr);
  if (!request) return;
  request->cancel.setValue(true);
  if (request->transcoder) request->transcoder->cancelImport();
  // Closures may keep the request alive for a while; letting go of the importer here means that
  // they do not keep it too.
  request->transcoder.reset();
}

std::shared_ptr<MusicLibraryImport> LocalMusicItem::transcoder() const {
  // Null when no export is under way.
  return preparation_ ? preparation_->transcoder : nullptr;
}

void LocalMusicItem::getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion completion) {
  if (!completion) return;
  // Gives the library address, not the served one; it is absent when the address does not parse.
  completion(foundation::Url::parse(song_->assetUrl), nullptr);
}

void LocalMusicItem::getData(const PreviewOptionPtr& option, DataCompletion completion) {
  if (!completion) return;
  // The cover is made afresh for each request at a fixed size. A song without one gives a null
  // source.
  if (option && option->isAlbumArt) {
    std::optional<graphics::Image> image;
    if (auto artwork = song_->artwork()) image = artwork->imageWithSize(kAlbumArtSize);
    auto jpeg = image ? image->jpegData(kAlbumArtQuality) : std::nullopt;
    completion(jpeg ? foundation::ByteSource::fromBytes(std::move(*jpeg)) : nullptr);
    return;
  }
  // Without an option the exported copy is meant.
  auto path = option ? servedPath(*option) : exportPath();
  std::error_code error;
  // A song that has not been prepared has no file yet, and the answer is null. This branch does
  // not start an export.
  if (!path || !std::filesystem::is_regular_file(*path, error)) {
    completion(nullptr);
    return;
  }
  completion(foundation::ByteSource::fromFile(*path));
}

UPnPMediaInfoPtr LocalMusicItem::makeUPnPMediaInfo(const PreviewOptionPtr& option,
                                                   const foundation::Url& localBaseUrl) {
  const PreviewOption settings = option ? *option : PreviewOption();
  auto [mime, profile] = mimeAndProfile(settings);
  auto durationText = formatPlaybackTime(song_->playbackDuration);
  // "04:05" has five characters and becomes "0:04:05"; with an hour field the text is long enough
  // already.
  if (durationText.size() < kShortDurationLength) durationText = "0:" + durationText;
  // Album art is announced only when the song has a cover to serve.
  std::optional<std::string> albumArtUrl;
  // If the cover gets no URL, the song is still described, just without album art; a missing URL
  // for the song itself ends in null.
  if (song_->hasArtwork) albumArtUrl = URLHelper::servedUrl(shared_from_this(), *settings.copy(true), localBaseUrl);
  auto url = URLHelper::servedUrl(shared_from_this(), settings, localBaseUrl);
  if (!url) return nullptr;
  std::optional<uint64_t> size = fileSize();
  // fileSize() measured the exported copy, so for the other two forms the size is taken again from
  // the file that will be sent.
  if (settings.asLpcm || sendsOwnFile(settings)) {
    std::error_code error;
    const auto served = servedPath(settings);
    const auto bytes = served ? std::filesystem::file_size(*served, error) : 0;
    // On an error file_size returns the largest possible number, so the error has to be tested
    // before the value is used.
    size = !served || error ? std::nullopt : std::optional<uint64_t>(bytes);
  }
  auto metadata = makeDIDLMetadata(id_, "object.item.audioItem", title(), mime, profile, *url, std::nullopt,
                                   durationText, album(), artist(), genre(), size, albumArtUrl);
  return std::make_shared<UPnPMediaInfo>(*url, metadata);
}

std::optional<cast::MediaInformation> LocalMusicItem::makeCastMediaInfo(const PreviewOptionPtr& option,
                                                                        const foundation::Url& localBaseUrl) {
  const PreviewOption settings = option ? *option : PreviewOption();
  auto url = URLHelper::servedUrl(shared_from_this(), settings, localBaseUrl);
  if (!url) return std::nullopt;
  // Takes the type alone; the DLNA profile has no place in a cast description.
  return makeCastMediaInformation(*url, cast::StreamType::buffered, mimeAndProfile(settings).first,
                                  cast::MetadataType::musicTrack, title(),
                                  Util::parseDuration(formatPlaybackTime(song_->playbackDuration)));
}

// Collections.

LocalMPCollection::LocalMPCollection(std::string id, std::string title,
                                     std::shared_ptr<const media::MusicCollection> collection)
    : id_(std::move(id)), title_(std::move(title)), collection_(std::move(collection)) {}

PictureRequest LocalMPCollection::loadThumbnail(graphics::Size size, ImageCompletion completion) {
  if (!completion) return {};
  if (collection_) {
    // Uses the first song whose cover yields a picture and skips songs without one. An empty or
    // absent collection falls through to the stock picture.
    for (const auto& song : collection_->items) {
      auto artwork = song->artwork();
      if (!artwork) continue;
      if (auto image = artwork->imageWithSize(size)) {
        completion(image);
        return {};
      }
    }
  }
  completion(URLHelper::defaultMusicImage());
  return {};
}

PictureRequest LocalMPCollection::loadPreviewImage(const PreviewOptionPtr&, ProgressHandler,
                                                   ImageCompletion completion) {
  if (completion) completion(std::nullopt);
  return {};
}

// Nothing has to be exported for a collection, so this succeeds at once, although getData has no
// bytes to give.
void LocalMPCollection::prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion completion) {
  if (completion) completion(true);
}

void LocalMPCollection::getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion completion) {
  // Neither a URL nor an error: the caller must be ready for both being absent.
  if (completion) completion(std::nullopt, nullptr);
}

void LocalMPCollection::getData(const PreviewOptionPtr&, DataCompletion completion) {
  // The completion still runs, so a caller waiting for the answer is released.
  if (completion) completion(nullptr);
}

// Null tells the caller that a collection cannot be sent as such; makeCastMediaInfo answers in the
// same way.
UPnPMediaInfoPtr LocalMPCollection::makeUPnPMediaInfo(const PreviewOptionPtr&, const foundation::Url&) {
  return nullptr;
}

std::optional<cast::MediaInformation> LocalMPCollection::makeCastMediaInfo(const PreviewOptionPtr&,
                                                                           const foundation::Url&) {
  return std::nullopt;
}
