/*
 * Answers browses of the local gallery by turning a container's id into the list of its children.
 * A browse moves to the global queue, where `build` compares the id with the fixed ones first,
 * then splits it into a two-character prefix and an identifier, and last looks at the container
 * itself. The folders it makes carry the ids that a later browse hands back, so the ids hold the
 * whole navigation state. Lists come from the photo or music library at each browse, and each
 * answer goes through one `Deliver` function that posts it to the main queue. Photo lists stay
 * empty without access to the library.
 */
#include "app/localmedia/LocalPHServer.h"

#include "app/localmedia/LocalPHAsset.h"
#include "app/model/FolderItem.h"
#include "app/model/LocalMusicItem.h"
#include "app/model/SharedDateFormatter.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"

#include <mutex>
#include <string_view>

namespace {

constexpr const char* kLimitedPhotos = "1#LimitedPhotoLibrary";
constexpr const char* kLimitedVideos = "2#LimitedPhotoLibrary";

// The category titles, localized once for the run.
struct Titles {
  std::string photos = localizedString("Photos");
  std::string videos = localizedString("Videos");
  std::string music = localizedString("Music");
  std::string album = localizedString("Album");
  std::string artist = localizedString("Artist");
  std::string genres = localizedString("Genres");
  std::string titles = localizedString("Titles");
  std::string playlists = localizedString("Playlists");
};

const Titles& titles() {
  static const Titles value;  // made once, safely against concurrent first use
  return value;
}

BAMediaItemPtr folder(std::string id, std::string title, std::optional<std::string> itemClass = std::nullopt) {
  return std::make_shared<FolderItem>(std::move(id), std::move(title), BAItemType::container, std::move(itemClass));
}

// The item class of album and day folders is a fixed word, unlike their titles, which are
// localized.
const char* sideClass(bool videos) {
  return videos ? "Videos" : "Photos";
}

std::optional<media::PhotoAssetKind> kindOf(bool videos) {
  return videos ? media::PhotoAssetKind::video : media::PhotoAssetKind::image;
}

}  // namespace

LocalPHServer::LocalPHServer() : LocalPHServer(media::PhotoLibrary::shared(), media::MusicLibrary::shared()) {}

// Members are initialized in the order of their declaration, so `nameValue` already holds its
// default when `root` copies its title from it. `music_` is kept as a reference: the library
// passed in must outlive the server.
LocalPHServer::LocalPHServer(std::shared_ptr<media::PhotoLibrary> photos, media::MusicLibrary& music)
    : root(std::make_shared<FolderItem>("0", nameValue)), photos_(std::move(photos)), music_(music) {
  // The formatter is shared, and `fetchAlbums` relies on this format for the titles of collections
  // without a name.
  sharedDateFormatter().setDateFormat(kLocalSourceDateFormat);
}

// A null container ends the call without a callback. The queued work holds the server weakly, so a
// browse does not keep it alive: if the server is gone before the work starts, nothing is built or
// answered.
void LocalPHServer::browser(const BAMediaItemPtr& container, int, int, BrowseCallback callback) {
  if (!container) return;
  std::weak_ptr<const LocalPHServer> weakSelf = weak_from_this();
  // Captures the callback but not the server, so a list already handed over still arrives if the
  // server goes away meanwhile. The list's own size is passed as the total.
  Deliver deliver = [callback](const BAMediaItemPtr& answered, std::vector<BAMediaItemPtr> children) {
    if (!callback) return;
    dispatch::main().async([callback, answered, children = std::move(children)] {
      callback(answered, 0, children, true, static_cast<int>(children.size()));
    });
  };
  dispatch::global().async([weakSelf, container, deliver] {
    if (auto self = weakSelf.lock()) self->build(container, deliver);
  });
}

