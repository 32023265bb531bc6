/*
 * Keeps a tree of media nodes that is filled from a browsing source one page at a time.
 * loadChildren sends a request, pageArrived retries a failed one or stores the entries, and
 * endLoad hands the outcome to the one-shot callback. A second path fetches a single child when a
 * container has to borrow a thumbnail, with its own flag and counter. Both paths stamp their
 * requests with a generation number, so raising the counter is enough to make a late answer stale.
 */
#include "app/model/MediaNode.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "app/model/HearthboxItem.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/PreviewOption.h"
#include "app/model/Util.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/webimage/ImageCache.h"

namespace {

// Classes whose children are one flat collection, for every source.
constexpr std::array<std::string_view, 13> kGroupClasses = {"Titles",           "Songs",
                                                            "Marked",           "Movies",
                                                            "All Movies",       "RecentlyAdded",
                                                            "RecentlyModified", "RecentlyPlayed",
                                                            "Recently Added",   "Recently Modified",
                                                            "Recently Played",  "Recently viewed",
                                                            "Lately released"};

// The computer's own library also lists its photo and video categories flat.
constexpr std::array<std::string_view, 3> kLocalGroupClasses = {"Videos", "Photos", "photo"};

// Null for an item of another kind; the pointer is borrowed from the item and must not outlive it.
const HearthboxItem* asHearthboxItem(const BAMediaItemPtr& item) {
  return dynamic_cast<const HearthboxItem*>(item.get());
}

// Whether the pair at one position of a reloaded first page differs from what the node has.
// A PC-server item whose date moved has a new thumbnail under the same URL: its cached image is
// dropped so that the next draw fetches it again.
bool itemDiffers(const BAMediaItem& oldItem, const BAMediaItem& newItem) {
  // Another id at this position means another item, so the cached picture stays: it may still be
  // drawn elsewhere.
  if (oldItem.id() != newItem.id()) return true;
  const auto* oldBox = dynamic_cast<const HearthboxItem*>(&oldItem);
  const auto* newBox = dynamic_cast<const HearthboxItem*>(&newItem);
  if (oldBox && newBox && oldBox->date != newBox->date) {
    if (oldBox->thumbnailUrl) webimage::ImageCache::shared().removeImage(std::string(*oldBox->thumbnailUrl));
    return true;
  }
  // Beyond id and PC-server date only the title counts; a new duration alone, for example, leaves
  // the old node in place.
  return oldItem.title() != newItem.title();
}

}  // namespace

// The private Token steers creation through here, so that a node is owned by a shared_ptr, which
// weak_from_this and shared_from_this rely on.
MediaNodePtr MediaNode::make(BAMediaItemPtr item, BABrowsingPtr browsing) {
  return std::make_shared<MediaNode>(Token{}, std::move(item), std::move(browsing));
}

MediaNode::MediaNode(Token, BAMediaItemPtr item, BABrowsingPtr browsing)
    : item(std::move(item)), browsing(std::move(browsing)) {}

void MediaNode::loadChildren(int firstIndex) {
  // Nothing is sent, but the waiting callback must still be used up, hence the detour through
  // endLoad.
  if (isLoaded && firstIndex == 0) {
    endLoad(false);
    return;
  }
  if (isLoading) return;
  // Set before the request goes out: a source may answer inside the call, and endLoad would then
  // clear the flag before it was set, leaving the node loading for good.
  isLoading = true;
  // Cleared here and not in sendBrowse, which retries also pass through; there it would make the
  // retries endless.
  retryCount = 0;
  sendBrowse(firstIndex);
}

void MediaNode::sendBrowse(int firstIndex) {
  // Taken before the source is called, so that an answer given at once already matches. A retry
  // gets a number of its own.
  uint64_t generation = ++loadGeneration_;
  std::weak_ptr<MediaNode> weakSelf = weak_from_this();
  browsing->browser(item, firstIndex, kPageSize,
                    [weakSelf, generation](const BAMediaItemPtr&, int answeredIndex,
                                           const std::vector<BAMediaItemPtr>& items, bool success, int returned) {
                      auto self = weakSelf.lock();
                      if (!self || self->loadGeneration_ != generation) return;
                      self->pageArrived(answeredIndex, items, success, returned);
                    });
}

