#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/BABrowsing.h"

namespace media {
class MusicLibrary;
class PhotoLibrary;
}  // namespace media

// This computer's own photos, videos and music as one browsable source, "Local Gallery". The
// source keeps no items: each browse decodes the container's id and builds the whole list of its
// children from the photo library (albums, days, photos and videos) or the music library
// (albums, artists, genres, playlists and songs).
//
// Container ids: "0" the root; "1" photos, "2" videos, "3" music; "4" albums, "5" artists,
// "6" genres, "7" all songs, "8" playlists; "1#"/"2#" + album id the photos/videos of an album,
// "1#"/"2#" alone the days that hold photos/videos, "1:"/"2:" + day id the photos/videos of that
// day; "1#LimitedPhotoLibrary"/"2#LimitedPhotoLibrary" every photo/video the app may read; a
// music collection item its songs.
//
// Threads: `browser` is called on the main thread; the list is built on the global queue and the
// callback runs on the main queue, once, with the complete list (no paging, never a failure).
// Device fields are changed on the main thread only. Always made with std::make_shared.
class LocalPHServer : public BABrowsing, public std::enable_shared_from_this<LocalPHServer> {
 public:
  // Over the app's photo and music libraries, whose skipped files go to the app's log.
  LocalPHServer();
  LocalPHServer(std::shared_ptr<media::PhotoLibrary> photos, media::MusicLibrary& music);

  std::string id() const override { return idValue; }
  std::string name() const override { return nameValue; }
  std::optional<std::string> manufacture() const override { return manufactureValue; }
  std::optional<std::string> modelName() const override { return modelNameValue; }
  std::optional<std::string> modelNumber() const override { return modelNumberValue; }
  std::optional<std::string> host() const override { return hostValue; }
  std::optional<std::string> localAddress() const override { return localAddressValue; }
  std::optional<std::string> icon() const override { return iconValue; }
  bool isReady() const override { return true; }

  BAMediaItemPtr rootItem() const override { return root; }
  bool isHearthbox() const override { return false; }
  bool isDLNAServer() const override { return false; }
  // `firstIndex` and `maxResults` are not used: every answer is the whole list from index 0.
  void browser(const BAMediaItemPtr& container, int firstIndex, int maxResults, BrowseCallback callback) override;
  void cancelBrowse() override {}

  // Refills the list of time-lapse videos. The photo library knows no time-lapse album, so the
  // list becomes empty.
  void loadTimelapseIds() const;
  // (collection id, title) of the albums, or of the days, that hold photos (or videos), newest
  // first. Without `moments` the list starts with ("", "Photos"). Empty without access.
  std::vector<std::pair<std::string, std::string>> fetchAlbums(bool moments, bool videos) const;
  // The photos (or videos) of one album or day; empty for an id that names none.
  std::vector<BAMediaItemPtr> fetchCollectionAssets(bool videos, const std::string& identifier) const;

  std::string idValue = "Local Gallery";
  std::string nameValue = "Local Gallery";
  std::optional<std::string> manufactureValue;
  std::optional<std::string> modelNameValue = "kelo";
  std::optional<std::string> modelNumberValue;
  std::optional<std::string> iconValue;
  std::optional<std::string> hostValue;
  std::optional<std::string> localAddressValue;
  BAMediaItemPtr root;

 private:
  using Deliver = std::function<void(const BAMediaItemPtr& container, std::vector<BAMediaItemPtr> children)>;

  void build(const BAMediaItemPtr& container, const Deliver& deliver) const;
  std::vector<BAMediaItemPtr> photoCategory(bool videos) const;
  std::vector<BAMediaItemPtr> libraryAssets(bool videos) const;
  std::vector<BAMediaItemPtr> momentFolders(bool videos) const;
  std::vector<BAMediaItemPtr> musicCategories() const;
  std::vector<BAMediaItemPtr> musicCollections(int category) const;
  std::vector<BAMediaItemPtr> songs() const;
  bool photoAccess() const;

  std::shared_ptr<media::PhotoLibrary> photos_;
  media::MusicLibrary& music_;
};