void LocalPHServer::build(const BAMediaItemPtr& container, const Deliver& deliver) const {
  const auto id = container->id();
  const auto& t = titles();
  if (id == "0") {
    deliver(container, {folder("1", t.photos), folder("2", t.videos), folder("3", t.music)});
    // The photo side is what a browse of the root is followed by: its albums (every file's
    // details) are worked out now, while the answer waits for the main queue and the next browse
    // is asked; the library keeps them for that browse, or makes it wait for them.
    if (photoAccess()) photos_->fetchAlbums();
    return;
  }
  if (id == "1") {
    // Nothing is asked of the user on this system; the handler answers on the main queue, which
    // may be busy (a screen being built), so the albums are worked out here meanwhile. Whichever
    // of the two ends last delivers, off the main queue.
    struct Pending {
      // Guards both fields, so that exactly one side delivers. If the handler comes first, it
      // finds no categories and leaves; the builder then sees `answered` and finishes. If the
      // builder comes first, it stores the categories and the handler passes them on.
      std::mutex mutex;
      std::optional<std::vector<BAMediaItemPtr>> categories;
      bool answered = false;
    };
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<const LocalPHServer> weakSelf = weak_from_this();
    // The status is read again here, once authorization has been answered. Under limited access
    // the albums worked out are dropped, and the answer names a different container, whose id
    // leads straight to the full list when it is browsed again.
    auto finish = [weakSelf, container, deliver](std::vector<BAMediaItemPtr> categories) {
      auto self = weakSelf.lock();
      if (!self) return;
      if (self->photos_->authorizationStatus() == media::PhotoAuthorizationStatus::limited) {
        deliver(folder(kLimitedPhotos, titles().photos, "Photos"), self->libraryAssets(false));
        return;
      }
      deliver(container, std::move(categories));
    };
    photos_->requestAuthorization([pending, finish](media::PhotoAuthorizationStatus) {
      std::unique_lock lock(pending->mutex);
      pending->answered = true;
      if (!pending->categories) return;  // still being worked out: its end delivers
      // Under limited access `finish` lists the whole photo side, which would hold up the main
      // queue if it ran inside the handler.
      dispatch::global().async(
          [finish, categories = std::move(*pending->categories)]() mutable { finish(std::move(categories)); });
    });
    auto categories = photoCategory(false);
    std::unique_lock lock(pending->mutex);
    if (!pending->answered) {
      pending->categories = std::move(categories);
      return;
    }
    lock.unlock();
    finish(std::move(categories));
    return;
  }
  if (id == "2") {
    loadTimelapseIds();
    // Unlike the photo side, this asks for no authorization and goes by the present status;
    // without access `photoCategory` gives an empty list, which is still delivered.
    if (photos_->authorizationStatus() == media::PhotoAuthorizationStatus::limited) {
      deliver(folder(kLimitedVideos, t.videos, "Videos"), libraryAssets(true));
      return;
    }
    deliver(container, photoCategory(true));
    return;
  }
  if (id == "3") {
    std::weak_ptr<const LocalPHServer> weakSelf = weak_from_this();
    // Any status other than authorized is answered with an empty list, so the browse still ends.
    music_.requestAuthorization([weakSelf, container, deliver](media::MusicAuthorizationStatus status) {
      auto self = weakSelf.lock();
      if (!self) return;
      deliver(container, status == media::MusicAuthorizationStatus::authorized ? self->musicCategories()
                                                                               : std::vector<BAMediaItemPtr>{});
    });
    return;
  }
  if (id == "4" || id == "5" || id == "6" || id == "8") {
    // The ids are single digits, so the character gives the number: "5" becomes 5, the artists.
    deliver(container, musicCollections(id[0] - '0'));
    return;
  }
  if (id == "7") {
    deliver(container, songs());
    return;
  }
  // Has to come before the prefix test: "1#LimitedPhotoLibrary" also starts with "1#" and would
  // otherwise be looked up as an album called "LimitedPhotoLibrary".
  if (id == kLimitedPhotos || id == kLimitedVideos) {
    deliver(container, libraryAssets(id[0] == '2'));
    return;
  }
  const std::string_view prefix = std::string_view(id).substr(0, 2);
  // "1#abc" splits into "1#" and "abc"; a bare "1#" leaves the identifier empty.
  const std::string identifier = id.size() > 2 ? id.substr(2) : std::string();
  if (prefix == "1#" || prefix == "2#") {
    bool videos = prefix[0] == '2';
    // An empty identifier comes from the whole-side entry that `fetchAlbums` puts first. Opening
    // it shows days rather than one long list, and each day's "1:" or "2:" id then leads to its
    // files.
    deliver(container, identifier.empty() ? momentFolders(videos) : fetchCollectionAssets(videos, identifier));
    return;
  }
  if (prefix == "1:" || prefix == "2:") {
    deliver(container, fetchCollectionAssets(prefix[0] == '2', identifier));
    return;
  }
  std::vector<BAMediaItemPtr> children;
  // The songs are taken from the container, not found through its id. A container that matches
  // nothing gets an empty list, so the caller still has an answer.
  if (auto collection = std::dynamic_pointer_cast<LocalMPCollection>(container); collection && collection->mpItem()) {
    for (const auto& song : collection->mpItem()->items) children.push_back(std::make_shared<LocalMusicItem>(song));
  }
  deliver(container, std::move(children));
}

bool LocalPHServer::photoAccess() const {
  auto status = photos_->authorizationStatus();
  return status == media::PhotoAuthorizationStatus::authorized || status == media::PhotoAuthorizationStatus::limited;
}