void MediaNode::pageArrived(int firstIndex, const std::vector<BAMediaItemPtr>& items, bool success, int returned) {
  if (!success) {
    // With retryTimes 1, the first failure finds 0 < 1 and asks again after a second; the next
    // finds 1 < 1 false and gives up. isLoading stays true during the wait, so loadChildren starts
    // no second request.
    if (retryCount < retryTimes) {
      ++retryCount;
      uint64_t generation = loadGeneration_;
      std::weak_ptr<MediaNode> weakSelf = weak_from_this();
      retryItem_ = dispatch::main().after(kRetryDelaySeconds, [weakSelf, generation, firstIndex] {
        auto self = weakSelf.lock();
        if (!self || self->loadGeneration_ != generation) return;
        self->retryItem_.reset();
        self->sendBrowse(firstIndex);
      });
      return;
    }
    // Giving up is reported as a change, so the screen redraws. nextIndex has not moved, and the
    // same page can be asked for again.
    endLoad(true);
    return;
  }

  isLoaded = true;
  bool changed = false;
  // A source that covered fewer entries than it delivered would move the position backwards.
  returned = std::max(returned, static_cast<int>(items.size()));
  if (firstIndex != 0) {
    // If nextIndex is 50 and the answer for 50 covers 50 entries but delivers 47, the children
    // grow by 47 and nextIndex becomes 100. Counting children instead would fetch the last three
    // entries twice.
    if (firstIndex == nextIndex) {
      const bool music = childrenAreMusic();
      children.reserve(children.size() + items.size());
      for (const auto& childItem : items) children.push_back(makeChild(childItem, music));
      nextIndex += returned;
      changed = !items.empty();
    } else {
      // The source answered for another position than the list has reached: the screen reloads.
      changed = true;
    }
  } else {
    changed = mergeFirstPage(items);
    // Set even when the old nodes were kept, since paging continues from what this answer covered.
    nextIndex = returned;
  }
  endLoad(changed);
}

// Keeps the existing nodes, with whatever they have loaded below them, if the page matches them
// pair by pair; otherwise replaces them all. Two empty lists count as equal.
bool MediaNode::mergeFirstPage(const std::vector<BAMediaItemPtr>& items) {
  if (items.size() == children.size()) {
    // Every pair is compared, not only up to the first difference, so that each stale PC-server
    // thumbnail is dropped from the image cache.
    bool differs = false;
    // The call stands left of ||; the other way round it would be skipped once differs is true.
    for (size_t i = 0; i < items.size(); ++i) differs = itemDiffers(*children[i]->item, *items[i]) || differs;
    if (!differs) return false;
  }

  std::vector<MediaNodePtr> replaced;
  replaced.reserve(items.size());
  const bool music = childrenAreMusic();
  for (const auto& childItem : items) replaced.push_back(makeChild(childItem, music));
  children = std::move(replaced);
  return true;
}

// With sections, children holding 3, 0 and 5 nodes give 8; a child not yet loaded adds nothing.
size_t MediaNode::shownCount(bool sections) const {
  if (!sections) return children.size();
  size_t count = 0;
  for (const auto& child : children) count += child ? child->children.size() : 0;
  return count;
}

bool MediaNode::childrenAreMusic() const {
  return isMusicItem || itemClassMatches("Music");
}

// The child shares its parent's source and takes over the music flag, which thus travels down the
// tree without anyone looking upwards.
MediaNodePtr MediaNode::makeChild(const BAMediaItemPtr& childItem, bool music) const {
  auto child = make(childItem, browsing);
  child->isMusicItem = music;
  return child;
}

// isLoading falls before the callback runs, so the callback may ask for the next page straight
// away.
void MediaNode::endLoad(bool changed) {
  isLoading = false;
  auto report = std::exchange(callback, nullptr);
  if (report) report(shared_from_this(), changed ? std::make_shared<MediaChanged>() : nullptr);
}

// The counters rise before cancelBrowse is called, so an answer delivered from within that call
// would already be stale.
void MediaNode::reset(bool recursive) {
  // Answers still on their way belong to the cancelled requests: new numbers make them stale.
  ++loadGeneration_;
  ++subThumbnailGeneration_;
  if (retryItem_) {
    retryItem_->cancel();
    retryItem_.reset();
  }
  if (isLoading) {
    isLoading = false;
    browsing->cancelBrowse();
  }
  if (isSubThumbnailLoading) {
    isSubThumbnailLoading = false;
    browsing->cancelBrowse();
  }
  if (recursive) {
    // Each child has its own counters and retry timer, which the parent's reset does not touch.
    for (const auto& child : children) child->reset(true);
  }
}

