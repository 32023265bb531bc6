#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/model/Atomic.h"
#include "app/model/BAMediaItem.h"
#include "platform/media/MusicCollection.h"
#include "platform/media/MusicSong.h"

class MusicLibraryImport;

// One song of the computer's music library. The local HTTP server hands a renderer the song's own
// file when the renderer's sink list (the option's protocolInfo) takes its type; otherwise the song
// is exported to a file in the documents folder "audios" before it is handed to the renderer, and
// that file is served. This computer's own player plays the library URL.
//
// Make it with std::make_shared: descriptions register it in the served-item table. Thumbnails,
// `prepare` and descriptions are called on the main thread, progress and completions of `prepare`
// arrive on the main queue; `getData` runs on the HTTP server's connection queue and completes
// before it returns.
class LocalMusicItem : public BAMediaItem, public MusicItem, public std::enable_shared_from_this<LocalMusicItem> {
 public:
  explicit LocalMusicItem(std::shared_ptr<const media::MusicSong> song);
  ~LocalMusicItem() override;

  const std::shared_ptr<const media::MusicSong>& song() const { return song_; }

  std::string id() const override { return id_; }
  // The song's title; "unname" without one.
  std::string title() const override;
  BAItemType type() const override { return BAItemType::audioItem; }
  std::optional<std::string> itemClass() const override { return itemClassValue; }
  std::optional<std::string> duration() const override;
  std::optional<graphics::Size> resolution() const override { return resolutionValue; }

  std::optional<std::string> album() const override { return song_->albumTitle; }
  std::optional<std::string> artist() const override { return song_->artist; }
  std::optional<std::string> genre() const override { return song_->genre; }

  PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) override;
  PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
                                  ImageCompletion completion) override;
  // An option that asks for LPCM: the song is decoded to LPCM once (ready at once when it was).
  // A target that takes the song's own file (`sendsOwnFile`): ready at once, nothing is exported.
  // Off: ready at once when an earlier preparation exported the song, failed otherwise; nothing is
  // exported. Otherwise the song is exported anew to its file in "audios" (the option's
  // transcoding becomes On), with progress reported once a second while it runs, and the
  // completion tells whether the export completed. A song without a library URL, or one the
  // importer refuses (a format it cannot copy), fails. A preparation still running when the next
  // one starts is stopped and completes with false; the new one is not affected by it.
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) override;
  // The running export stops; the cancelled request never completes and reports no more progress.
  void cancelPreparation() override;
  // The library URL, for this computer's player.
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) override;
  // The cover as JPEG for an album-art option; the song's own file for an option whose target takes
  // it; otherwise the exported file. Files are read by range.
  void getData(const PreviewOptionPtr& option, DataCompletion completion) override;
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;
  // The song's own extension and its type as the target lists it, when that file is what is served.
  std::optional<ServedForm> servedForm(const PreviewOption& option) const override;

  // Whether the song's format is one the importer copies (MP3, AAC in M4A/MP4, WAV, AIFF). FLAC,
  // Ogg and Opus cannot be exported.
  bool canBeExported() const;
  // The type of the song's own file, by its extension ("audio/flac").
  std::optional<std::string> ownMimeType() const;
  // Whether the option's target takes the song's own file: its sink list (the option's
  // protocolInfo) names the file's type. The song then goes out as it is, without an export.
  bool sendsOwnFile(const PreviewOption& option) const;
  // Whether the song can go to the option's target at all: as its own file, or exported.
  bool canBeSent(const PreviewOption& option) const { return sendsOwnFile(option) || canBeExported(); }
  // The format's name for people: "FLAC", "Ogg", "Opus", "MP3", ...; the extension in capitals for
  // the others.
  std::string formatName() const;
  // The size of the exported file; absent without a library URL or an exported file.
  std::optional<uint64_t> fileSize() const;
  // What is served under the option: (MIME type, DLNA profile).
  std::pair<std::string, std::string> mimeAndProfile(const PreviewOption& option) const;
  // The type and DLNA profile of the LPCM a song goes as when an option asks for it.
  static constexpr const char* kLpcmType = "audio/L16;rate=44100;channels=2";
  static constexpr const char* kLpcmProfile = "DLNA.ORG_PN=LPCM";
  // The exported file: "<documents>/audios/<query of the library URL>.<its extension>" ("id=123.mp3").
  // Makes the folder; with `removeExisting`, deletes a file already there. Absent without a
  // library URL.
  std::optional<std::filesystem::path> exportURL(bool removeExisting) const;
  // The import of the running preparation; null when idle. Main thread.
  std::shared_ptr<MusicLibraryImport> transcoder() const;

  std::optional<std::string> itemClassValue;
  std::optional<graphics::Size> resolutionValue;

 private:
  // One `prepare` that exports. Its import's callback keeps it, so that each end completes the
  // request that started it and no other.
  struct Preparation {
    Atomic<bool> cancel{false};                      // set by cancelPreparation; read on any thread
    std::shared_ptr<MusicLibraryImport> transcoder;  // main thread
  };
  using PreparationPtr = std::shared_ptr<Preparation>;

  std::optional<std::filesystem::path> exportPath() const;
  // The song decoded to LPCM: "<documents>/audios/<query of the library URL>.pcm"; made once.
  std::optional<std::filesystem::path> lpcmPath() const;
  // The file served under `option`: the LPCM, the song's own file, or the exported one.
  std::optional<std::filesystem::path> servedPath(const PreviewOption& option) const;
  // The song's type as the option's target lists it, when the target takes the song's own file.
  std::optional<std::string> ownTypeFor(const PreviewOption& option) const;
  // The song file's extension in lower case; empty without a library URL.
  std::string extension() const;
  // Reports failure on the main queue unless the preparation is cancelled by then.
  void failPreparation(const PreparationPtr& request, PrepareCompletion completion);
  // Reports the import's progress every second while `request` is the running preparation.
  void pollImportProgress(const PreparationPtr& request, PrepareProgress progress);

  std::string id_;
  std::shared_ptr<const media::MusicSong> song_;
  PreparationPtr preparation_;  // the running preparation; main thread
};

// A collection of the music library (album, artist, genre, playlist) as a folder: its songs are
// listed by the library source. Answers every media request like a folder; only its thumbnail is
// the first cover among its songs. Main thread only.
class LocalMPCollection : public BAMediaItem {
 public:
  LocalMPCollection(std::string id, std::string title, std::shared_ptr<const media::MusicCollection> collection);

  std::string id() const override { return id_; }
  std::string title() const override { return title_; }
  BAItemType type() const override { return BAItemType::container; }
  std::optional<std::string> itemClass() const override { return std::nullopt; }
  std::optional<std::string> duration() const override { return std::nullopt; }
  std::optional<graphics::Size> resolution() const override { return std::nullopt; }
  const std::shared_ptr<const media::MusicCollection>& mpItem() const { return collection_; }

  PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) override;
  PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
                                  ImageCompletion completion) override;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) override;
  void cancelPreparation() override {}
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) override;
  void getData(const PreviewOptionPtr& option, DataCompletion completion) override;
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;

 private:
  std::string id_;
  std::string title_;
  std::shared_ptr<const media::MusicCollection> collection_;
};