std::vector<std::pair<std::string, std::string>> LocalPHServer::fetchAlbums(bool moments, bool videos) const {
  std::vector<std::pair<std::string, std::string>> list;
  if (!photoAccess()) return list;
  // The first entry is the whole side: all photos, or all videos.
  if (!moments) list.emplace_back("", videos ? titles().videos : titles().photos);
  for (const auto& collection : moments ? photos_->fetchMoments() : photos_->fetchAlbums()) {
    // Counted per side: an album with three photos and no videos appears under photos and is left
    // out under videos.
    if ((videos ? collection.videoCount : collection.imageCount) == 0) continue;
    std::string title;
    if (collection.title) {
      title = *collection.title;
    } else if (collection.imageCount + collection.videoCount > 0) {
      title = sharedDateFormatter().string(collection.startDate);
    }
    list.emplace_back(collection.id, std::move(title));
  }
  return list;
}

std::vector<BAMediaItemPtr> LocalPHServer::photoCategory(bool videos) const {
  std::vector<BAMediaItemPtr> children;
  const std::string prefix = videos ? "2#" : "1#";
  for (auto& [identifier, title] : fetchAlbums(false, videos)) {
    // The whole-side entry has an empty identifier, so its folder's id is just the prefix, which
    // `build` reads as a request for the days.
    children.push_back(folder(prefix + identifier, title, sideClass(videos)));
  }
  return children;
}

std::vector<BAMediaItemPtr> LocalPHServer::momentFolders(bool videos) const {
  std::vector<BAMediaItemPtr> children;
  // The colon sets days apart from albums; a day's id goes directly to its files.
  const std::string prefix = videos ? "2:" : "1:";
  for (auto& [identifier, title] : fetchAlbums(true, videos)) {
    children.push_back(folder(prefix + identifier, title, sideClass(videos)));
  }
  return children;
}

std::vector<BAMediaItemPtr> LocalPHServer::fetchCollectionAssets(bool videos, const std::string& identifier) const {
  // Access is checked again because the container may come from an earlier browse, made under
  // another status.
  if (!photoAccess()) return {};
  // An album or day can hold both kinds, so the list is narrowed to the side being browsed.
  return LocalPHAsset::itemsOf(photos_->fetchAssetList(identifier, {kindOf(videos)}), photos_);
}

std::vector<BAMediaItemPtr> LocalPHServer::libraryAssets(bool videos) const {
  if (!photoAccess()) return {};
  return LocalPHAsset::itemsOf(photos_->fetchAssetList({kindOf(videos)}), photos_);
}

void LocalPHServer::loadTimelapseIds() const {
  URLHelper::setTimelapseAssetIds({});
}

std::vector<BAMediaItemPtr> LocalPHServer::musicCategories() const {
  // Each visit of the music category reads the library afresh (files added since are listed).
  music_.reload();
  const auto& t = titles();
  // These ids come back to `build` when a folder is opened: "7" goes to `songs`, the others to
  // `musicCollections` with their digit as the category.
  return {folder("7", t.titles), folder("4", t.album), folder("5", t.artist, "Artists"),
          folder("6", t.genres, "Artists"), folder("8", t.playlists)};
}

std::vector<BAMediaItemPtr> LocalPHServer::musicCollections(int category) const {
  // Album is the starting value and stands for category 4, which has no test of its own below.
  media::MusicGrouping grouping = media::MusicGrouping::album;
  if (category == 5) grouping = media::MusicGrouping::artist;
  if (category == 6) grouping = media::MusicGrouping::genre;
  if (category == 8) grouping = media::MusicGrouping::playlist;

  std::vector<BAMediaItemPtr> children;
  for (const auto& collection : music_.collections(grouping)) {
    bool readable = false;
    // One song with a URL is enough to list the collection. A collection without songs is skipped
    // too, so the representative item below is asked only of collections that have at least one.
    for (const auto& song : collection->items) readable = readable || !song->assetUrl.empty();
    if (!readable) continue;
    std::optional<std::string> title;
    auto representative = collection->representativeItem();
    switch (grouping) {
      case media::MusicGrouping::album:
        title = representative->albumTitle;
        break;
      case media::MusicGrouping::artist:
        title = representative->artist;
        break;
      case media::MusicGrouping::genre:
        title = representative->genre;
        break;
      case media::MusicGrouping::playlist:
        // A playlist has a name of its own, while the other groupings take their title from a tag
        // of the representative song.
        title = collection->name;
        break;
    }
    // Songs without the tag that names the collection share one, "Untitled" like a nameless list.
    children.push_back(std::make_shared<LocalMPCollection>(std::to_string(collection->persistentId),
                                                           title.value_or("Untitled"), collection));
  }
  return children;
}

std::vector<BAMediaItemPtr> LocalPHServer::songs() const {
  std::vector<BAMediaItemPtr> items;
  // The songs keep the order in which the library gives them.
  for (const auto& song : music_.songs()) items.push_back(std::make_shared<LocalMusicItem>(song));
  return items;
}