// "Songs" makes a group whatever the source, while "Photos" does so only for an item of this
// computer.
bool MediaNode::isGroup() const {
  auto matches = [this](std::string_view itemClass) { return itemClassMatches(std::string(itemClass)); };
  if (std::any_of(kGroupClasses.begin(), kGroupClasses.end(), matches)) return true;
  return isLocalItem(*item) && std::any_of(kLocalGroupClasses.begin(), kLocalGroupClasses.end(), matches);
}

bool MediaNode::itemClassMatches(const std::string& itemClass) const {
  auto own = item->itemClass();
  return own && foundation::equalsIgnoringCase(*own, itemClass);
}

double MediaNode::durationInSeconds() const {
  auto duration = item->duration();
  if (!duration) return 0.0;
  return Util::parseDuration(std::string_view(*duration));
}

// Shared by the handle the asker holds and the parked callback. The flag covers a cancel before
// the child was asked, `borrowed` one after it.
struct MediaNode::SubThumbnail {
  graphics::Size size;
  BAMediaItem::ImageCompletion completion;
  bool cancelled = false;
  PictureRequest borrowed;  // the child's own thumbnail request, once asked
};

PictureRequest MediaNode::loadThumbnail(graphics::Size size, BAMediaItem::ImageCompletion completion) {
  const auto* box = asHearthboxItem(item);
  if (box && !box->thumbnailUrl && item->type() == BAItemType::container) {
    return loadSubThumbnail(size, std::move(completion));
  }
  return item->loadThumbnail(size, std::move(completion));
}

PictureRequest MediaNode::loadSubThumbnail(graphics::Size size, BAMediaItem::ImageCompletion completion) {
  if (item->type() != BAItemType::container || !completion) return {};
  auto request = std::make_shared<SubThumbnail>();
  request->size = size;
  request->completion = std::move(completion);
  PictureRequest handle([request] {
    request->cancelled = true;
    request->borrowed.cancel();
  });
  // A loaded container without children ends here too: no fetch is made and its asker gets no
  // picture.
  if (isLoaded || !children.empty() || subItemForThumbnail) {
    showSubThumbnail(request);
    return handle;
  }

  // A newer request replaces the parked one, whose asker then gets nothing.
  subThumbnailCallback = [request](const MediaNodePtr& node, const MediaChangedPtr&) {
    node->showSubThumbnail(request);
  };
  // The running fetch will serve the request parked just now, so no second one is needed.
  if (isSubThumbnailLoading) return handle;

  isSubThumbnailLoading = true;
  uint64_t generation = ++subThumbnailGeneration_;
  std::weak_ptr<MediaNode> weakSelf = weak_from_this();
  browsing->browser(
      item, 0, 1,
      [weakSelf, generation](const BAMediaItemPtr&, int, const std::vector<BAMediaItemPtr>& items, bool success, int) {
        auto self = weakSelf.lock();
        if (!self || self->subThumbnailGeneration_ != generation) return;
        self->subItemArrived(items, success);
      });
  return handle;
}

// After a failure or an empty answer the parked request runs but finds no child. Nothing is
// remembered about it, so the next request fetches again.
void MediaNode::subItemArrived(const std::vector<BAMediaItemPtr>& items, bool success) {
  if (success && !items.empty()) subItemForThumbnail = make(items.front(), browsing);
  isSubThumbnailLoading = false;
  auto parked = std::exchange(subThumbnailCallback, nullptr);
  if (parked) parked(shared_from_this(), nullptr);
}

void MediaNode::showSubThumbnail(const std::shared_ptr<SubThumbnail>& request) {
  // The asker has moved on (its cell shows another item): the child's thumbnail is not wanted.
  if (request->cancelled) return;
  // Loaded children come first, as a full page may have arrived while the single child was being
  // fetched.
  if (!children.empty()) {
    // The child applies the same rule to itself, so a folder within a folder borrows from further
    // down. Keeping its request lets the outer handle cancel it.
    request->borrowed = children.front()->loadThumbnail(request->size, request->completion);
  } else if (subItemForThumbnail) {
    request->borrowed = subItemForThumbnail->loadThumbnail(request->size, request->completion);
  }
}

PictureRequest MediaNode::loadPreviewImage(BAMediaItem::ImageCompletion completion) {
  if (!completion) return {};
  return item->loadPreviewImage(
      PreviewOption::fromSettings(*SettingsManager::shared().currentSettings), nullptr, [completion = std::move(completion)](std::optional<graphics::Image> image) {
        if (!image) return;
        // The hop to the main queue is made whatever thread the item answers on; the image is
        // moved into the block, which keeps it until it runs.
        dispatch::main().async([completion, image = std::move(*image)] { completion(image); });
      });
}
